// The tool clicks that do more than show a window: the hardware information
// read and the factory restore of the drive's application parameters.
#include "mainwindow.h"

#include <QMessageBox>
#include <QPushButton>

#include "ardotoolbar.h"
#include "commumanage.h"
#include "alarmfault.h"
#include "hardwareinfo.h"
#include "infoblock.h"
#include "linkaccess.h"
#include "logging.h"

namespace {

using studio::link;
using studio::log;

}  // namespace

// The drive is asked only while the page has no data. A failed or empty read is logged and hands
// nothing over, so the page still opens and the next click tries again.
void MainWindow::showHardwareInfo() {
    if (!hardwareInfo->isHardwareInfoSet()) {
        QByteArray reply;
        if (link()->getParamMulit(QByteArrayLiteral("info"), reply) == 0 && !reply.isEmpty()) {
            log()->info(QStringLiteral("读取硬件信息成功"));
            const QMap<QString, QString> keys = parseInfoBlock(reply);
            HardwareInfoData info;
            fillFromInfoBlock(keys, info);
            // These two are set after fillFromInfoBlock, so they stand whatever it wrote there. A
            // block without the key gives an empty text.
            info.serialNumber = keys.value(QStringLiteral("P/N"));
            info.motorName = motorNameText;
            hardwareInfo->setHardwareInfo(info);
        } else {
            log()->error(QStringLiteral("硬件信息获取失败！"));
        }
    }
    hardwareInfo->show();
}

// Runs in a fixed order, restore, save, restart, and a failure ends it before the next step.
void MainWindow::restoreFactory() {
    QMessageBox confirm(QMessageBox::NoIcon, QStringLiteral("提示"),
                        QStringLiteral("该操作会恢复用户应用参数，请谨慎操作！\n\n是否确认恢复出厂设置？"),
                        QMessageBox::NoButton, this);
    QPushButton *yes = confirm.addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
    QPushButton *no = confirm.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is the default, so a hasty Enter does not reset the drive. Closing the box counts as
    // no, since only the confirm button passes the check below.
    confirm.setDefaultButton(no);
    confirm.exec();
    if (confirm.clickedButton() != static_cast<QAbstractButton *>(yes))
        return;

    // The request service waits as long as the drive may take for each of
    // the two commands, so a working drive is never reported as failed.
    const int restored = link()->sendServoCommand(QByteArrayLiteral("FACTORYRESTORE"));
    // Nothing is saved after a failed restore, so SAVE cannot make a partial state permanent.
    if (restored != 0) {
        QMessageBox::information(this, QStringLiteral("错误"),
                                 QStringLiteral("恢复出厂设置失败：") + CommuManage::errorString(restored));
        log()->error(QStringLiteral("恢复出厂设置，恢复应用参数失败"));
        return;
    }
    log()->info(QStringLiteral("恢复出厂设置，恢复应用参数成功"));
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("恢复出厂设置成功"));
    // If saving fails, the restart is not offered: the message asks the user to save by hand first
    // and restart afterwards.
    if (link()->sendServoCommand(QByteArrayLiteral("SAVE")) != 0) {
        const QString text = QStringLiteral("自动执行保存失败，请执行保存后重启设备！");
        QMessageBox::information(this, QStringLiteral("错误"), text);
        log()->error(text);
        return;
    }
    QMessageBox restart(QMessageBox::NoIcon, QStringLiteral("提示"),
                        QStringLiteral("恢复出厂设置完成，重启后生效，是否现在重启？"), QMessageBox::NoButton,
                        this);
    QPushButton *now = restart.addButton(QStringLiteral("立即重启"), QMessageBox::AcceptRole);
    restart.addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
    restart.exec();
    // Choosing later, or closing the box, leaves the drive running; the restored values then take
    // effect at its next restart.
    if (restart.clickedButton() != static_cast<QAbstractButton *>(now))
        return;
    alarmFault->hide();
    toolBar->onResetClicked();
}
