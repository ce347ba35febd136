/*
 * Shows and edits the parameters of the drive's position task, starts and stops it, and follows
 * its position and state. Two sources feed the display in turn: statusTimer shows the last status
 * poll while the page is idle, and pollTask queries the drive on a pool thread while a task runs.
 * The flag running selects between them, and pollGeneration tells a current poller from an
 * outdated one. Poller results reach the widgets through signals, so showPosition, showNoPosition
 * and setStatus run on the GUI thread. A start is refused until the fields are written and known.
 */
#include "applicationpos.h"

#include "boundparam.h"
#include "formparts.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linetext.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <limits>

namespace {

// Compared with GlobalInstance's currentPage(), so it must equal this page's number there.
constexpr int kPosPage = 3;
// Failed poller calls in a row after which the link counts as lost.
constexpr int kPollFailures = 5;

using studio::link;
using studio::logInfo;

// A position text: the part before the first '[', trimmed, as a decimal
// integer. Anything else is no position (unknown); a number beyond what the
// limit parameters hold (32 bits) is one that cannot be a limit.
enum class Pos { Known, Unknown, OutOfRange };
// "1200[x]" is Known with 1200, "12.5" is Unknown, and "3000000000" is OutOfRange with value set,
// so that it can still be displayed. A number too long even for 64 bits fails the conversion and
// counts as Unknown.
Pos positionOf(const QByteArray &text, qint64 &value) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    const int bracket = text.indexOf('[');
    const QString number = QString::fromLatin1((bracket < 0 ? text : text.left(bracket)).trimmed());
    if (!integer.match(number).hasMatch())
        return Pos::Unknown;
    bool ok = false;
    value = number.toLongLong(&ok);
    if (!ok || value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return ok ? Pos::OutOfRange : Pos::Unknown;
    return Pos::Known;
}

void infoBox(QWidget *parent, const QString &text) {
    QMessageBox::information(parent, QStringLiteral("提示"), text, QMessageBox::Ok);
}

}  // namespace

ApplicationPos::ApplicationPos(QWidget *parent) : QWidget(parent) {
    buildForm();

    DataCenter *dc = DataCenter::instance();
    const QString code = dc->cmdToFunc(QStringLiteral("OPMODE"));
    ParamOption option;
    if (!code.isEmpty() && dc->paramOption(code, option)) {
        // An option such as "8[name]" becomes an entry showing "name" with 8 as its data; texts of
        // another form are left out of the box.
        static const QRegularExpression item(QStringLiteral("^(\\d+)\\[(.+)\\]$"));
        for (const QString &text : option.options) {
            const QRegularExpressionMatch m = item.match(text);
            if (m.hasMatch())
                comboBox->addItem(m.captured(2), m.captured(1).toInt());
        }
    }
    lineE_freq->setAutoFillBackground(true);

    const QList<QPair<ArdoLineEdit *, const char *>> binds = {{lineE_left, "MOVEINCDIST1"},
                                                              {lineE_right, "MOVEINCDIST2"},
                                                              {lineE_acc, "ACC"},
                                                              {lineE_dec, "DEC"},
                                                              {lineE_vel1, "MOVEINCSPEED1"},
                                                              {lineE_vel2, "MOVEINCSPEED2"},
                                                              {lineE_freq, "MOVEINCCOUNTER"},
                                                              {lineE_time, "MOVEINCDELAY"}};
    // boundEdits is the list that refreshPage reads and that the start button checks, so a new
    // parameter field belongs in the table above.
    for (const auto &b : binds) {
        b.first->setProperty("cmd", QByteArray(b.second));
        boundEdits << b.first;
    }

    auto *view = new QListView(comboBox);
    view->setSpacing(0);
    view->setStyleSheet(
        QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, 83); font-size: 14px; }"));
    comboBox->setView(view);
    // Connected after the box is filled: the first addItem changes the current index, and the slot
    // would take that for a choice by the user.
    connect(comboBox, SIGNAL(currentIndexChanged(int)), this, SLOT(slot_comboBox_indexChanged(int)));
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/appPos.qss"));

    // The count starts locked, as for a single run; on_radioButton_toggled unlocks it.
    lineE_freq->setEnabled(false);
    lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: #dddddd; }"));

    statusTimer = new QTimer(this);
    statusTimer->setObjectName(QStringLiteral("statusTimer"));
    statusTimer->setInterval(500);
    connect(statusTimer, &QTimer::timeout, this, &ApplicationPos::onTimerOut);
    // pollTask emits these signals from a pool thread while this object lives in the GUI thread,
    // so Qt queues the calls and the slots may touch widgets.
    connect(this, &ApplicationPos::signStatusUpdata, this, &ApplicationPos::setStatus);
    connect(this, &ApplicationPos::signPositionUpdata, this, &ApplicationPos::showPosition);
    connect(this, &ApplicationPos::signPositionUnknown, this, &ApplicationPos::showNoPosition);
    // The signal is queued and may arrive late. If poller 3 gives up just as poller 4 starts, the
    // generation differs and the new task stays followed.
    connect(this, &ApplicationPos::signPollLost, this, [this](int generation) {
        if (generation == pollGeneration && running)
            leaveRunning();
    });
    connect(link(), &CommuManage::signCommAbort, this, [this] {
        if (running)
            leaveRunning();
    });
}

// The pollers use this object, so it must outlive them. Either change ends their loops, but a
// request or sleep under way has to finish first, which can hold up the destructor.
ApplicationPos::~ApplicationPos() {
    running = false;
    ++pollGeneration;
    for (QFuture<void> &poller : pollers)
        poller.waitForFinished();
}

void ApplicationPos::activatePage() {
    if (running)
        return;
    // The user may have moved on within the 200 ms, hence the second look at the current page.
    QTimer::singleShot(200, this, [this] {
        if (GlobalInstance::instance()->currentPage() == kPosPage)
            refreshPage();
    });
}

void ApplicationPos::refreshPage() {
    waitRefreshIdle();
    refreshBusy = true;
    for (ArdoLineEdit *edit : boundEdits)
        edit->readValue();
    // A count above 1 selects radioButton_2. A count of 0 or 1, or a text that is no number,
    // leaves the selection as it is.
    if (lineE_freq->text().toInt() > 1)
        radioButton_2->setChecked(true);
    readMode();
    refreshBusy = false;
}

// Signals of the box stay blocked here, as showing a mode must not send it back to the drive
// through slot_comboBox_indexChanged.
void ApplicationPos::readMode() {
    QByteArray mode;
    bool isMode = false;
    int number = 0;
    if (link()->getParamCmd(QByteArrayLiteral("OPMODE"), mode) == 0)
        number = mode.trimmed().toInt(&isMode);
    // No mode shown that the drive did not give: none when its read failed.
    const QSignalBlocker block(comboBox);
    // Looks for the number stored with the entry, not its place in the list: mode 8 finds the
    // entry with data 8. An unread mode gives -1, which empties the box.
    const int found =
        isMode ? comboBox->findData(number, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
    if (found >= 0 || !isMode)
        comboBox->setCurrentIndex(found);
    // Becomes the entry that restoreMode goes back to.
    lastModeIndex = found;
}

void ApplicationPos::showEvent(QShowEvent *e) {
    QWidget::showEvent(e);
    // Also wakes a poller that has been idling while the page was hidden.
    pageShown = true;
    QByteArray reply;
    if (link()->getParamCmd(QByteArrayLiteral("MBST"), reply) != 0)
        reply.clear();  // shown as unknown
    // Comes before the check of running, because a reply that the task has ended clears that flag
    // and the timer is then needed.
    setStatus(reply);
    if (!running)
        statusTimer->start();
}

void ApplicationPos::hideEvent(QHideEvent *e) {
    // A task goes on while the page is hidden; its poller sees pageShown cleared and stops asking.
    statusTimer->stop();
    pageShown = false;
    QWidget::hideEvent(e);
}

void ApplicationPos::onTimerOut() {
    // The last status poll's position: empty when that poll got none.
    const QByteArray text = GlobalInstance::instance()->feedBack().pos;
    qint64 value = 0;
    // Known guarantees a 32-bit value, so the cast loses nothing.
    if (positionOf(text, value) == Pos::Known)
        showPosition(int(value));
    else
        showNoPosition(text);
}

void ApplicationPos::showPosition(int position) {
    currentPosition = position;
    positionState = PositionState::Known;
    label_pos->setText(QString::number(position) + QStringLiteral(" Count"));
    // The slider clamps to its limits, the label does not: with limits 0 and 1000, position 1200
    // reads "1200 Count" while the handle stands at 1000.
    horizontalSlider->setValue(position);
}

void ApplicationPos::showNoPosition(const QByteArray &text) {
    qint64 value = 0;
    if (positionOf(text, value) == Pos::OutOfRange) {
        // The drive's position, but none a limit can hold: shown, never written.
        currentPosition = value;
        positionState = PositionState::OutOfRange;
        label_pos->setText(QString::number(value) + QStringLiteral(" Count"));
        return;
    }
    // currentPosition keeps its old number here, so it may be used only after a look at
    // positionState.
    positionState = PositionState::Unknown;
    label_pos->setText(QStringLiteral("未知"));
}

void ApplicationPos::updateSlider(const QString &leftText, const QString &rightText) {
    const int left = leftText.toInt();
    const int right = rightText.toInt();
    // A slider needs its minimum below its maximum, yet the left limit may be the larger. With
    // left 5000 and right 1000 the range is 1000 to 5000 and the appearance is inverted, which
    // keeps 5000 at the left end. A text that is no number counts as 0.
    horizontalSlider->setInvertedAppearance(right < left);
    horizontalSlider->setMinimum(qMin(left, right));
    horizontalSlider->setMaximum(qMax(left, right));
}

void ApplicationPos::on_lineE_left_textChanged(const QString &text) {
    label_left->setText(text.isEmpty() ? QStringLiteral("未知") : text + QStringLiteral(" Count"));
    updateSlider(text, lineE_right->text());
}

void ApplicationPos::on_lineE_right_textChanged(const QString &text) {
    // The changed text comes as the argument, the opposite limit from its field; the left slot
    // mirrors this.
    label_right->setText(text.isEmpty() ? QStringLiteral("未知") : text + QStringLiteral(" Count"));
    updateSlider(lineE_left->text(), text);
}

void ApplicationPos::on_btn_setLeft_clicked() { setLimit(lineE_left, QStringLiteral("左极限")); }

void ApplicationPos::on_btn_setRight_clicked() { setLimit(lineE_right, QStringLiteral("右极限")); }

void ApplicationPos::setLimit(ArdoLineEdit *field, const QString &name) {
    // Idle, the position is the one of the latest status poll, taken now.
    if (!running)
        onTimerOut();
    // Stays empty when the position can be written, so one test below covers both refusals.
    QString refusal;
    if (positionState == PositionState::Unknown)
        refusal = QStringLiteral("当前位置未知（驱动器未应答位置查询），未设置%1").arg(name);
    else if (positionState == PositionState::OutOfRange)
        refusal = QStringLiteral("当前位置%1超出%2的范围（%3～%4），未设置")
                      .arg(currentPosition)
                      .arg(name)
                      .arg(std::numeric_limits<qint32>::min())
                      .arg(std::numeric_limits<qint32>::max());
    if (!refusal.isEmpty()) {
        logInfo(refusal);
        infoBox(this, refusal);
        return;
    }
    field->setText(QString::number(currentPosition));
    // A refused write puts the drive's own limit back in the field.
    field->commitValue();
}

// Gives the name used in messages to the user; a field outside the table yields an empty string.
QString ApplicationPos::fieldName(const ArdoLineEdit *edit) const {
    const struct {
        const ArdoLineEdit *edit;
        const char *name;
    } names[] = {{lineE_left, "左极限"},   {lineE_right, "右极限"},   {lineE_acc, "加速度"},
                 {lineE_dec, "减速度"},    {lineE_vel1, "移动速度1"}, {lineE_vel2, "移动速度2"},
                 {lineE_freq, "运行次数"}, {lineE_time, "等待时间"}};
    for (const auto &n : names) {
        if (n.edit == edit)
            return QString::fromUtf8(n.name);
    }
    return QString();
}

// Unchecking frees the count for editing. Checking locks it and brings it to 1.
void ApplicationPos::on_radioButton_toggled(bool checked) {
    if (!checked) {
        lineE_freq->setEnabled(true);
        lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: white; }"));
        return;
    }
    lineE_freq->setEnabled(false);
    // The drive is written to only when the field shows something else, so a count of 5 is sent as
    // 1 but a 1 is not sent again.
    if (lineE_freq->text() != QLatin1String("1")) {
        lineE_freq->setText(QStringLiteral("1"));
        lineE_freq->commitValue();
    } else {
        lineE_freq->setStyleSheet(QStringLiteral("QLineEdit { background-color: #dddddd; }"));
    }
}

void ApplicationPos::on_checkBox_toggled(bool on) { groupBox_5->setVisible(on); }

void ApplicationPos::on_btn_enPower_clicked() {
    logInfo(link()->enableServo() == 0 ? QStringLiteral("伺服使能成功") : QStringLiteral("伺服使能失败"));
}

void ApplicationPos::on_btn_disPower_clicked() {
    logInfo(link()->disableServo() == 0 ? QStringLiteral("伺服禁能成功") : QStringLiteral("伺服禁能失败"));
}

void ApplicationPos::on_btn_trigMove_clicked() {
    // The dialog request goes out only with the servo enabled; otherwise the user gets a message.
    if (link()->isServoEnabled()) {
        emit signTrigMoveShow();
        return;
    }
    logInfo(QStringLiteral("执行前请先使能"));
    infoBox(this, QStringLiteral("执行前请先使能"));
}

// Callers must block the box's signals first, or the change would enter slot_comboBox_indexChanged
// again. An index of -1 leaves the box empty.
void ApplicationPos::restoreMode() { comboBox->setCurrentIndex(lastModeIndex); }

void ApplicationPos::slot_comboBox_indexChanged(int index) {
    if (link()->isServoEnabled()) {
        // Restoring before the modal message keeps the refused choice from showing behind it.
        const QSignalBlocker block(comboBox);
        restoreMode();
        infoBox(this, QStringLiteral("使能状态下不允许切换运行模式！"));
        return;
    }
    // Of all entries only the one with data 8 may be chosen here. With no entry selected the data
    // converts to 0 and is refused too.
    if (comboBox->currentData(Qt::UserRole).toInt() != 8) {
        const QSignalBlocker block(comboBox);
        restoreMode();
        infoBox(this, QStringLiteral("请将控制模式设置为串口位置模式"));
        return;
    }
    const int result = link()->sendServoCommand(QByteArrayLiteral("OPMODE 8"));
    if (result == 0) {
        // Moves on only once the drive has accepted the command, so that a later refusal returns
        // to a mode it really took.
        lastModeIndex = index;
        return;
    }
    {
        const QSignalBlocker block(comboBox);
        restoreMode();
    }
    logging::Logging::instance()->warn(QStringLiteral("设置位置模式失败:%1").arg(result));
    // Unanswered, the drive may have switched all the same: show its mode.
    if (boundparam::unanswered(result))
        readMode();
}

void ApplicationPos::on_btn_start_clicked() {
    // The checks run from mode to servo to fields, and nothing is sent to start the task before
    // all of them pass.
    if (!GlobalInstance::instance()->isPositionMode()) {
        infoBox(this, QStringLiteral("该功能必须在串口位置模式下才能运行,请确认运行模式"));
        return;
    }
    if (!link()->isServoEnabled()) {
        logInfo(QStringLiteral("执行前请先使能"));
        infoBox(this, QStringLiteral("执行前请先使能"));
        return;
    }
    // The task runs with the drive's values: a field edited but not written
    // would show limits or speeds other than those the motor runs at.
    for (ArdoLineEdit *edit : boundEdits) {
        if (edit->isEdited()) {
            infoBox(this, QStringLiteral("参数已修改但未写入，请在输入框中按回车确认后再启动"));
            return;
        }
    }
    // So would a field whose value the drive did not give (a failed read, or
    // a refused write whose read-back failed too): read again, let the user
    // see it, and start only on the next click.
    QStringList unknown;
    // Goes through all fields before reporting, so one message names every unknown one. The click
    // ends here even when the new reads succeed.
    for (ArdoLineEdit *edit : boundEdits) {
        if (!edit->isKnown()) {
            unknown << fieldName(edit);
            edit->readValue();
        }
    }
    if (!unknown.isEmpty()) {
        const QString text = QStringLiteral("%1的值未知（未从驱动器读到），已重新读取，请确认后再启动")
                                 .arg(unknown.join(QStringLiteral("、")));
        logInfo(text);
        infoBox(this, text);
        return;
    }
    // "单次" runs the task once whatever count the drive holds (0 would run
    // it endlessly): the count 1 goes to the drive before every single run.
    if (radioButton->isChecked()) {
        lineE_freq->setText(QStringLiteral("1"));
        // If the count cannot be written the task is not started, since it would run with the
        // drive's previous count.
        if (!lineE_freq->commitValue()) {
            logInfo(QStringLiteral("位置运动启动失败"));
            return;
        }
    }
    const int started = link()->sendServoCommand(QByteArrayLiteral("MB"));
    if (started != 0) {
        logInfo(QStringLiteral("位置运动启动失败"));
        // Unanswered, the task may be running all the same: stop it.
        if (boundparam::unanswered(started) && link()->sendServoCommand(QByteArrayLiteral("stop")) != 0)
            logInfo(QStringLiteral("位置运动停止失败"));
        return;
    }
    logInfo(QStringLiteral("位置运动启动成功"));
    // Must be set before the poller is launched, which would otherwise find it false and end at
    // once.
    running = true;
    statusTimer->stop();
    // After a stop and a quick restart, running is true again before the old poller has looked at
    // it. The raised number still ends that one: it holds 1 while the counter stands at 2.
    const int generation = ++pollGeneration;
    // Walks backwards so that a removal does not shift entries not yet visited. Unfinished pollers
    // stay in the list for the destructor to wait on.
    for (int i = pollers.size() - 1; i >= 0; --i)
        if (pollers.at(i).isFinished())
            pollers.removeAt(i);
    pollers << QtConcurrent::run(QThreadPool::globalInstance(), [this, generation] { pollTask(generation); });
}

// Runs off the GUI thread, so it touches no widget and reports by signals alone. Each pass asks
// for the position, then for the task state.
void ApplicationPos::pollTask(int generation) {
    CommuManage *cm = link();
    int failures = 0;
    // True when the link counts as lost after this result.
    auto lost = [&](int result) {
        // Both requests share the counter. If all fail, the passes count 1 and 2, 3 and 4, and the
        // position read of the third pass reaches 5. A single success in between starts again from
        // 0, while result 2000 ends the polling at once.
        if (result == 0) {
            failures = 0;
            return false;
        }
        return result == 2000 || ++failures >= kPollFailures;
    };
    // The flags are looked at before every request, not once per pass: a
    // page hidden or stopped while a read is under way sends nothing more.
    auto polling = [&] { return running && pollGeneration == generation; };
    while (polling()) {
        // The poller stays alive while the page is hidden, so following resumes within about 300
        // ms of its return.
        if (!pageShown) {
            QThread::msleep(300);
            continue;
        }
        QByteArray value;
        int result = cm->getParamCmd(QByteArrayLiteral("PFB"), value);
        qint64 position = 0;
        // A number beyond 32 bits travels as raw text, which lets showNoPosition still display it;
        // a failed read sends an empty text.
        if (result == 0 && positionOf(value, position) == Pos::Known)
            emit signPositionUpdata(int(position));
        else
            emit signPositionUnknown(result == 0 ? value : QByteArray());
        if (lost(result))
            break;
        QThread::msleep(10);
        // The page may have been hidden or the task stopped during the read and the pause, so the
        // loop condition is tested again.
        if (!polling() || !pageShown)
            continue;
        value.clear();
        result = cm->getParamCmd(QByteArrayLiteral("MBST"), value);
        emit signStatusUpdata(result == 0 ? value : QByteArray());  // empty: unknown
        if (lost(result))
            break;
    }
    // A poller ended by a stop or by a newer one normally has fewer than five failures and says
    // nothing while the link is up.
    if (failures >= kPollFailures || !cm->isConnected())
        emit signPollLost(generation);
}

void ApplicationPos::leaveRunning() {
    // Ends the poller at its next check. The label tells that the link broke, not that the task in
    // the drive has ended.
    running = false;
    label_status->setText(QStringLiteral("位置运行状态：通讯中断"));
    // A hidden page needs no timer now; showEvent starts it.
    if (pageShown)
        statusTimer->start();
}

// The number of words in the reply decides its meaning. "3 1500" is a finished run of 1500 ms and
// "1 1500" an abandoned one; "2 3 10 4500" reads as iteration 3 of 10 after 4500 ms.
void ApplicationPos::setStatus(const QByteArray &reply) {
    QString text = QStringLiteral("位置运行状态：");
    if (reply.isEmpty()) {
        text += QStringLiteral("未知");  // not read: the last state shown may be over
    } else if (reply == "0") {
        text += QStringLiteral("未开始");
    } else {
        const QStringList parts = linetext::fromDrive(reply).split(QLatin1Char(' '));
        if (parts.size() == 2) {
            const int state = parts.at(0).toInt();
            if (state == 3 || state == 1) {
                text += (state == 3 ? QStringLiteral("运行结束，执行时间：%1ms")
                                    : QStringLiteral("放弃执行，执行时间：%1ms"))
                            .arg(parts.at(1));
                // The task is over, so the display goes back to the timer and the poller ends when
                // it next looks at running.
                statusTimer->start();
                running = false;
            }
        } else if (parts.size() == 4) {
            text += QStringLiteral("运行中，迭代次数%1/%2，执行时间：%3ms")
                        .arg(parts.at(1), parts.at(2), parts.at(3));
        } else {
            // split returns at least one part, so the first one exists for a reply of any length.
            text += QStringLiteral("状态：%1").arg(parts.at(0));
        }
    }
    label_status->setText(text);
}

void ApplicationPos::on_btn_stop_clicked() {
    // If the stop fails, running stays set and the page goes on following the task.
    if (link()->sendServoCommand(QByteArrayLiteral("stop")) != 0) {
        logInfo(QStringLiteral("位置运动停止失败"));
        return;
    }
    logInfo(QStringLiteral("位置运动停止成功"));
    running = false;
    // Reads the state once more after 100 ms, because the poller ends with running cleared and
    // might not report the final one. A failed read leaves the label unchanged.
    QTimer::singleShot(100, this, [this] {
        QByteArray reply;
        if (link()->getParamCmd(QByteArrayLiteral("MBST"), reply) == 0)
            setStatus(reply);
    });
    statusTimer->start();
}
