#include "motorencodersetting.h"

#include "boundparam.h"
#include "formparts.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linetext.h"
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
    const QString text = linetext::fromDrive(value).trimmed();
    const int blank = text.indexOf(QLatin1Char(' '));
    return blank < 0 ? text : text.left(blank);
}

// Shows what a read gave, or marks the field unknown (emptied, "未知"): a
// field never keeps an older value, or shows 0, for a value not read.
void showRead(QLineEdit *field, bool read, const QByteArray &value) {
    auto *bound = qobject_cast<ArdoLineEdit *>(field);
    if (!read) {
        if (bound) {
            bound->markUnknown();
        } else {
            field->setPlaceholderText(QStringLiteral("未知"));
            field->clear();
        }
        return;
    }
    field->setPlaceholderText(QString());
    field->setText(firstWord(value));
    if (bound)
        bound->acceptShown();
}

bool readInto(QLineEdit *field, const QByteArray &word, QByteArray *value = nullptr) {
    QByteArray reply;
    const bool read = link()->getParamCmd(word, reply) == 0;
    showRead(field, read, reply);
    if (value)
        *value = reply;
    return read;
}

// A password setting goes to the drive as it stands: it must be ASCII. It is
// never named in a message or the log.
bool passwordLine(const QString &password, QByteArray &line) {
    line = QByteArrayLiteral("PASSWORD ") + password.toLatin1();
    return linetext::problem(password, QStringLiteral("PASSWORD ") + password).isEmpty();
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
    auto *write = newButton(angle, "btn_initAngleWrite", QStringLiteral("初始角写入"));
    // A click leaves the focus in the angle field, so the angle typed there is
    // still shown (not put back by the field's focus-out) when it is sent.
    write->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(write, 4, 2);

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
    readInto(lineE_result, QByteArrayLiteral("MPHASE"));
    readInto(lineE_alignVue, QByteArrayLiteral("ZEROPOS2"));
    readInto(lineE_redu, QByteArrayLiteral("REDURATIONUM"));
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
    // The detection runs with the drive's current: the field must show it.
    if (lineE_curr->isEdited()) {
        QMessageBox::information(
            this, QStringLiteral("提示"),
            QStringLiteral("初始角检测电流已修改但未写入，请在输入框中按回车确认后再检测"));
        return;
    }
    bool isNumber = false;
    const double current = lineE_curr->text().toDouble(&isNumber);
    if (!isNumber || current == 0.0) {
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
    const int enabled = link()->sendServoCommand(QByteArrayLiteral("en"));
    if (enabled != 0) {
        logInfo(QStringLiteral("自动上使能失败"));
        // Unanswered, the drive may be enabled all the same, and nothing
        // would poll the detection or disable it after: disable it now.
        if (boundparam::unanswered(enabled) && link()->sendServoCommand(QByteArrayLiteral("k")) != 0)
            logInfo(QStringLiteral("自动禁能失败"));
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
    // The field went back to its old angle when the focus left it: that is
    // not the angle typed, and must not be sent in its place.
    if (lineE_result->editLost()) {
        QMessageBox::information(
            this, QStringLiteral("提示"),
            QStringLiteral(
                "初始角设置已修改但未确认（离开输入框时已恢复原值），请重新输入并按回车确认后再写入"));
        return;
    }
    QByteArray angle;
    if (!typedNumber(this, lineE_result->text(), angle))
        return;
    if (link()->sendServoCommand(QByteArrayLiteral("MPHASE ") + angle) == 0) {
        lineE_result->acceptShown();
        logInfo(QStringLiteral("初始角写入成功：") + QString::fromLatin1(angle));
    } else {
        logInfo(QStringLiteral("初始角写入失败"));
    }
}

void MotorEncoderSetting::on_btn_align_clicked() {
    // Only an encoder whose alignment value the drive gives as 0 right now
    // may be aligned: a value read earlier, or none at all, may hide a
    // factory alignment that this would overwrite and save.
    QByteArray value;
    if (!readInto(lineE_alignVue, QByteArrayLiteral("ZEROPOS2"), &value)) {
        const QString text = QStringLiteral("读取对齐值失败，无法确认编码器未做过对齐，未执行对齐");
        QMessageBox::warning(this, QStringLiteral("提示"), text);
        logInfo(text);
        return;
    }
    if (firstWord(value) != QLatin1String("0")) {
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
    value.clear();
    if (!readInto(lineE_alignVue, QByteArrayLiteral("ZEROPOS2"), &value)) {
        // Nothing is saved that the drive has not shown.
        logInfo(QStringLiteral("查询编码器对齐值失败"));
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("编码器已对齐，但读取对齐值失败，对齐值未保存"));
        return;
    }
    logInfo(QStringLiteral("查询编码器对齐值：") + firstWord(value));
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
    QByteArray unlock;
    QByteArray lock;
    if (!passwordLine(dc->servicePassword(), unlock) || !passwordLine(dc->secondPassword(), lock)) {
        const QString text = QStringLiteral("减速比修改失败！驱动器密码设置含非ASCII字符，未发送");
        QMessageBox::information(this, QStringLiteral("提示"), text);
        logging::Logging::instance()->error(text);
        return;
    }
    const int unlocked = link()->sendServoCommand(unlock);
    if (unlocked != 0) {
        // An unlock left unanswered may have been taken: lock again.
        if ((unlocked == -1 || unlocked == 1001) && link()->sendServoCommand(lock) != 0)
            link()->sendServoCommand(lock);
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("减速比修改失败！"));
        logging::Logging::instance()->error(QStringLiteral("减速比修改失败！"));
        return;
    }
    // One box at the end: what became of the ratio, and of the lock that
    // closes the change (an unlocked drive takes any later ratio write).
    QString text;
    bool good = false;
    if (link()->sendServoCommand(QByteArrayLiteral("REDURATIONUM ") + ratio) != 0) {
        text = QStringLiteral("减速比设置失败");
        logInfo(text);
    } else {
        logInfo(QStringLiteral("减速比设置成功"));
        QByteArray value;
        if (!readInto(lineE_redu, QByteArrayLiteral("REDURATIONUM"), &value)) {
            // The ratio the drive holds is not known: it is neither shown as
            // one nor saved, and the user is told.
            text = QStringLiteral("减速比已写入，但读取驱动器中的减速比失败，未保存");
            logInfo(QStringLiteral("查询减速比失败"));
        } else {
            logInfo(QStringLiteral("查询减速比：") + firstWord(value));
            QByteArray ignored;
            if (link()->getParamCmd(QByteArrayLiteral("save"), ignored) != 0) {
                text = QStringLiteral("保存失败");
                logging::Logging::instance()->warn(QStringLiteral("减速比保存失败"));
            } else {
                logInfo(QStringLiteral("保存成功"));
                text = QStringLiteral("减速比设置已保存");
                good = true;
            }
        }
    }
    // The drive stays unlocked until the second password comes: retry once.
    if (link()->sendServoCommand(lock) != 0 && link()->sendServoCommand(lock) != 0) {
        const QString unlocked = QStringLiteral("驱动器未确认重新上锁，减速比仍可被修改，请重试");
        logging::Logging::instance()->error(unlocked);
        text += QLatin1Char('\n') + unlocked;
        good = false;
    }
    if (good)
        QMessageBox::information(this, QStringLiteral("提示"), text);
    else
        QMessageBox::warning(this, QStringLiteral("提示"), text);
}
