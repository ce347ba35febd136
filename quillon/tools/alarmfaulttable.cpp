/*
 * Loads the rows of two workbook sheets through DataCenter, builds a tree with one root per sheet
 * and shows it through a filtering proxy. The rows stay in faultRows and alarmRows after the tree
 * is built, because a click searches them again. A clicked leaf gives its sheet by SheetRole and
 * its code by its text; the matching rows then fill the two line edits and the AlarmDetail pane.
 * Typing filters by literal text, the search button by regular expression.
 */
#include "alarmfaulttable.h"

#include "alarmdetail.h"
#include "boundparam.h"
#include "datacenter.h"
#include "dialogflags.h"
#include "formparts.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExp>
#include <QScrollArea>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Both names serve three uses: the key for DataCenter's rows, the text of the root, and the
// SheetRole value that a click compares.
const QString kFaultSheet = QStringLiteral("故障");
const QString kAlarmSheet = QStringLiteral("报警");

QStandardItem *newItem(const QString &text) {
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

using formparts::noBackground;

// Keeps the order in which the texts first appear in the sheet, which a QSet would lose.
void appendOnce(QStringList &list, const QString &value) {
    if (!list.contains(value))
        list << value;
}

}  // namespace

AlarmFaultTable::AlarmFaultTable(QWidget *parent) : QDialog(parent) {
    buildForm();
    setWindowTitle(QStringLiteral("故障及报警总表"));
    noHelpButton(this);

    sheetModel = new QStandardItemModel(this);
    filterModel = new QSortFilterProxyModel(this);
    filterModel->setSourceModel(sheetModel);
    filterModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A row stays visible when one of its descendants matches. Without this, a search for a code
    // would hide the group above it, and the code with it.
    filterModel->setRecursiveFilteringEnabled(true);
    treeView->setModel(filterModel);

    buildSheetTree(kFaultSheet, faultRows);
    buildSheetTree(kAlarmSheet, alarmRows);
    treeView->expandAll();

    for (QWidget *w : {static_cast<QWidget *>(treeView), static_cast<QWidget *>(scrollArea),
                       scrollArea->widget(), static_cast<QWidget *>(detailPane)})
        noBackground(w);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/alarmFaultTable.qss"));

    connect(treeView, &QTreeView::clicked, this, &AlarmFaultTable::onTreeItemClicked);
    // Rows that come back after a filter change are collapsed, so the tree is expanded again after
    // each one.
    connect(lineE_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        filterModel->setFilterFixedString(text);
        treeView->expandAll();
    });
}

AlarmFaultTable::~AlarmFaultTable() = default;

void AlarmFaultTable::buildForm() {
    setObjectName(QStringLiteral("AlarmFaultTable"));
    lineE_search = new QLineEdit(this);
    lineE_search->setObjectName(QStringLiteral("lineE_search"));
    auto *search = new QPushButton(QStringLiteral("查找"), this);
    search->setObjectName(QStringLiteral("btn_search"));
    treeView = new QTreeView(this);
    treeView->setObjectName(QStringLiteral("treeView"));
    treeView->setHeaderHidden(true);

    auto *left = new QVBoxLayout;
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(lineE_search);
    searchRow->addWidget(search);
    left->addLayout(searchRow);
    left->addWidget(treeView);

    auto *widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    auto *right = new QVBoxLayout(widget);
    right->setContentsMargins(20, right->contentsMargins().top(), 20, right->contentsMargins().bottom());
    auto *label = new QLabel(QStringLiteral("故障信息"), widget);
    label->setObjectName(QStringLiteral("label"));
    lineE_faultInfo = new QLineEdit(widget);
    lineE_faultInfo->setObjectName(QStringLiteral("lineE_faultInfo"));
    lineE_faultInfo->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    auto *label2 = new QLabel(QStringLiteral("产生机理"), widget);
    label2->setObjectName(QStringLiteral("label_2"));
    lineE_reason = new QLineEdit(widget);
    lineE_reason->setObjectName(QStringLiteral("lineE_reason"));
    scrollArea = new QScrollArea(widget);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    // Created without a parent, like detailPane below: setWidget and addWidget give them one, so
    // they are deleted with the dialog.
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollArea->setWidget(contents);
    detailPane = new AlarmDetail;
    auto *paneLayout = new QVBoxLayout(contents);
    paneLayout->addWidget(detailPane);
    right->addWidget(label);
    right->addWidget(lineE_faultInfo);
    right->addWidget(label2);
    right->addWidget(lineE_reason);
    right->addWidget(scrollArea, 1);

    auto *top = new QHBoxLayout(this);
    top->addLayout(left, 2);
    top->addWidget(widget, 3);
    resize(900, 560);
    // Must follow the naming of the widgets, since it pairs them with slots by object name. This
    // is what ties btn_search to on_btn_search_clicked.
    QMetaObject::connectSlotsByName(this);
}

// One root per sheet; codes sharing a group label are listed once under it,
// rows without a group label sit directly under the root.
void AlarmFaultTable::buildSheetTree(const QString &sheet, QList<QStringList> &rows) {
    // A sheet that cannot be read gets no root; the other one is still listed.
    if (!DataCenter::instance()->sheetRows(sheet, rows))
        return;
    QStandardItem *root = newItem(sheet);
    QHash<QString, QStandardItem *> groups;
    QSet<QString> listed;
    for (const QStringList &row : rows) {
        // The tree needs columns 0 to 2: group, code and name.
        if (row.size() < 3)
            continue;
        const QString group = row.at(0);
        const QString code = row.at(1);
        QStandardItem *leaf = nullptr;
        // An empty group label is never put into the hash, so such rows fall through to the last
        // branch. Rows (A, 10), (A, 10), (A, 11) open group A with 10, skip the repeat and add 11.
        if (QStandardItem *g = groups.value(group)) {
            if (listed.contains(code))
                continue;
            leaf = newItem(code + QStringLiteral(" - ") + row.at(2));
            g->appendRow(leaf);
            listed.insert(code);
        } else if (!group.isEmpty()) {
            g = newItem(group);
            root->appendRow(g);
            groups.insert(group, g);
            leaf = newItem(code + QStringLiteral(" - ") + row.at(2));
            g->appendRow(leaf);
            listed.insert(code);
        } else {
            leaf = newItem(code + QStringLiteral(" - ") + row.at(2));
            root->appendRow(leaf);
        }
        // Set on leaves alone; groups and roots carry no sheet name.
        leaf->setData(sheet, SheetRole);
    }
    sheetModel->appendRow(root);
}

void AlarmFaultTable::onTreeItemClicked(const QModelIndex &index) {
    if (!index.isValid())
        return;
    // The view hands out proxy indexes, which the source model would not recognise, hence the
    // mapping.
    QStandardItem *item = sheetModel->itemFromIndex(filterModel->mapToSource(index));
    if (!item || item->hasChildren())
        return;
    // A root without rows has no children either, but its missing role gives an empty string and
    // ends here.
    const QString sheet = item->data(SheetRole).toString();
    if (sheet != kFaultSheet && sheet != kAlarmSheet)
        return;
    const QList<QStringList> &rows = sheet == kAlarmSheet ? alarmRows : faultRows;
    lineE_faultInfo->setText(item->text());
    // Undoes the "code - name" text of the leaf: "E12 - Overheat" gives "E12". This relies on
    // codes that contain no space.
    const QString code = item->text().section(QLatin1Char(' '), 0, 0);

    // A code spans one row per cause; each distinct text is shown once. Cells
    // missing from a short row count as empty texts.
    QString mechanism;
    QStringList causes, ways, handling;
    for (const QStringList &row : rows) {
        if (row.value(1) != code)
            continue;
        // The first non-empty mechanism among the code's rows wins; later ones are ignored.
        if (mechanism.isEmpty())
            mechanism = row.value(4);
        appendOnce(causes, row.value(5));
        appendOnce(ways, row.value(6));
        appendOnce(handling, row.value(7));
    }
    lineE_reason->setText(mechanism);
    // Causes a, b, a over three rows arrive as "a\rb".
    detailPane->setDetail(causes.join(QLatin1Char('\r')), ways.join(QLatin1Char('\r')),
                          handling.join(QLatin1Char('\r')));
}

void AlarmFaultTable::on_btn_search_clicked() {
    // The text is taken as a pattern, so "1.3" also finds "123"; an invalid pattern matches
    // nothing. The next edit of the field returns to literal matching.
    filterModel->setFilterRegExp(QRegExp(lineE_search->text(), Qt::CaseInsensitive, QRegExp::RegExp));
    treeView->expandAll();
}
