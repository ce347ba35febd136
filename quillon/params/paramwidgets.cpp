#include "paramwidgets.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "linetext.h"
#include "logging.h"

#include <QDebug>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolTip>

namespace {

DataCenter *dc() { return DataCenter::instance(); }

QByteArray cmdBytes(const QObject *w) {
    QByteArray cmd = w->property("cmd").toByteArray();
    const int nul = cmd.indexOf('\0');
    if (nul >= 0)
        cmd.truncate(nul);
    return cmd;
}

bool isMulti(const QObject *w) { return w->property("multi").toInt() == 100; }

const char *const kUnknownParam = "异常参数，未查询到参数序号";

}  // namespace

// ---------------------------------------------------------------- ArdoLineEdit

ArdoLineEdit::ArdoLineEdit(QWidget *parent) : QLineEdit(parent) {
    setMouseTracking(true);
    connect(this, &QLineEdit::textChanged, this, &ArdoLineEdit::onTextChanged);
    connect(this, &QLineEdit::returnPressed, this, &ArdoLineEdit::onReturnPressed);
}

void ArdoLineEdit::setEditState(bool e) {
    edited = e;
    QString sheet;
    if (e)
        sheet = QStringLiteral("QLineEdit { background-color: rgb(238, 125, 79); }");
    else if (isReadOnly())
        sheet = QStringLiteral("QLineEdit { background-color: #dddddd; }");
    else
        sheet = QStringLiteral("QLineEdit { background-color: rgb(255, 255, 255); }");
    // A new style sheet re-polishes the widget, which costs more than the
    // drive's reply to a read: set it only when it changes.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

bool ArdoLineEdit::readValue() {
    const QByteArray cmd = cmdBytes(this);
    if (cmd.isEmpty())
        return false;
    if (dc()->cmdToFunc(QString::fromLatin1(cmd)).isEmpty()) {
        logging::Logging::instance()->warn(QString::fromUtf8(kUnknownParam));
        markUnknown();
        return false;
    }
    QByteArray value;
    QString shown;
    bool got = boundparam::read(cmd, value);
    if (got && isMulti(this))
        got = boundparam::scale(value, shown);
    else if (got)
        shown = linetext::fromDrive(value);
    if (!got) {
        // Not the last value, not 0: the drive gave none.
        markUnknown();
        return false;
    }
    showKnown(shown);
    return true;
}

void ArdoLineEdit::showKnown(const QString &value) {
    unknown = false;
    setPlaceholderText(QString());
    setText(value);
    oldValue = value;
    setEditState(false);
}

void ArdoLineEdit::markUnknown() {
    unknown = true;
    setPlaceholderText(QStringLiteral("未知"));
    setText(QString());
    oldValue.clear();
    setEditState(false);
}

bool ArdoLineEdit::sendValue(const QString &value) {
    const QString cmd = property("cmd").toString();
    if (cmd.isEmpty())
        return false;
    const QString code = dc()->cmdToFunc(cmd);
    if (code.isEmpty()) {
        logging::Logging::instance()->warn(QString::fromUtf8(kUnknownParam));
        return false;
    }
    const QString sent = dc()->isStringParam(code) ? QStringLiteral("\"") + value : value;
    const bool ok = boundparam::write(cmd, sent) == 0;
    boundparam::logWrite(code, value, ok);
    return ok;
}

bool ArdoLineEdit::commitValue() {
    const QString value = text();
    if (sendValue(value)) {
        qDebug().noquote() << QStringLiteral("指令下发成功: ") + value;
        showKnown(value);
        return true;
    }
    qDebug().noquote() << QStringLiteral("指令下发失败");
    // The drive kept its own value: show that one, not the refused text.
    readValue();
    return false;
}

void ArdoLineEdit::onReturnPressed() {
    if (busy)
        return;  // the previous Return still waits for the drive
    if (cmdBytes(this).isEmpty()) {
        committed = true;
        setEditState(false);
        clearFocus();
        return;
    }
    if (!edited) {
        // Nothing typed since the field showed the drive's value: Return
        // writes nothing back, since what is shown may be the drive's
        // rounded echo of a finer value it holds (0.00001 shown as 0).
        clearFocus();
        return;
    }
    QString value = text();
    bool ok = true;
    bool sent = false;
    const QString cmd = property("cmd").toString();
    const QString code = dc()->cmdToFunc(cmd);
    const bool isText = !code.isEmpty() && dc()->isStringParam(code);
    const QString type = code.isEmpty() ? QString() : dc()->funcToType(code);
    // What the drive's line cannot carry is refused with the field named:
    // first the text as typed (empty, beyond ASCII), then the line that
    // would go out (its length).
    const auto lineProblem = [&](const QString &v) {
        return linetext::problem(v, cmd + QLatin1Char(' ') + (isText ? QStringLiteral("\"") : QString()) + v);
    };
    QString problem = lineProblem(value);
    if (problem.isEmpty()) {
        if (isMulti(this)) {
            // A typo must not write 0 to the drive: it counts as a failed
            // write. The value divided must still be one of the parameter's
            // type, as any other field's.
            ok = boundparam::unscale(value, value) && boundparam::fitsType(type, value);
        } else if (!code.isEmpty() && !isText) {
            // A numeric parameter takes only a number of its type: other text
            // (a blank, a second command after a line end) never reaches the drive.
            value = value.trimmed();
            ok = boundparam::fitsType(type, value);
        }
        if (ok)
            problem = lineProblem(value);
    }
    if (!problem.isEmpty()) {
        ok = false;
        const QString field =
            code.isEmpty() ? cmd : QStringLiteral("[%1]%2").arg(code, dc()->funcToName(code));
        const QString refusal = linetext::refusal(field + QStringLiteral("的值"), problem);
        // Said in the log, as every failed write of these fields is.
        logging::Logging::instance()->warn(refusal);
    } else if (!ok && !code.isEmpty()) {
        boundparam::logWrite(code, text(), false);
    }
    if (ok) {
        busy = true;
        sent = true;
        ok = sendValue(value);
        busy = false;
    }
    if (ok) {
        qDebug().noquote() << QStringLiteral("指令下发成功: ") + value;
        committed = true;
        const QString typed = text();
        // A fractional value may be kept to fewer decimals than typed: the
        // field then shows what the drive holds, not what was typed.
        if (isMulti(this) || type == QLatin1String("FLOAT")) {
            busy = true;
            readValue();
            busy = false;
        } else {
            showKnown(typed);
        }
    } else {
        qDebug().noquote() << QStringLiteral("指令下发失败，恢复原值");
        // The field shows the drive's value again, unmarked: nothing of the
        // edit is pending. A value the drive refused or left unanswered is
        // read back (it may have taken an unanswered one); one refused
        // before sending left the drive as it was shown.
        if (sent) {
            busy = true;
            readValue();
            busy = false;
        } else {
            setText(oldValue);
            setEditState(false);
        }
        committed = false;
    }
    clearFocus();
}

void ArdoLineEdit::onTextChanged(const QString &text) {
    if (hasFocus()) {
        if (!edited)
            setEditState(true);
    } else if (unknown && !text.isEmpty()) {
        // The page put a text of its own here.
        unknown = false;
        setPlaceholderText(QString());
    }
}

void ArdoLineEdit::focusInEvent(QFocusEvent *e) {
    if (!edited)
        oldValue = text();
    QLineEdit::focusInEvent(e);
}

void ArdoLineEdit::focusOutEvent(QFocusEvent *e) {
    if (!committed && !busy)
        setText(oldValue);
    committed = false;
    QLineEdit::focusOutEvent(e);
}

bool ArdoLineEdit::event(QEvent *e) {
    if (e->type() == QEvent::ToolTip) {
        const QString cmd = property("cmd").toString();
        if (!cmd.isEmpty()) {
            const QString tip = dc()->paramTip(cmd);
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(static_cast<QHelpEvent *>(e)->globalPos(), tip, this);
            return true;
        }
    }
    return QLineEdit::event(e);
}

// ----------------------------------------------------------------- SlideSwitch

SlideSwitch::SlideSwitch(QWidget *parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 1);
    setValue(0);
    animation = new QPropertyAnimation(this, "slideValue", this);
    animation->setDuration(150);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QSlider { background: transparent; }"));
    connect(this, &QSlider::valueChanged, this, &SlideSwitch::onValueChanged);
}

void SlideSwitch::setSlideValue(float v) {
    slide = v;
    update();
}

void SlideSwitch::onValueChanged(int v) {
    animation->stop();
    animation->setStartValue(QVariant::fromValue(slide));
    animation->setEndValue(QVariant::fromValue(float(v)));
    animation->start();
    emit toggled(v);
}

void SlideSwitch::setUnknown(bool on) {
    if (unknown == on)
        return;
    unknown = on;
    setToolTip(on ? QStringLiteral("读取失败，状态未知") : QString());
    if (!on) {
        // Straight to the state read: there is no old position to slide from.
        animation->stop();
        slide = float(value());
    }
    update();
}

void SlideSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    p.setPen(Qt::NoPen);
    // Unknown: neither on nor off, the knob in the middle of a pale track.
    const float at = unknown ? 0.5f : slide;
    p.setBrush(QColor(unknown ? "#eeeeee" : (slide > 0.5f ? "#00cc66" : "#cccccc")));
    p.drawRoundedRect(QRect(0, 0, w, h), h / 2, h / 2);
    const int d = h - 4;
    p.setBrush(unknown ? QColor("#aaaaaa") : QColor(Qt::white));
    p.drawEllipse(QRectF(2 + (w - d - 4) * double(at), 2, d, d));
}

void SlideSwitch::mousePressEvent(QMouseEvent *e) { e->accept(); }

void SlideSwitch::mouseReleaseEvent(QMouseEvent *e) {
    if (rect().contains(e->pos()))
        toggle();
    e->accept();
}

void SlideSwitch::toggle() {
    const int next = value() ? 0 : 1;
    if (cmdBytes(this).isEmpty()) {
        setValue(next);
        return;
    }
    if (busy)
        return;
    busy = true;
    if (unknown) {
        // The opposite of a state nobody knows is no state: show the drive's
        // first, and let the next click switch it.
        if (!readValue()) {
            const QString code = dc()->cmdToFunc(property("cmd").toString());
            logging::Logging::instance()->info(QStringLiteral("参数：[%1]%2 状态未知（读取失败），未发送")
                                                   .arg(code, dc()->funcToName(code)));
        }
        busy = false;
        return;
    }
    const int result = sendValue(next);
    if (result == 0)
        setValue(next);
    else if (boundparam::unanswered(result))
        readValue();  // the drive may have switched: show its state
    busy = false;
}

int SlideSwitch::sendValue(int v) {
    const QString cmd = property("cmd").toString();
    const QString code = dc()->cmdToFunc(cmd);
    const int result = boundparam::write(cmd, QString::number(v));
    boundparam::logWrite(code, QString::number(v), result == 0);
    return result;
}

bool SlideSwitch::readValue() {
    const QByteArray cmd = cmdBytes(this);
    if (cmd.isEmpty())
        return false;
    QByteArray value;
    bool isInt = false;
    int v = 0;
    if (boundparam::read(cmd, value))
        v = value.toInt(&isInt);
    if (!isInt) {
        setUnknown(true);
        return false;
    }
    setValue(v);
    setUnknown(false);
    return true;
}

// ------------------------------------------------------------ ArdoFuncComboBox

ArdoFuncComboBox::ArdoFuncComboBox(QWidget *parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this, &ArdoFuncComboBox::onCurrentTextChanged);
    setView(boundparam::plainListView(QStringLiteral("QListView::item { min-height: 25px; }")));
}

void ArdoFuncComboBox::setCmd(const QString &word) {
    funcCode = dc()->cmdToFunc(word);
    ParamOption option;
    if (dc()->paramOption(funcCode, option)) {
        static const QRegularExpression re(QStringLiteral("^(-?\\d+)\\[(.+)\\]$"));
        for (const QString &text : option.options) {
            const QRegularExpressionMatch m = re.match(text);
            if (m.hasMatch())
                addItem(m.captured(2), m.captured(1).toInt());
        }
    }
    // Bound only now, so that filling the list never writes to the drive.
    cmd = word;
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, fontMetrics().horizontalAdvance(itemText(i)));
    QScrollBar *bar = view()->verticalScrollBar();
    widest += bar->isVisible() ? bar->width() : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    view()->setMinimumWidth(widest);
}

void ArdoFuncComboBox::onCurrentTextChanged(const QString &) {
    if (cmd.isEmpty())
        return;
    if (funcCode.isEmpty()) {
        logging::Logging::instance()->info(QString::fromUtf8(kUnknownParam));
        return;
    }
    const int v = currentData(Qt::UserRole).toInt();
    const int result = boundparam::write(cmd, QString::number(v));
    const bool ok = result == 0;
    boundparam::logWrite(funcCode, QString::number(v), ok);
    if (!ok && boundparam::unanswered(result)) {
        readValue();  // the drive may have taken it: show the option it holds
    } else if (!ok) {
        // Refused: the drive kept the option it held, the last one read or
        // written.
        const QSignalBlocker block(this);
        setCurrentIndex(lastIndex);
    } else {
        lastIndex = currentIndex();
        if (cmd == QLatin1String("ENCMODE"))
            emit CommuManage::instance()->signEncmodeChanged(v);
    }
}

bool ArdoFuncComboBox::readValue() {
    if (cmd.isEmpty())
        return false;
    if (dc()->cmdToFunc(cmd).isEmpty()) {
        logging::Logging::instance()->info(QString::fromUtf8(kUnknownParam));
        return false;
    }
    QByteArray value;
    bool isInt = false;
    int v = 0;
    if (boundparam::read(cmd.toLatin1(), value))
        v = value.toInt(&isInt);
    const int idx = isInt ? findData(v, Qt::UserRole) : -1;
    {
        // No item for a value the drive did not give (or one it has no
        // option for): the last item shown would be taken for the drive's.
        const QSignalBlocker block(this);
        setCurrentIndex(idx);
        lastIndex = idx;
    }
    // The encoder mode read here is as current as one written here: the
    // shared state follows it, so the runs' encoder check needs no reconnect.
    // A mode not read is unknown (-1) there too, never the last one.
    if (cmd == QLatin1String("ENCMODE"))
        emit CommuManage::instance()->signEncmodeChanged(isInt ? v : -1);
    return idx >= 0;
}
