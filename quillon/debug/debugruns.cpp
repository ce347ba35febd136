// The test runs of the panel's run pages and their stop buttons.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include "boundparam.h"
#include "commumanage.h"
#include "debugparam.h"
#include "globalinstance.h"
#include "linkaccess.h"
#include "logging.h"
#include "paramwidgets.h"
#include "runplan.h"
#include "ui_debugparam.h"

namespace {

using studio::link;
using studio::log;

// Blocks until the command has been dealt with. 0 means the drive took the line. Other results
// count as failure, and the ones unanswered() accepts leave open whether the line took effect.
int send(const QByteArray &line) { return link()->sendServoCommand(line); }

using boundparam::unanswered;

// Sends the stop lines once the run has lasted its duration, counted from just
// before its first line went out (the blocking sends themselves take time).
// The stop uses only the link and the log, never the panel, so it is sent even
// when the panel is gone by then; nothing cancels it, as it only ever takes a
// command off again.
void armTimedStop(const runplan::Plan &plan, const QElapsedTimer &since, const QStringList &failureTexts) {
    // A plan without a duration or without stop lines arms nothing, so its run goes on until
    // another command ends it.
    if (plan.stopAfterMs <= 0 || plan.stop.isEmpty())
        return;
    // Time already spent sending is taken off the wait: with stopAfterMs 500 and 80 ms spent, the
    // timer gets 420 ms. Had the sends taken 600 ms, the maximum with 0 makes it fire as soon as
    // the event loop runs again.
    const int left = int(qMax<qint64>(0, plan.stopAfterMs - since.elapsed()));
    // The lines are copied because the plan belongs to the caller's PreparedRun, which in
    // runPage() is a local that is gone before the timer fires.
    const QList<QByteArray> lines = plan.stop;
    QTimer::singleShot(left, Qt::PreciseTimer, [lines, failureTexts] {
        // A failed stop line does not hold back the next one. failureTexts is matched to the lines
        // by index, and value() gives an empty text past its end.
        for (int i = 0; i < lines.size(); ++i) {
            if (send(lines.at(i)) != 0)
                log()->warn(failureTexts.value(i));
        }
    });
}

}  // namespace

bool DebugParam::refused(const runplan::Plan &plan) {
    // True means the plan must not be sent and the user has been told. An accepted plan passes
    // without any output.
    if (!plan.refused())
        return false;
    log()->info(plan.refusal);
    QMessageBox::information(this, QStringLiteral("提示"), plan.refusal, QMessageBox::Ok);
    return true;
}

// ------------------------------------------------------------ checks, then sends

bool DebugParam::prepareRun(RunPage page, PreparedRun &run) {
    // Starting from an empty run keeps a reused object from carrying over old fields. After a
    // refusal the kind stays None, for which sendRun() sends nothing.
    run = PreparedRun();
    // The mode the drive must report, whether the encoder mode limits the
    // run, and the page whose edits must be confirmed.
    const struct {
        RunPage page;
        const char *modeName;
        bool checkEncoder;
        QWidget *widget;
    } rules[] = {
        {RunPage::Position, "位置模式", true, ui->page_pos},
        {RunPage::Velocity, "速度模式", true, ui->page_vel},
        {RunPage::Current, "电流模式", true, ui->page_curr},
        {RunPage::Voltage, "串口电压模式", false, ui->page_vol},
        {RunPage::Mit, "MIT模式", true, ui->page_mit},
        {RunPage::Force, "力控模式", true, ui->page_tor},
    };
    // The page comparison comes first, so runAllowed() is evaluated for the matching row alone and
    // the user sees no refusal about another page. For Voltage only the fourth row is checked,
    // without the encoder limit.
    for (const auto &r : rules) {
        if (r.page == page && !runAllowed(QByteArray(r.modeName), r.checkEncoder, r.widget))
            return false;
    }
    // The widgets are read here, once. sendRun() works from the composed plan, so edits made
    // between preparing and sending do not change the run.
    switch (page) {
    case RunPage::Velocity:
        run.kind = PreparedRun::Kind::Single;
        run.failure = QStringLiteral("下发运行指令失败");
        // A failed velocity line is logged at info level; the other single-line runs keep the
        // default warning.
        run.failureWarns = false;
        run.plan =
            runplan::velocity(ui->radio1->isChecked(), ui->lineE_targetVel1->text(), ui->lineE_time1->text(),
                              ui->lineE_targetVel2->text(), ui->lineE_time2->text());
        run.confirmed = {ui->lineE_targetVel1, ui->lineE_targetVel2, ui->lineE_time1, ui->lineE_time2};
        break;
    case RunPage::Current:
        run.kind = PreparedRun::Kind::Single;
        run.failure = QStringLiteral("下发电流运行指令失败");
        run.stopFailures = QStringList{QStringLiteral("脉冲电流运行停止失败")};
        run.plan = runplan::current(ui->radioButton_6->isChecked(), ui->lineE_curr_value->text(),
                                    ui->lineE_curr_time->text());
        run.confirmed = {ui->lineE_curr_time, ui->lineE_curr_value};
        break;
    case RunPage::Voltage:
        run.kind = PreparedRun::Kind::Voltage;
        run.plan = runplan::voltage(ui->lineE_vol_value->text(), ui->lineE_vol_value_d->text(),
                                    ui->lineE_vol_time->text());
        run.confirmed = {ui->lineE_vol_value, ui->lineE_vol_time};
        break;
    case RunPage::Force:
        run.kind = PreparedRun::Kind::Single;
        run.failure = QStringLiteral("下发力控运行指令失败");
        run.stopFailures = QStringList{QStringLiteral("力控运行停止失败")};
        run.plan = runplan::force(ui->lineE_tor_value->text(), ui->lineE_tor_time->text());
        run.confirmed = {ui->lineE_tor_time, ui->lineE_tor_value};
        break;
    case RunPage::Position:
    case RunPage::Mit: {
        // Both pages have the same set of widgets, so one branch serves them and only the widget
        // pointers differ.
        const PositionPage p = page == RunPage::Mit ? mitPage() : positionPage();
        if (p.reciprocating->isChecked()) {
            run.kind = PreparedRun::Kind::Reciprocating;
            // The feedback position is taken at the moment of preparing, not of sending. If the
            // motor moves in between, the plan still holds the earlier position.
            run.plan = runplan::reciprocating(GlobalInstance::instance()->feedBack().pos, p.dist->text(),
                                              p.vel->text());
        } else {
            run.kind = PreparedRun::Kind::Single;
            run.failure = QStringLiteral("下发位置运行指令失败");
            run.plan = runplan::move(p.incremental->isChecked(), p.dist->text(), p.vel->text());
        }
        run.confirmed = {p.dist, p.vel};
        break;
    }
    }
    // The plan functions report bad field values through the plan itself, so this check has to
    // follow the switch. Clearing the run drops the kind and texts already filled in.
    if (refused(run.plan)) {
        run = PreparedRun();
        return false;
    }
    return true;
}

void DebugParam::sendRun(const PreparedRun &run) {
    const runplan::Plan &plan = run.plan;
    // Runs only on the paths that reach it. The early returns of the voltage and reciprocating
    // cases leave their fields marked as edited.
    const auto confirm = [&run] {
        for (ArdoLineEdit *edit : run.confirmed)
            edit->resetEditState();
    };
    // Started before the first send, so that armTimedStop() can count the blocking time as part of
    // the run.
    QElapsedTimer since;
    since.start();
    switch (run.kind) {
    // Leaves lastRunResult as it was.
    case PreparedRun::Kind::None: return;
    case PreparedRun::Kind::Single:
        lastRunResult = send(plan.run.first());
        if (lastRunResult != 0 && run.failureWarns)
            log()->warn(run.failure);
        else if (lastRunResult != 0)
            log()->info(run.failure);
        // Without an answer the drive may have carried out the line, so its undo line is sent.
        // After a plain refusal nothing was started and nothing is taken back.
        if (unanswered(lastRunResult))
            takeBack(plan, 1);
        // Armed whatever the result was, because a line reported as failed may still have taken
        // effect and the stop lines only take the command off.
        armTimedStop(plan, since, run.stopFailures);
        confirm();
        return;
    case PreparedRun::Kind::Voltage:
        lastRunResult = send(plan.run.at(0));
        if (lastRunResult != 0) {
            log()->warn(QStringLiteral("下发Q轴电压运行指令失败"));
            // An unanswered Q-axis line may be in force and is undone. A refused one passes 0,
            // which makes takeBack() send nothing. The D-axis line is not tried in either case.
            takeBack(plan, unanswered(lastRunResult) ? 1 : 0);
            return;
        }
        lastRunResult = send(plan.run.at(1));
        if (lastRunResult != 0) {
            // The Q-axis voltage is applied already: a failed run must not
            // leave the motor turning until "停止".
            log()->warn(QStringLiteral("下发D轴电压运行指令失败"));
            // The Q-axis line was accepted, so it is undone in both cases. The D-axis line is
            // added only when it went unanswered: 2 lines then, 1 after a refusal.
            takeBack(plan, unanswered(lastRunResult) ? 2 : 1);
            return;
        }
        // The texts pair with the plan's stop lines by index, Q axis first.
        armTimedStop(plan, since,
                     {QStringLiteral("Q轴电压运行停止失败"), QStringLiteral("D轴电压运行停止失败")});
        confirm();
        return;
    case PreparedRun::Kind::Reciprocating: {
        // The set-up lines all go out even when one fails, so the drive never
        // keeps a half-updated set without the user being told; but the start
        // word goes only after every set-up line was taken, or the motor would
        // run with the drive's old ends or speed.
        bool failed = false;
        // Covers all lines but the last, which is the start word: of five lines, indexes 0 to 3 go
        // out here. send() stands left of the || so that an earlier failure cannot skip it.
        for (int i = 0; i + 1 < plan.run.size(); ++i)
            failed = (send(plan.run.at(i)) != 0) || failed;
        if (!failed) {
            const int started = send(plan.run.last());
            failed = started != 0;
            // Only a start word without an answer can have set the motor going. The full count is
            // passed because its undo entry sits at the last index.
            if (unanswered(started))
                takeBack(plan, plan.run.size());
        }
        if (failed) {
            log()->warn(QStringLiteral("下发往复运动指令失败"));
            QMessageBox::information(this, QStringLiteral("提示"),
                                     QStringLiteral("下发往复运动指令失败，请重试！"), QMessageBox::Ok);
            return;
        }
        confirm();
        return;
    }
    }
}

// plan.undo runs parallel to plan.run: entry i takes back line i and is empty where there is
// nothing to undo.
void DebugParam::takeBack(const runplan::Plan &plan, int sent) {
    // The lines that take back what the first `sent` run lines may have
    // started, each once, in the order those went out.
    QList<QByteArray> lines;
    // Bounded by both counts, as the undo list may be shorter than the run. With undo entries "",
    // "" and "stop", sent = 3 yields the single line "stop", and sent = 2 yields none.
    for (int i = 0; i < sent && i < plan.undo.size(); ++i) {
        if (!plan.undo.at(i).isEmpty() && !lines.contains(plan.undo.at(i)))
            lines << plan.undo.at(i);
    }
    // A failing line does not keep the later ones from being sent. Its message asks the user to
    // press the stop button, since the motor may still be driven.
    for (const QByteArray &line : lines) {
        const int result = send(line);
        const QString text = QString::fromLatin1(line);
        log()->warn(result == 0 ? QStringLiteral("运行未成功，已下发%1撤回运行").arg(text)
                                : QStringLiteral("运行未成功，撤回指令%1下发失败，请点击停止").arg(text));
    }
}

// Works on a local run, so pressing a page's run button does not overwrite preparedRun, which may
// be waiting for a capture to be armed.
void DebugParam::runPage(RunPage page) {
    PreparedRun run;
    if (prepareRun(page, run))
        sendRun(run);
}

// ------------------------------------------------------------ velocity

void DebugParam::on_btn_run_vel_clicked() { runPage(RunPage::Velocity); }

// Shared by the velocity, position and MIT pages. Without a connection it returns silently, with
// no log entry.
void DebugParam::stopMotion() {
    if (!link()->isConnected())
        return;
    if (send(QByteArrayLiteral("stop")) != 0)
        log()->warn(QStringLiteral("下发停止指令失败"));
}

void DebugParam::on_btn_stop_vel_clicked() { stopMotion(); }

// While radio1 is checked the second speed and its time cannot be edited. Their texts stay and
// still go to runplan::velocity(), together with the state of the button.
void DebugParam::on_radio1_toggled(bool checked) {
    const QString style =
        checked ? QStringLiteral("background-color: #dddddd;") : QStringLiteral("background-color: white;");
    for (ArdoLineEdit *edit : {ui->lineE_time2, ui->lineE_targetVel2}) {
        edit->setEnabled(!checked);
        edit->setStyleSheet(style);
    }
}

// ------------------------------------------------------------ current

void DebugParam::on_btn_run_curr_clicked() { runPage(RunPage::Current); }

// Ends the run by commanding zero current instead of sending the "stop" word.
void DebugParam::on_btn_stop_curr_clicked() {
    if (send(QByteArrayLiteral("t 0")) != 0)
        log()->warn(QStringLiteral("脉冲电流运行停止失败"));
}

// The time field is greyed out while this button is checked. Its text is kept and is there again
// once the field is enabled.
void DebugParam::on_radio_curr_step_toggled(bool checked) {
    ui->lineE_curr_time->setEnabled(!checked);
    ui->lineE_curr_time->setStyleSheet(checked ? QStringLiteral("background-color: #dddddd;")
                                               : QStringLiteral("background-color: white;"));
}

// ------------------------------------------------------------ voltage

void DebugParam::on_btn_run_vol_clicked() { runPage(RunPage::Voltage); }

// The axes are commanded separately, so both zeros are sent even if the first fails; otherwise one
// failure would leave the other axis energised.
void DebugParam::on_btn_stop_vol_clicked() {
    if (send(QByteArrayLiteral("CLVQ 0")) != 0)
        log()->warn(QStringLiteral("Q轴电压运行停止失败"));
    if (send(QByteArrayLiteral("CLVD 0")) != 0)
        log()->warn(QStringLiteral("D轴电压运行停止失败"));
}

// ------------------------------------------------------------ force control

void DebugParam::on_btn_run_tor_clicked() { runPage(RunPage::Force); }

// Sends the force command's own zero; the mode and the enable state are not touched by this slot.
void DebugParam::on_btn_stop_tor_clicked() {
    if (send(QByteArrayLiteral("TORCMD 0")) != 0)
        log()->warn(QStringLiteral("力控运行停止失败"));
}

// ------------------------------------------------------------ position and MIT

DebugParam::PositionPage DebugParam::positionPage() const {
    // Positional initialisation: the order must follow PositionPage. Swapping the two radio
    // buttons or the two edits would still compile and would run the wrong kind of motion.
    return {ui->page_pos, ui->radio_inc, ui->radio_pos, ui->lineE_pos_dist, ui->lineE_pos_vel};
}

DebugParam::PositionPage DebugParam::mitPage() const {
    return {ui->page_mit, ui->radio_inc_7, ui->radio_pos_7, ui->lineE_pos_dist_7, ui->lineE_pos_vel_7};
}

void DebugParam::on_btn_run_pos_clicked() { runPage(RunPage::Position); }

void DebugParam::on_btn_run_mit_clicked() { runPage(RunPage::Mit); }

void DebugParam::on_btn_stop_pos_clicked() { stopMotion(); }

void DebugParam::on_btn_stop_mit_clicked() { stopMotion(); }

// toggled fires on both selecting and deselecting, so this one slot also restores the label when
// another button of the group is chosen.
void DebugParam::on_radio_inc_toggled(bool checked) {
    ui->label_dist->setText(checked ? QStringLiteral("移动距离") : QStringLiteral("目标位置"));
}

void DebugParam::on_radio_inc_7_clicked(bool checked) {
    ui->label_dist_7->setText(checked ? QStringLiteral("移动距离") : QStringLiteral("目标位置"));
}
