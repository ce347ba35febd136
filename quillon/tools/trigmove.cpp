#include "trigmove.h"

#include "boundparam.h"
#include "commumanage.h"
#include "dialogflags.h"
#include "formparts.h"
#include "globalinstance.h"
#include "linetext.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using studio::link;

using formparts::label;

QByteArray beforeBracket(const QByteArray &value) {
    const int at = value.indexOf('[');
    return (at < 0 ? value : value.left(at)).trimmed();
}

}  // namespace

TrigMove::TrigMove(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TrigMove"));

    auto *command = new QGroupBox(QStringLiteral("命令"), this);
    command->setObjectName(QStringLiteral("groupBox_2"));
    lineE_trigVel = new ArdoLineEdit(command);
    lineE_trigVel->setObjectName(QStringLiteral("lineE_trigVel"));
    lineE_trigVel->setProperty("cmd", QByteArrayLiteral("JOGSPD1"));
    auto *speedRow = new QHBoxLayout(command);
    speedRow->addWidget(label("label_5", QStringLiteral("点动速度"), command));
    speedRow->addWidget(lineE_trigVel, 1);
    speedRow->addWidget(label("label_6", QStringLiteral("rpm"), command));

    auto *feedback = new QGroupBox(QStringLiteral("反馈"), this);
    feedback->setObjectName(QStringLiteral("groupBox"));
    lineE_pos = new QLineEdit(feedback);
    lineE_pos->setObjectName(QStringLiteral("lineE_pos"));
    lineE_pos->setReadOnly(true);
    lineE_vel = new QLineEdit(feedback);
    lineE_vel->setObjectName(QStringLiteral("lineE_vel"));
    lineE_vel->setReadOnly(true);
    // A value the last status poll did not get is shown as such.
    lineE_pos->setPlaceholderText(QStringLiteral("未知"));
    lineE_vel->setPlaceholderText(QStringLiteral("未知"));
    auto *grid = new QGridLayout(feedback);
    grid->addWidget(label("label", QStringLiteral("位置"), feedback), 0, 0);
    grid->addWidget(lineE_pos, 0, 1);
    grid->addWidget(label("label_2", QStringLiteral("Count"), feedback), 0, 2);
    grid->addWidget(label("label_4", QStringLiteral("速度"), feedback), 1, 0);
    grid->addWidget(lineE_vel, 1, 1);
    grid->addWidget(label("label_3", QStringLiteral("rpm"), feedback), 1, 2);

    btn_back =
        new QPushButton(QIcon(QStringLiteral(":/ardo/icons/moveBack.png")), QStringLiteral("反向"), this);
    btn_back->setObjectName(QStringLiteral("btn_back"));
    brn_forward =
        new QPushButton(QIcon(QStringLiteral(":/ardo/icons/moveForward.png")), QStringLiteral("正向"), this);
    brn_forward->setObjectName(QStringLiteral("brn_forward"));
    // Pressing a direction button leaves the focus in the speed field, so a
    // typed speed is still there (not reverted by the field's focus-out) when
    // the jog reads it.
    btn_back->setFocusPolicy(Qt::NoFocus);
    brn_forward->setFocusPolicy(Qt::NoFocus);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_back);
    buttons->addWidget(brn_forward);

    auto *v = new QVBoxLayout(this);
    v->addWidget(command);
    v->addWidget(feedback);
    v->addLayout(buttons);
    resize(360, 260);

    noHelpButton(this);
    setWindowTitle(QStringLiteral("点动"));
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/trigMove.qss"));

    feedbackTimer = new QTimer(this);
    feedbackTimer->setInterval(1000);
    connect(feedbackTimer, &QTimer::timeout, this, &TrigMove::onTimerOut);
    connect(brn_forward, &QPushButton::pressed, this, &TrigMove::on_brn_forward_pressed);
    connect(brn_forward, &QPushButton::released, this, &TrigMove::on_brn_forward_released);
    connect(btn_back, &QPushButton::pressed, this, &TrigMove::on_btn_back_pressed);
    connect(btn_back, &QPushButton::released, this, &TrigMove::on_btn_back_released);
}

TrigMove::~TrigMove() = default;

QByteArray TrigMove::speedText(const QByteArray &value) { return beforeBracket(value); }

bool TrigMove::isSpeed(const QString &text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    return number.match(text).hasMatch();
}

void TrigMove::fail(const QString &text, bool log) {
    if (log)
        logging::Logging::instance()->info(text);
    QMessageBox::information(this, QStringLiteral("提示"), text);
}

void TrigMove::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    feedbackTimer->start();
    // The drive's speed, or the field marked unknown: never an older speed.
    lineE_trigVel->readValue();
    QThread::msleep(10);
    jogEnabled = link()->sendServoCommand(QByteArrayLiteral("jogen 1")) == 0;
    if (!jogEnabled)
        fail(QStringLiteral("点动使能失败"), true);
}

void TrigMove::hideEvent(QHideEvent *e) {
    QDialog::hideEvent(e);
    feedbackTimer->stop();
    // A press continuation still waiting for the drive must not start motion
    // once the dialog has stopped the motor.
    directionHeld = false;
    jogEnabled = false;
    if (link()->sendServoCommand(QByteArrayLiteral("jogdir 0")) != 0)
        fail(QStringLiteral("点动运行停止失败"), true);
    if (link()->sendServoCommand(QByteArrayLiteral("jogen 0")) != 0)
        fail(QStringLiteral("点动禁能失败"), true);
}

void TrigMove::on_brn_forward_pressed() { press(1); }
void TrigMove::on_btn_back_pressed() { press(-1); }
void TrigMove::on_brn_forward_released() { release(); }
void TrigMove::on_btn_back_released() { release(); }

void TrigMove::press(int direction) {
    directionHeld = true;
    // The press handler returns at once; the speed check and the jog run on
    // the dialog's event loop.
    QTimer::singleShot(0, this, [this, direction] { jog(direction); });
}

void TrigMove::jog(int direction) {
    const QString typed = lineE_trigVel->text().trimmed();
    // The typed text becomes part of a console command: only a number goes.
    if (!isSpeed(typed)) {
        directionHeld = false;  // no motion for this press, so its release stops nothing
        fail(QStringLiteral("请输入有效的数值"), false);
        return;
    }
    // Every line before "jogdir" must have been taken: the jog function first
    // (asked again when it was refused on show).
    if (!jogEnabled) {
        jogEnabled = link()->sendServoCommand(QByteArrayLiteral("jogen 1")) == 0;
        if (!jogEnabled) {
            directionHeld = false;  // nothing can move, so its release stops nothing
            fail(QStringLiteral("点动使能失败"), true);
            return;
        }
    }
    // The motor jogs at the drive's speed: it must be the one shown. Without
    // the drive's answer nobody knows which speed that is, so nothing moves.
    QByteArray value;
    if (link()->getParamCmd(QByteArrayLiteral("JOGSPD1"), value) != 0) {
        fail(QStringLiteral("读取点动速度失败，未启动点动"), true);
        return;
    }
    if (speedText(value) != typed.toLatin1() &&
        link()->sendServoCommand(QByteArrayLiteral("JOGSPD1 ") + typed.toLatin1()) != 0) {
        fail(QStringLiteral("下发点动速度失败"), false);
        return;
    }
    // The drive now holds the speed shown: leaving the field keeps it
    // instead of going back to the speed from before the edit.
    lineE_trigVel->acceptShown();
    if (!directionHeld)
        return;
    if (link()->sendServoCommand(direction > 0 ? QByteArrayLiteral("jogdir 1")
                                               : QByteArrayLiteral("jogdir -1")) == 0)
        return;
    // An unanswered start may still have been carried out: it is taken back
    // before the box, whose modality can swallow the button's release (the
    // only other "jogdir 0").
    directionHeld = false;
    const bool stopped = link()->sendServoCommand(QByteArrayLiteral("jogdir 0")) == 0;
    fail(QStringLiteral("点动运行失败"), true);
    if (!stopped)
        fail(QStringLiteral("点动运行停止失败"), true);
}

void TrigMove::release() {
    if (!directionHeld.exchange(false))
        return;
    if (link()->sendServoCommand(QByteArrayLiteral("jogdir 0")) != 0)
        fail(QStringLiteral("点动运行停止失败"), true);
}

void TrigMove::onTimerOut() {
    const FeedBkData fb = GlobalInstance::instance()->feedBack();
    lineE_pos->setText(linetext::fromDrive(beforeBracket(fb.pos)));
    lineE_vel->setText(linetext::fromDrive(beforeBracket(fb.vel)));
}
