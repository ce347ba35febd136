// The tuning tabs and the run-page fields bound to drive parameters.
#include "debugparam.h"
#include "globalinstance.h"
#include "paramwidgets.h"
#include "ui_debugparam.h"

namespace {

// Indexes of the tuning tabs.
enum TuningTab { kGains = 0, kGravity = 1, kFilters = 2, kEncoder = 3 };

}  // namespace

// The command is stored on the widget itself as its "cmd" property, while the list decides which
// group the field is read with. Nothing checks for duplicates: a field appended twice to one list
// is read twice on each pass.
void DebugParam::bindLineEdit(ArdoLineEdit *edit, const char *cmd, QList<ArdoLineEdit *> &list) {
    edit->setProperty("cmd", QString::fromLatin1(cmd));
    list.append(edit);
}

// Needs the widgets of ui to exist. Until it has run, the lists of the tuning tabs hold none of
// these fields; a second run would append them all again.
void DebugParam::bindTuningParams() {
    QList<ArdoLineEdit *> &gains = tabParams[kGains];
    bindLineEdit(ui->lineE_hardLevel, "RIGID", gains);
    bindLineEdit(ui->lineE_fzglb, "LMJR", gains);
    bindLineEdit(ui->lineE_posAdv, "KPBW", gains);
    bindLineEdit(ui->lineE_velAdv, "KVBW", gains);
    bindLineEdit(ui->lineE_velPreAdv, "KPVFR", gains);
    bindLineEdit(ui->lineE_velTime, "KVTI", gains);
    bindLineEdit(ui->lineE_powerPreAdv, "KPAFRC", gains);
    bindLineEdit(ui->lineE_powerFIR, "ICMDLPF", gains);
    bindLineEdit(ui->lineE_currBandWIdth, "KCBW", gains);
    // Fractions of the drive shown as percentages.
    for (ArdoLineEdit *edit : {ui->lineE_fzglb, ui->lineE_velPreAdv, ui->lineE_powerPreAdv})
        edit->setProperty("multi", 100);

    QList<ArdoLineEdit *> &gravity = tabParams[kGravity];
    // Switches and combo boxes are not line edits, so no list holds them. Each one bound here also
    // needs its own readValue() call in on_tabW_tunPara_currentChanged(), or opening the tab would
    // not read it.
    ui->switch_3_1->setProperty("cmd", QStringLiteral("IGRAVAUTO"));
    bindLineEdit(ui->lineE_3_11, "IGRAV", gravity);
    ui->comboBox_3_1->setCmd(QStringLiteral("IGRAVMODE"));
    bindLineEdit(ui->lineE_3_21, "IGRAVCOEF", gravity);
    bindLineEdit(ui->lineE_3_22, "IGRAVVALUE", gravity);
    bindLineEdit(ui->lineE_3_31, "IGRAVDECTIME", gravity);

    QList<ArdoLineEdit *> &filters = tabParams[kFilters];
    ui->comboBox_4_1->setCmd(QStringLiteral("VELFILTMODE"));
    bindLineEdit(ui->lineE_4_11, "VELFILTFRQ", filters);
    bindLineEdit(ui->lineE_4_31, "KPVFRLPF", filters);
    bindLineEdit(ui->lineE_4_41, "KPAFRCLPF", filters);

    QList<ArdoLineEdit *> &encoder = tabParams[kEncoder];
    ui->comboBox_5_1->setCmd(QStringLiteral("ENCMODE"));
    bindLineEdit(ui->lineE_5_2, "ENCFREQMAN", encoder);
    bindLineEdit(ui->lineE_5_3, "ENCTHETAMAN", encoder);

    // Keyed by mode text instead of tab index, so a change of tuning tab does not read these
    // fields. ACC and DEC recur because each page has its own widgets for the same drive
    // parameters.
    QList<ArdoLineEdit *> &position = modeParams[QStringLiteral("位置")];
    bindLineEdit(ui->lineE_pos_acc, "ACC", position);
    bindLineEdit(ui->lineE_pos_dec, "DEC", position);
    bindLineEdit(ui->lineE_pos_FIR, "MOVESMOOTHAVG", position);
    QList<ArdoLineEdit *> &velocity = modeParams[QStringLiteral("速度")];
    bindLineEdit(ui->lineE_acc, "ACC", velocity);
    bindLineEdit(ui->lineE_dec, "DEC", velocity);
    QList<ArdoLineEdit *> &mit = modeParams[QStringLiteral("MIT")];
    bindLineEdit(ui->lineE_pos_acc_7, "ACC", mit);
    bindLineEdit(ui->lineE_pos_dec_7, "DEC", mit);
    bindLineEdit(ui->lineE_pos_FIR_7, "MOVESMOOTHAVG", mit);
    bindLineEdit(ui->lineE_tor_offset_value, "TOROFFSET", modeParams[QStringLiteral("力控")]);
}

void DebugParam::on_tabW_tunPara_currentChanged(int index) {
    waitRefreshIdle();
    // Raised only after waitRefreshIdle() has returned and lowered after the last read; an early
    // return added in between would leave it set.
    refreshBusy = true;
    // An index without a list, such as -1 when no tab is current, yields an empty list, so nothing
    // is read.
    for (ArdoLineEdit *edit : tabParams.value(index))
        edit->readValue();
    switch (index) {
    case kGravity:
        ui->switch_3_1->readValue();
        ui->comboBox_3_1->readValue();
        break;
    case kFilters: ui->comboBox_4_1->readValue(); break;
    case kEncoder: ui->comboBox_5_1->readValue(); break;
    default: break;
    }
    refreshBusy = false;
}
