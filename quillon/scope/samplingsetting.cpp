/*
 * Edits and checks the sampling parameters of the oscilloscope and offers them in a popup under a
 * combo box. The fields hold plain text, and edits only refresh the derived time labels; the OK
 * button runs refusal and the trigger check, and only a set that passes both replaces params and
 * is sent by signal to CommuManage and GlobalInstance. Continuous and triggered mode share the
 * interval and point fields, so each switch saves the texts of the mode being left and restores
 * the others. SettingComboBox owns the popup and replaces its usual drop-down list with it.
 */
#include "samplingsetting.h"

#include <QDoubleValidator>
#include <QEvent>
#include <QFile>
#include <QIntValidator>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "globalinstance.h"
#include "linetext.h"
#include "ui_samplingsetting.h"

namespace {

constexpr int kMinContinuousInterval = 160;  // 5 ms
constexpr int kMaxTriggerPoints = 2000;
const QString kEnabledStyle = QStringLiteral("background-color: #ffffff;");
const QString kDisabledStyle = QStringLiteral("background-color: rgb(239, 243, 252);");

// Prints the shortest digits that read back as the same double, so 0.125 appears as 0.125 without
// trailing zeros.
QString number(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

QListView *listView(QWidget *parent) {
    auto *view = new QListView(parent);
    view->setSpacing(0);
    view->setStyleSheet(
        QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, 83);font-family: "
                       "\"Alibaba PuHuiTi\";font-size: 14px;}"));
    return view;
}

}  // namespace

SamplingSetting::SamplingSetting(QWidget *parent) : QWidget(parent), ui(new Ui::SamplingSetting) {
    ui->setupUi(this);
    ui->lineE_sampInt->setValidator(new QIntValidator(0, 99999999, this));
    ui->lineE_points->setValidator(new QIntValidator(0, 99999999, this));
    auto *level = new QDoubleValidator(0, 99999999.99, 4, this);
    // Standard notation keeps exponent forms such as 1e5 from being typed.
    level->setNotation(QDoubleValidator::StandardNotation);
    ui->lineE_trigLevel->setValidator(level);
    ui->comb_trigWay->setView(listView(ui->comb_trigWay));
    ui->comb_trigPre->setView(listView(ui->comb_trigPre));
    // Written as a code in brackets followed by the name, the form from which sourceCode takes the
    // code back out.
    ui->comb_source->setEditText(
        QStringLiteral("[%1]速度反馈").arg(DataCenter::instance()->nameToFunc(QStringLiteral("速度反馈"))));
    const QString closeIcon = QStringLiteral(":/ardo/icons/close.svg");
    if (QFile::exists(closeIcon))
        ui->btn_close->setIcon(QIcon(closeIcon));
    else
        ui->btn_close->setText(QStringLiteral("×"));  // no artwork: still a visible close button

    connect(this, &SamplingSetting::signSetSamplingParams, CommuManage::instance(),
            &CommuManage::slotSetSamplingParams);
    connect(this, &SamplingSetting::signSetSamplingParams, GlobalInstance::instance(),
            &GlobalInstance::slotSetSamplingParams);
    connect(ui->radio_continuous, &QRadioButton::toggled, this, &SamplingSetting::onRadioToggled);
    connect(ui->lineE_sampInt, &QLineEdit::textChanged, this, &SamplingSetting::onIntervalEdited);
    connect(ui->lineE_points, &QLineEdit::textChanged, this, [this] {
        // In continuous mode the points field holds "∞", which is no number, so no time is
        // computed from it.
        if (!continuousMode())
            updateSampleTime();
    });
    connect(ui->comb_trigPre, &QComboBox::currentTextChanged, this, [this] {
        if (!continuousMode())
            updatePreTime();
    });
    setAutoFillBackground(true);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/samplingSetting.qss"));
}

SamplingSetting::~SamplingSetting() { delete ui; }

bool SamplingSetting::continuousMode() const { return ui->radio_continuous->isChecked(); }

namespace {

// The whole number a field holds: ASCII digits only (a validator does not
// guard text put in by a paste or an input method). False for anything else.
bool wholeNumber(const QString &text, int &value) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString t = text.trimmed();
    bool ok = false;
    // The pattern rejects signs and inner spaces that toInt might accept, and toInt rejects
    // numbers too large for int. In each failing case value becomes 0.
    value = digits.match(t).hasMatch() ? t.toInt(&ok) : 0;
    return ok;
}

// A character beyond ASCII named as the drive's line check names it.
QString nonAscii(const QString &field, const QString &text) {
    // Passes on just one kind of problem, recognised by the start of its message, so this prefix
    // must match the wording used by linetext. Other problems give an empty string and are left to
    // the number checks.
    const QString problem = linetext::problem(text, text);
    return problem.startsWith(QStringLiteral("含非ASCII字符"))
               ? field + problem + QStringLiteral("，请检查！")
               : QString();
}

}  // namespace

// Returns the message for the first rule broken, or an empty string when the input is accepted.
// The out pointers may be null and are written only on acceptance; in continuous mode the points
// text is not examined and pointsOut stays untouched.
QString SamplingSetting::refusal(bool continuous, const QString &intervalText, const QString &pointsText,
                                 int *intervalOut, int *pointsOut) {
    QString why = nonAscii(QStringLiteral("采样间隔"), intervalText);
    if (!why.isEmpty())
        return why;
    int interval = 0;
    // 162 fails because it leaves a remainder of 2. Zero is a multiple of 4 too, so it needs its
    // own test.
    if (!wholeNumber(intervalText, interval) || interval == 0 || interval % 4 != 0)
        return QStringLiteral("采样间隔参数需设置为4的整数倍！");
    if (continuous) {
        // One unit is 31.25 µs, so 160 units are exactly 5 ms, while 156 would be 4.875 ms and is
        // refused.
        if (interval < kMinContinuousInterval)
            return QStringLiteral("示波器连续采样频率不能小于5ms");
        if (intervalOut)
            *intervalOut = interval;
        return QString();
    }
    // A triggered recording of 0 points is a continuous one to the drive: it
    // would never be complete, and the drive would stay armed.
    why = nonAscii(QStringLiteral("采样点数"), pointsText);
    if (!why.isEmpty())
        return why;
    if (pointsText.trimmed().isEmpty())
        return QStringLiteral("示波器触发采样点数不能为空");
    int points = 0;
    if (!wholeNumber(pointsText, points) || points == 0)
        return points > kMaxTriggerPoints ? QStringLiteral("示波器触发采样点数不能大于2000")
                                          : QStringLiteral("示波器触发采样点数须为1到2000之间的整数");
    if (points > kMaxTriggerPoints)
        return QStringLiteral("示波器触发采样点数不能大于2000");
    if (pointsOut)
        *pointsOut = points;
    if (intervalOut)
        *intervalOut = interval;
    return QString();
}

QString SamplingSetting::sourceCode(const QString &text) {
    static const QRegularExpression code(QStringLiteral("\\[([^\\]]+)\\]"));
    const QRegularExpressionMatch m = code.match(text);
    // "[P19.12]速度反馈" gives "P19.12"; a text without brackets is returned whole, so a bare code can
    // be entered as well.
    return m.hasMatch() ? m.captured(1) : text;
}

void SamplingSetting::on_btn_ok_clicked() {
    const bool continuous = continuousMode();
    int interval = 0;
    int points = 0;
    const QString refused =
        refusal(continuous, ui->lineE_sampInt->text(), ui->lineE_points->text(), &interval, &points);
    if (!refused.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"), refused, QMessageBox::Ok);
        return;
    }
    // Changes go into a copy, so a refusal further down leaves params as last confirmed and the
    // popup open for correction.
    SamplingParams next = params;
    next.interval = interval;
    if (continuous) {
        // The trigger fields stay those of the last triggered confirmation.
        next.mode = 1;
        // Zero points marks a recording without an end, which is why refusal does not let a
        // triggered one have it.
        next.points = 0;
    } else {
        next.trigSource = sourceCode(ui->comb_source->currentText());
        next.mode = 0;
        next.points = points;
        next.trigLevel = ui->lineE_trigLevel->text().trimmed();
        // The list index starts at 0 and the trigger type at 1, so the order of the entries in the
        // form decides the value sent.
        next.trigType = ui->comb_trigWay->currentIndex() + 1;
        next.preTrigger = ui->comb_trigPre->currentText();
        // The capture checks the trigger line again before it sends anything.
        const QString trigger = CommuManage::triggerProblem(next);
        if (!trigger.isEmpty()) {
            QMessageBox::information(this, QStringLiteral("提示"), trigger + QStringLiteral("，请检查！"),
                                     QMessageBox::Ok);
            return;
        }
    }
    params = next;
    emit signSetSamplingParams(params);
    hide();
}

void SamplingSetting::on_btn_cancle_clicked() { hide(); }

void SamplingSetting::on_btn_close_clicked() { hide(); }

void SamplingSetting::onRadioToggled(bool checked) {
    QWidget *const triggerFields[] = {ui->comb_source, ui->comb_trigWay, ui->comb_trigPre,
                                      ui->lineE_trigLevel, ui->lineE_points};
    if (checked) {
        // Both texts are saved before the fields are overwritten. The radio button has already
        // changed when this runs, so the handlers fired by setText below see the new mode.
        trigIntervalText = ui->lineE_sampInt->text();
        trigPointsText = ui->lineE_points->text();
        // An empty, unreadable or too small saved text is replaced by the minimum of 160, so the
        // field starts with a value that refusal accepts.
        ui->lineE_sampInt->setText(contIntervalText.toInt() >= kMinContinuousInterval
                                       ? contIntervalText
                                       : QString::number(kMinContinuousInterval));
        ui->lineE_points->setText(QStringLiteral("∞"));
    } else {
        contIntervalText = ui->lineE_sampInt->text();
        // The interval goes back first, while the points field may still read "∞" and count as 0;
        // restoring the points then fires updateSampleTime with both numbers in place.
        ui->lineE_sampInt->setText(trigIntervalText);
        ui->lineE_points->setText(trigPointsText);
    }
    for (QWidget *w : triggerFields) {
        w->setEnabled(!checked);
        w->setStyleSheet(checked ? kDisabledStyle : kEnabledStyle);
    }
}

void SamplingSetting::onIntervalEdited() {
    // A blank or unreadable field counts as 0, so the label shows 0ms during editing and the
    // refusal waits for OK.
    const int interval = ui->lineE_sampInt->text().toInt();
    ui->label_sampInt->setText(QStringLiteral("采样时间间隔：%1ms").arg(number(interval * 31.25 / 1000)));
    if (continuousMode()) {
        ui->label_sampTime->setText(QStringLiteral("采样时间：∞s"));
        return;
    }
    updateSampleTime();
    updatePreTime();
}

void SamplingSetting::updateSampleTime() {
    // The cast comes first so that the product is formed in double; two fields of eight digits
    // would overflow int. 1000 points at interval 32 give 1000 * 32 * 31.25 / 1e6 = 1 second.
    const double seconds =
        double(ui->lineE_points->text().toInt()) * ui->lineE_sampInt->text().toInt() * 31.25 / 1e6;
    ui->label_sampTime->setText(QStringLiteral("采样时间：%1s").arg(number(seconds)));
}

void SamplingSetting::updatePreTime() {
    // Same unit, but in milliseconds: 100 points ahead at interval 32 give 100 ms.
    const double ms =
        double(ui->comb_trigPre->currentText().toInt()) * ui->lineE_sampInt->text().toInt() * 31.25 / 1000;
    ui->label_preTIme->setText(QStringLiteral("提前时间：%1ms").arg(number(ms)));
}

// ------------------------------------------------------------ SettingComboBox

SettingComboBox::SettingComboBox(QWidget *parent) : QComboBox(parent) {
    popup = new SamplingSetting(this);
    // As a tool window the popup floats freely on the screen, yet it stays a child of the combo
    // box and is deleted with it.
    popup->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    popup->setFocusPolicy(Qt::NoFocus);
    summaryEdit = new QLineEdit(QStringLiteral("触发|1ms|1.000s"), this);
    // A disabled line edit does not consume mouse presses; they pass to the combo box, where
    // eventFilter opens the popup. Enabled, it would keep clicks on the text to itself.
    summaryEdit->setEnabled(false);
    summaryEdit->setReadOnly(true);
    summaryEdit->setStyleSheet(QStringLiteral("font: bold 12pt 'Arial Black';color: black;"));
    setEditable(true);  // a line edit needs an editable combo box
    setLineEdit(summaryEdit);
    summaryEdit->setText(QStringLiteral("触发|1ms|1.000s"));
    popup->hide();
    setFixedWidth(300);
    popup->setFixedWidth(300);
    // The object filters its own events, so eventFilter sees a press before QComboBox handles it.
    installEventFilter(this);
    setContentsMargins(0, 0, 0, 0);
}

void SettingComboBox::setSummaryText(const QString &text) { summaryEdit->setText(text); }

QString SettingComboBox::summaryText() const { return summaryEdit->text(); }

bool SettingComboBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        if (popup->isHidden()) {
            // The popup is a window of its own and needs screen coordinates; this point is the
            // lower left corner of the combo box.
            popup->move(mapToGlobal(QPoint(0, height())));
            popup->show();
        } else {
            popup->hide();
        }
        // Swallows the press, otherwise QComboBox would also open its own list.
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}
