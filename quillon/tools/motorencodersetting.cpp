#include "motorencodersetting.h"

#include "boundparam.h"
#include "formparts.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using formparts::named;
using formparts::newButton;
using formparts::newLabel;

using studio::link;
using studio::logInfo;

// A drive value up to its first blank ("37 [deg]" gives "37").
QString firstWord(const QByteArray &value) {
    const QString text = QString::fromUtf8(value);
    const int blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

// A typed number for a console command: trimmed, and refused unless it is a
// plain decimal number, so that no blank adds arguments and no pasted line
// end starts a second command.
bool typedNumber(QWidget *parent, const QString &text, QByteArray &out) {
    const QString trimmed = text.trimmed();
    if (!boundparam::fitsType(QStringLiteral("FLOAT"), trimmed)) {
        QMessageBox::information(parent, QStringLiteral("提示"), QStringLiteral("请输入有效的数值"));
        return false;
    }
    out = trimmed.toLatin1();
    return true;
}

bool refuseWhileEnabled(QWidget *parent) {
    if (!link()->isServoEnabled())
        return false;
    logInfo(QStringLiteral("执行前请先禁能"));
    QMessageBox::information(parent, QStringLiteral("提示"), QStringLiteral("执行前请先禁能"));
    return true;
}

}  // namespace

MotorEncoderSetting::MotorEncoderSetting(QWidget *parent) : QWidget(parent) {
    stateTexts.insert(0, QStringLiteral("0-初始角辨识未开始"));
    stateTexts.insert(1, QStringLiteral("1-初始角辨识成功"));
    stateTexts.insert(2, QStringLiteral("2-初始角辨识进行中"));
    stateTexts.insert(3, QStringLiteral("3-初始角辨识失败"));
    buildForm();

    pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    pollTimer->setInterval(300);
    waitBox = new QMessageBox(this);
    waitBox->setObjectName(QStringLiteral("waitBox"));
    waitBox->setWindowTitle(QStringLiteral("提示"));
    waitBox->setText(QStringLiteral("初始角检测中，请稍后...\n\n如需终止过程，可点击下方停止按钮\n"));
    waitBox->setIcon(QMessageBox::Information);
    waitBox->setStandardButtons(QMessageBox::NoButton);
    waitBox->addButton(QStringLiteral("停止"), QMessageBox::RejectRole);
    // The box only shows the progress: the page stays usable behind it.
    waitBox->setWindowModality(Qt::NonModal);
    connect(waitBox, &QMessageBox::buttonClicked, this, [this] { onStopClicked(); });
    connect(pollTimer, &QTimer::timeout, this, &MotorEncoderSetting::pollState);

    lineE_curr->setProperty("cmd", QByteArray("IZERO"));
    lineE_status->setProperty("cmd", QByteArray("ZEROST"));
    boundEdits << lineE_curr << lineE_status;
    motor_encoder_switch->setProperty("cmd", QByteArray("ENCCALIEN"));
    reducer_encoder_switch->setProperty("cmd", QByteArray("ENCCALIEN2"));
    connect(lineE_status, &QLineEdit::textChanged, this, &MotorEncoderSetting::onStateText);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/motor.qss"));
}

MotorEncoderSetting::~MotorEncoderSetting() = default;

void MotorEncoderSetting::buildForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MotorEncoderSetting"));
    setWindowTitle(QStringLiteral("Form"));
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(true);
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scroll->setWidget(contents);
    // The scroll area paints the page; its content shows through.
    contents->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(contents);

    auto *angle = new QGroupBox(QStringLiteral("绝对式初始角测试"), contents);
    angle->setObjectName(QStringLiteral("groupBox"));
    angle->setAutoFillBackground(false);
    auto *grid = new QGridLayout(angle);
    lineE_status = named<ArdoLineEdit>(angle, "lineE_status");
    lineE_status->setReadOnly(true);
    lineE_status->setEnabled(false);
    lineE_status->setText(QStringLiteral("NA"));
    grid->addWidget(newLabel(angle, "label", QStringLiteral("初始角检测状态")), 0, 0);
    grid->addWidget(lineE_status, 0, 1);
    lineE_curr = named<ArdoLineEdit>(angle, "lineE_curr");
    grid->addWidget(newLabel(angle, "label_2", QStringLiteral("初始角检测电流")), 1, 0);
    grid->addWidget(lineE_curr, 1, 1);
    grid->addWidget(newLabel(angle, "label_7", QStringLiteral("A")), 1, 2);
    grid->addWidget(
        newLabel(angle, "label_6", QStringLiteral("    注：建议检测电流不小于电机额定电流的一半")), 2, 0, 1,
        3);
    grid->addWidget(newButton(angle, "btn_initAngleDete", QStringLiteral("初始角检测")), 3, 1);
    lineE_result = named<ArdoLineEdit>(angle, "lineE_result");
    grid->addWidget(newLabel(angle, "label_5", QStringLiteral("初始角设置")), 4, 0);
    grid->addWidget(lineE_result, 4, 1);
    grid->addWidget(newButton(angle, "btn_initAngleWrite", QStringLiteral("初始角写入")), 4, 2);

    auto *encoder = new QGroupBox(QStringLiteral("编码器设置"), contents);
    encoder->setObjectName(QStringLiteral("groupBox_2"));
    auto *grid2 = new QGridLayout(encoder);
    motor_encoder_switch = named<SlideSwitch>(encoder, "motor_encoder_switch");
    grid2->addWidget(newLabel(encoder, "label_3", QStringLiteral("电机侧编码器校准模式开关")), 0, 0);
    grid2->addWidget(motor_encoder_switch, 0, 1);
    reducer_encoder_switch = named<SlideSwitch>(encoder, "reducer_encoder_switch");
    grid2->addWidget(newLabel(encoder, "label_8", QStringLiteral("减速机侧编码器校准模式开关")), 1, 0);
    grid2->addWidget(reducer_encoder_switch, 1, 1);
    grid2->addWidget(newButton(encoder, "btn_align", QStringLiteral("编码器对齐并保存")), 2, 0);
    lineE_alignVue = named<ArdoLineEdit>(encoder, "lineE_alignVue");
    lineE_alignVue->setReadOnly(true);
    grid2->addWidget(newLabel(encoder, "label_4", QStringLiteral("对齐值：")), 2, 1);
    grid2->addWidget(lineE_alignVue, 2, 2);
    grid2->addWidget(newButton(encoder, "btn_changeRedu", QStringLiteral("减速比修改并保存")), 3, 0);
    lineE_redu = named<QLineEdit>(encoder, "lineE_redu");
    grid2->addWidget(newLabel(encoder, "label_9", QStringLiteral("减速比：")), 3, 1);
    grid2->addWidget(lineE_redu, 3, 2);

    column->addWidget(angle);
    column->addWidget(encoder);
    column->addStretch(1);
    auto *top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(scroll);
    QMetaObject::connectSlotsByName(this);
}

void MotorEncoderSetting::readBack() {
    waitRefreshIdle();
    refreshBusy = true;
    for (ArdoLineEdit *edit : boundEdits)
        edit->readValue();
    QByteArray value;
    if (link()->getParamCmd(QByteArrayLiteral("MPHASE"), value) == 0)
        lineE_result->setText(firstWord(value));
    value.clear();
    if (link()->getParamCmd(QByteArrayLiteral("ZEROPOS2"), value) == 0)
        lineE_alignVue->setText(firstWord(value));
    else
        lineE_alignVue->setText(QStringLiteral("0"));
    value.clear();
    if (link()->getParamCmd(QByteArrayLiteral("REDURATIONUM"), value) == 0)
        lineE_redu->setText(firstWord(value));
    motor_encoder_switch->readValue();
    reducer_encoder_switch->readValue();
    refreshBusy = false;
}

void MotorEncoderSetting::pollState() {
    if (stateReading)
        return;
    stateReading = true;
    lineE_status->readValue();
    stateReading = false;
}

void MotorEncoderSetting::showState(const QString &text) {
    const QSignalBlocker block(lineE_status);
    lineE_status->setText(text);
}

void MotorEncoderSetting::disableIfAutoEnabled() {
    if (autoEnabled && link()->sendServoCommand(QByteArrayLiteral("k")) != 0)
        logInfo(QStringLiteral("自动禁能失败"));
    autoEnabled = false;
}

void MotorEncoderSetting::on_btn_initAngleDete_clicked() {
    autoEnabled = false;
    if (lineE_curr->text().toDouble() == 0.0) {
        QMessageBox::information(this, QStringLiteral("错误"), QStringLiteral("初始检测电流不能为0，请确认"));
        return;
    }
    if (refuseWhileEnabled(this))
        return;
    const int started = link()->sendServoCommand(QByteArrayLiteral("ZERO 1"));
    if (started != 0) {
        QMessageBox::information(this, QStringLiteral("错误"), CommuManage::errorString(started));
        return;
    }
    if (link()->sendServoCommand(QByteArrayLiteral("en")) != 0) {
        logInfo(QStringLiteral("自动上使能失败"));
        return;
    }
    autoEnabled = true;
    waitBox->show();
    pollTimer->start();
}

void MotorEncoderSetting::onStateText(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    bool isNumber = false;
    const int state = parts.first().toInt(&isNumber);
    if (isNumber)
        showState(stateTexts.value(state, QStringLiteral("NA")));
    const QString shown = lineE_status->text();
    if (shown.contains(QStringLiteral("初始角辨识成功"))) {
        pollTimer->stop();
        const QString result = parts.size() > 1 ? parts.at(1) : QStringLiteral("NA");
        showState(shown + QStringLiteral("，辨识结果：") + result);
        waitBox->close();
        disableIfAutoEnabled();
    } else if (shown.contains(QStringLiteral("初始角辨识失败"))) {
        pollTimer->stop();
        waitBox->close();
        disableIfAutoEnabled();
    }
}

void MotorEncoderSetting::onStopClicked() {
    pollTimer->stop();
    if (link()->sendServoCommand(QByteArrayLiteral("k")) != 0)
        logInfo(QStringLiteral("下发停止初始角检测失败"));
    else
        logInfo(QStringLiteral("手动停止初始角检测成功"));
    autoEnabled = false;
    waitBox->close();
    pollState();
}

void MotorEncoderSetting::on_btn_initAngleWrite_clicked() {
    if (refuseWhileEnabled(this))
        return;
    QByteArray angle;
    if (!typedNumber(this, lineE_result->text(), angle))
        return;
    if (link()->sendServoCommand(QByteArrayLiteral("MPHASE ") + angle) == 0)
        logInfo(QStringLiteral("初始角写入成功：") + QString::fromLatin1(angle));
    else
        logInfo(QStringLiteral("初始角写入失败"));
}

void MotorEncoderSetting::on_btn_align_clicked() {
    if (lineE_alignVue->text().trimmed() != QLatin1String("0")) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("检测到对齐值不为0，已做过出厂对齐，请勿重复对齐"));
        return;
    }
    if (link()->sendServoCommand(QByteArrayLiteral("ALIGNENCPOS 1")) != 0) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("编码器对齐设置失败"));
        logInfo(QStringLiteral("编码器对齐设置失败"));
        return;
    }
    logInfo(QStringLiteral("编码器对齐设置成功"));
    QByteArray value;
    if (link()->getParamCmd(QByteArrayLiteral("ZEROPOS2"), value) != 0) {
        logInfo(QStringLiteral("查询编码器对齐值失败"));
        lineE_alignVue->setText(QStringLiteral("0"));
        return;
    }
    logInfo(QStringLiteral("查询编码器对齐值：") + QString::fromUtf8(value));
    lineE_alignVue->setText(QString::fromUtf8(value));
    QByteArray ignored;
    if (link()->getParamCmd(QByteArrayLiteral("save"), ignored) != 0) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("保存失败"));
        logging::Logging::instance()->warn(QStringLiteral("保存失败"));
        return;
    }
    logInfo(QStringLiteral("保存成功"));
    QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("编码器对齐值已保存"));
}

void MotorEncoderSetting::on_btn_changeRedu_clicked() {
    QByteArray ratio;
    if (!typedNumber(this, lineE_redu->text(), ratio))
        return;
    DataCenter *dc = DataCenter::instance();
    if (link()->sendServoCommand(QByteArrayLiteral("PASSWORD ") + dc->servicePassword().toLatin1()) != 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("减速比修改失败！"));
        logging::Logging::instance()->error(QStringLiteral("减速比修改失败！"));
        return;
    }
    if (link()->sendServoCommand(QByteArrayLiteral("REDURATIONUM ") + ratio) != 0) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("减速比设置失败"));
        logInfo(QStringLiteral("减速比设置失败"));
    } else {
        logInfo(QStringLiteral("减速比设置成功"));
        QByteArray value;
        if (link()->getParamCmd(QByteArrayLiteral("REDURATIONUM"), value) != 0) {
            logInfo(QStringLiteral("查询减速比失败"));
            lineE_redu->setText(QStringLiteral("0"));
        } else {
            logInfo(QStringLiteral("查询减速比：") + QString::fromUtf8(value));
            lineE_redu->setText(QString::fromUtf8(value));
            QByteArray ignored;
            if (link()->getParamCmd(QByteArrayLiteral("save"), ignored) != 0) {
                QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("保存失败"));
            } else {
                logInfo(QStringLiteral("保存成功"));
                QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("减速比设置已保存"));
            }
        }
    }
    // The drive stays unlocked until the second password comes: retry once.
    const QByteArray lock = QByteArrayLiteral("PASSWORD ") + dc->secondPassword().toLatin1();
    if (link()->sendServoCommand(lock) != 0)
        link()->sendServoCommand(lock);
}
