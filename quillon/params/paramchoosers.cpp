// The choosers and the busy dialog that the forms use beside the bound
// widgets: the parameter choice of the monitor's and the debug tables' cells,
// the serial port and bit-rate lists and the dialog shown while connecting.
#include "paramwidgets.h"

#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "resources.h"

#include <QCompleter>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMovie>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

// ---------------------------------------------------------------- ArdoComboBox

ArdoComboBox::ArdoComboBox(QWidget *parent) : QComboBox(parent) {
    // An entry reads "[first]second": the pair ("P06.00", "Speed") becomes "[P06.00]Speed".
    // ParamMonitor::extractCode relies on these brackets to get the code back.
    for (const auto &pair : DataCenter::instance()->funcNameList())
        items.append(QStringLiteral("[%1]%2").arg(pair.first, pair.second));
    addItems(items);
    // Must come before setCompleter and the lineEdit() connection below, as a combo box has no
    // line edit until it is editable.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The completer gets its own copy of the entries behind a filter proxy, so narrowing the
    // suggestions takes nothing out of the combo box's own list.
    model = new QStringListModel(items, this);
    proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    proxy->setFilterFixedString(QString());
    completer = new QCompleter(proxy, this);
    // The proxy does the filtering and matches anywhere in the text. The completer therefore has
    // to show whatever the proxy lets through; its default prefix matching would drop an entry
    // whose match lies in the middle.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->popup()->setFixedWidth(300);
    setCompleter(completer);
    // textEdited is emitted for the user's typing only, so a text set from code, as in
    // ArdoParamComboxDele::setEditorData, does not open the suggestions.
    connect(lineEdit(), &QLineEdit::textEdited, this, &ArdoComboBox::soltLineEditChanged);
    QListView *list = boundparam::plainListView(QStringLiteral("QListView::item { min-height: 25px;}"));
    list->setMinimumWidth(300);
    setView(list);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/paramComboBox.qss"));
}

void ArdoComboBox::soltLineEditChanged(const QString &text) {
    // The filter is set first so that the popup opens with the new matches: "06" keeps the entries
    // that contain "06" in any place, and an empty text filters nothing out.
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
    // The static cast holds because createEditor makes nothing but an ArdoComboBox. As the box is
    // editable, a text that is not in its list still appears in the line edit.
    static_cast<ArdoComboBox *>(editor)->setCurrentText(index.data(Qt::DisplayRole).toString());
}

void ArdoParamComboxDele::setModelData(QWidget *editor, QAbstractItemModel *model,
                                       const QModelIndex &index) const {
    // The text is committed as typed, listed or not. In the monitor's table this triggers
    // ParamMonitor::onItemChanged, which accepts or refuses it.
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
    const QString last = DataCenter::instance()->lastPortName();
    // The remembered port is selected only while it is present; otherwise the selection stays as
    // addItems left it.
    if (!last.isEmpty() && ports.contains(last))
        setCurrentIndex(ports.indexOf(last));
    setView(
        boundparam::plainListView(QStringLiteral("QListView::item { min-height: 25px; color: rgb(87, 82, "
                                                 "83);font-family: \"Alibaba PuHuiTi\";font-size: 14px;}")));
}

void ArdoPortComboBox::showPopup() {
    const QStringList now = CommuManage::availablePorts();
    // The ports are looked up anew each time the list opens, but it is refilled only when they
    // differ, because clear() drops the current selection. This happens before the base call so
    // that the popup opens with the new entries.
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
    // The style adds the frame and arrow around the measured text. expandedTo takes the larger
    // width and the larger height, so the result is never smaller than Qt's own hint.
    return base.expandedTo(
        style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, fontMetrics().height()), this));
}

QSize ArdoPortComboBox::minimumSizeHint() const {
    // Uses the full hint width as the minimum, so that a layout does not squeeze the port name.
    // The height of 0 leaves Qt's minimum height in force.
    return QComboBox::minimumSizeHint().expandedTo(QSize(sizeHint().width(), 0));
}

// ------------------------------------------------------------ ArdoBautComboBox

ArdoBautComboBox::ArdoBautComboBox(QWidget *parent) : QComboBox(parent) {
    addItems({"3456000", "3000000", "2304000", "2000000", "1152000", "1000000", "115200", "57600", "28800",
              "14400", "9600", "4800", "2400", "1200"});
    // Editable, so that a rate outside the list can be typed.
    setEditable(true);
    // Found by its text, so the preselected rate does not depend on the order of the list above.
    setCurrentIndex(findText(QStringLiteral("115200")));
    QListView *list = boundparam::plainListView(QStringLiteral(R"(QListView::item {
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
    // Comes first because the movie and the style sheet below are loaded from ":/ardo" resource
    // paths.
    initArdoResources();
    // The flag is added to the existing ones, so the window stays a dialog and loses only its
    // frame.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setModal(true);
    auto *movieLab = new QLabel(this);
    movieLab->setObjectName(QStringLiteral("movieLab"));
    movieLab->setFixedSize(128, 128);
    // The label is the movie's parent because setMovie does not take ownership. The empty format
    // leaves it to Qt to detect the image type.
    auto *movie = new QMovie(QStringLiteral(":/ardo/icons/loading.gif"), QByteArray(), movieLab);
    movie->setScaledSize(QSize(128, 128));
    movieLab->setMovie(movie);
    // The frames advance through the event loop, so the animation stands still while the GUI
    // thread is blocked.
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
