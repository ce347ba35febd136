#include "paramwidgets.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "linetext.h"
#include "logging.h"
#include "resources.h"

#include <QCompleter>
#include <QDebug>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

#include <algorithm>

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

QListView *plainListView(const QString &style) {
    auto *view = new QListView;
    view->setSpacing(0);
    view->setStyleSheet(style);
    return view;
}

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
        return false;
    }
    QByteArray value;
    if (!boundparam::read(cmd, value))
        return false;
    QString shown = linetext::fromDrive(value);
    if (isMulti(this))
        shown = boundparam::scale(value);
    setText(shown);
    setEditState(false);
    return true;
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
        setEditState(false);
        return true;
    }
    qDebug().noquote() << QStringLiteral("指令下发失败");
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
    QString value = text();
    bool ok = true;
    const QString cmd = property("cmd").toString();
    const QString code = dc()->cmdToFunc(cmd);
    const bool isText = !code.isEmpty() && dc()->isStringParam(code);
    // What the drive's line cannot carry is refused with the field named:
    // first the text as typed (empty, beyond ASCII), then the line that
    // would go out (its length).
    const auto lineProblem = [&](const QString &v) {
        return linetext::problem(v, cmd + QLatin1Char(' ') + (isText ? QStringLiteral("\"") : QString()) + v);
    };
    QString problem = lineProblem(value);
    if (problem.isEmpty()) {
        if (isMulti(this)) {
            // A typo must not write 0 to the drive: it counts as a failed write.
            ok = boundparam::unscale(value, value);
        } else if (!code.isEmpty() && !isText) {
            // A numeric parameter takes only a number of its type: other text
            // (a blank, a second command after a line end) never reaches the drive.
            value = value.trimmed();
            ok = boundparam::fitsType(dc()->funcToType(code), value);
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
        ok = sendValue(value);
        busy = false;
    }
    if (ok) {
        qDebug().noquote() << QStringLiteral("指令下发成功: ") + value;
        committed = true;
        setEditState(false);
    } else {
        qDebug().noquote() << QStringLiteral("指令下发失败，恢复原值");
        setText(oldValue);
        committed = false;
    }
    clearFocus();
}

void ArdoLineEdit::onTextChanged(const QString &) {
    if (hasFocus() && !edited)
        setEditState(true);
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

void SlideSwitch::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(slide > 0.5f ? "#00cc66" : "#cccccc"));
    p.drawRoundedRect(QRect(0, 0, w, h), h / 2, h / 2);
    const int d = h - 4;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(2 + (w - d - 4) * double(slide), 2, d, d));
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
    const bool ok = sendValue(next);
    busy = false;
    if (ok)
        setValue(next);
}

bool SlideSwitch::sendValue(int v) {
    const QString cmd = property("cmd").toString();
    const QString code = dc()->cmdToFunc(cmd);
    const bool ok = boundparam::write(cmd, QString::number(v)) == 0;
    boundparam::logWrite(code, QString::number(v), ok);
    return ok;
}

bool SlideSwitch::readValue() {
    const QByteArray cmd = cmdBytes(this);
    if (cmd.isEmpty())
        return false;
    QByteArray value;
    if (!boundparam::read(cmd, value))
        return false;
    setValue(value.toInt());
    return true;
}

// ------------------------------------------------------------ ArdoFuncComboBox

ArdoFuncComboBox::ArdoFuncComboBox(QWidget *parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this, &ArdoFuncComboBox::onCurrentTextChanged);
    setView(plainListView(QStringLiteral("QListView::item { min-height: 25px; }")));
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
    const bool ok = boundparam::write(cmd, QString::number(v)) == 0;
    boundparam::logWrite(funcCode, QString::number(v), ok);
    if (!ok) {
        const QSignalBlocker block(this);
        setCurrentIndex(lastIndex);
    } else if (cmd == QLatin1String("ENCMODE")) {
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
    if (!boundparam::read(cmd.toLatin1(), value))
        return false;
    bool isInt = false;
    const int v = value.toInt(&isInt);
    const int idx = findData(v, Qt::UserRole);
    if (idx >= 0) {
        const QSignalBlocker block(this);
        setCurrentIndex(idx);
        lastIndex = idx;
    }
    // The encoder mode read here is as current as one written here: the
    // shared state follows it, so the runs' encoder check needs no reconnect.
    if (isInt && cmd == QLatin1String("ENCMODE"))
        emit CommuManage::instance()->signEncmodeChanged(v);
    return true;
}

// ---------------------------------------------------------------- ArdoComboBox

ArdoComboBox::ArdoComboBox(QWidget *parent) : QComboBox(parent) {
    for (const auto &pair : dc()->funcNameList())
        items.append(QStringLiteral("[%1]%2").arg(pair.first, pair.second));
    addItems(items);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    model = new QStringListModel(items, this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterFixedString(QString());
    completer = new QCompleter(proxy, this);
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->popup()->setFixedWidth(300);
    setCompleter(completer);
    connect(lineEdit(), &QLineEdit::textEdited, this, &ArdoComboBox::soltLineEditChanged);
    QListView *list = plainListView(QStringLiteral("QListView::item { min-height: 25px;}"));
    list->setMinimumWidth(300);
    setView(list);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramComboBox.qss"));
}

void ArdoComboBox::soltLineEditChanged(const QString &text) {
    proxy->setFilterFixedString(text);
    completer->complete();
}

// --------------------------------------------------------- ArdoParamComboxDele

ArdoParamComboxDele::ArdoParamComboxDele(QObject *parent) : QStyledItemDelegate(parent) {}

QWidget *ArdoParamComboxDele::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                           const QModelIndex &) const {
    return new ArdoComboBox(parent);
}

void ArdoParamComboxDele::setEditorData(QWidget *editor, const QModelIndex &index) const {
    static_cast<ArdoComboBox *>(editor)->setCurrentText(index.data(Qt::DisplayRole).toString());
}

void ArdoParamComboxDele::setModelData(QWidget *editor, QAbstractItemModel *model,
                                       const QModelIndex &index) const {
    model->setData(index, static_cast<ArdoComboBox *>(editor)->currentText(), Qt::EditRole);
}

void ArdoParamComboxDele::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                               const QModelIndex &) const {
    editor->setGeometry(option.rect);
}

// ------------------------------------------------------------ ArdoPortComboBox

ArdoPortComboBox::ArdoPortComboBox(QWidget *parent) : QComboBox(parent) {
    ports = CommuManage::availablePorts();
    addItems(ports);
    const QString last = dc()->lastPortName();
    if (!last.isEmpty() && ports.contains(last))
        setCurrentIndex(ports.indexOf(last));
    setView(
        plainListView(QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, "
                                     "83);font-family: \"Alibaba PuHuiTi\";font-size: 14px;}")));
}

void ArdoPortComboBox::showPopup() {
    const QStringList now = CommuManage::availablePorts();
    if (now != ports) {
        ports = now;
        clear();
        addItems(ports);
    }
    QComboBox::showPopup();
}

QSize ArdoPortComboBox::sizeHint() const {
    // Qt's own hint measures the item texts without the font's letter
    // spacing: a spaced-out "/dev/pts/0" would be cut to "/dev/pts".
    int text = 0;
    for (int i = 0; i < count(); ++i)
        text = std::max(text, fontMetrics().horizontalAdvance(itemText(i)));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize base = QComboBox::sizeHint();
    return base.expandedTo(
        style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, fontMetrics().height()), this));
}

QSize ArdoPortComboBox::minimumSizeHint() const {
    return QComboBox::minimumSizeHint().expandedTo(QSize(sizeHint().width(), 0));
}

// ------------------------------------------------------------ ArdoBautComboBox

ArdoBautComboBox::ArdoBautComboBox(QWidget *parent) : QComboBox(parent) {
    addItems({"3456000", "3000000", "2304000", "2000000", "1152000", "1000000", "115200", "57600", "28800",
              "14400", "9600", "4800", "2400", "1200"});
    setEditable(true);
    setCurrentIndex(findText(QStringLiteral("115200")));
    QListView *list = plainListView(QStringLiteral(R"(QListView::item {
    min-height: 25px;
    color: rgb(87, 82, 83);
    font-family: "Alibaba PuHuiTi";
    font-size: 14px;
}

/* 关键：缩窄滚动条 */
QScrollBar:vertical {
    width: 8px;
    margin: 0px;
}

QScrollBar::handle:vertical {
    background: #c0c0c0;
    border-radius: 4px;
    min-height: 20px;
}

QScrollBar::add-line:vertical,
QScrollBar::sub-line:vertical {
    height: 0px;   /* 去掉上下按钮 */
}

QScrollBar::add-page:vertical,
QScrollBar::sub-page:vertical {
    background: none;
}
)"));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setView(list);
}

// ------------------------------------------------------------------ WaitDialog

WaitDialog::WaitDialog(QWidget *parent) : QDialog(parent) {
    initArdoResources();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setModal(true);
    auto *movieLab = new QLabel(this);
    movieLab->setObjectName(QStringLiteral("movieLab"));
    movieLab->setFixedSize(128, 128);
    auto *movie = new QMovie(QStringLiteral(":/ardo/icons/loading.gif"), QByteArray(), movieLab);
    movie->setScaledSize(QSize(128, 128));
    movieLab->setMovie(movie);
    movie->start();
    auto *labelText = new QLabel(QStringLiteral("伺服通讯中，请稍后..."), this);
    labelText->setObjectName(QStringLiteral("labelText"));
    auto *grid = new QGridLayout(this);
    grid->setVerticalSpacing(15);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(movieLab, 0, 0, Qt::AlignCenter);
    grid->addWidget(labelText, 1, 0, Qt::AlignCenter);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/waitDialog.qss"));
}
