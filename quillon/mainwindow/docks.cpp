/*
 * Builds the three docks around the main window's pages and keeps them up to date. The project
 * tree stores a page number in each item and turns a click into signItemClicked, which the main
 * window answers by switching pages. The status dock shows the drive's values and repaints an icon
 * only when its state differs from the last one seen. The information dock lists log records: a
 * filter button refills the table from the stored records, and new log lines are appended as they
 * arrive.
 */
#include "docks.h"

#include "boundparam.h"
#include "linetext.h"
#include "logging.h"
#include "resources.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// ----------------------------------------------------------------- ProjectDock

ProjectDock::ProjectDock(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    // Comes before the first use of a :/ardo/ path; the tree's icons and the style sheet below are
    // both loaded from there.
    initArdoResources();
    setObjectName(QStringLiteral("projectDock"));
    // Must run before the layout is filled, because it creates treeWidget. The tree has no parent
    // at first; adding it to the layout of content gives it one, and with it an owner.
    buildTree();
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("widgetProject"));
    auto *h = new QHBoxLayout(content);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(treeWidget);
    setWidget(content);
    // An item view paints its rows on the viewport, a widget of its own, so both need the
    // attribute for the background to show through.
    treeWidget->setAttribute(Qt::WA_TranslucentBackground);
    treeWidget->viewport()->setAttribute(Qt::WA_TranslucentBackground);
    treeWidget->setAutoFillBackground(false);
    connect(treeWidget, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item) { onItemClicked(item); });
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/projectDock.qss"));
}

// Creates two headings with their page items below them. Each item carries its page number under
// Qt::UserRole, and onItemClicked() reads it back, so the order or the text of the items can
// change without touching the click handling.
void ProjectDock::buildTree() {
    treeWidget = new QTreeWidget;
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setHeaderHidden(true);
    auto item = [](QTreeWidgetItem *parentItem, QTreeWidget *tree, const QString &text, int page,
                   const QString &icon) {
        // With a parent item the new entry goes below it and tree is not used; without one it
        // becomes a top-level entry of tree.
        auto *it = parentItem ? new QTreeWidgetItem(parentItem, {text}) : new QTreeWidgetItem(tree, {text});
        it->setData(0, Qt::UserRole, page);
        it->setIcon(0, QIcon(icon));
        return it;
    };
    // The page number -1 marks a heading, which onItemClicked() ignores.
    QTreeWidgetItem *func =
        item(nullptr, treeWidget, QStringLiteral("功能"), -1, QStringLiteral(":/ardo/icons/func.png"));
    item(func, nullptr, QStringLiteral("参数配置"), paramSetting,
         QStringLiteral(":/ardo/icons/paramsettiong.png"));
    item(func, nullptr, QStringLiteral("调试诊断"), debugDiag, QStringLiteral(":/ardo/icons/debug.png"));
    otherItem =
        item(func, nullptr, QStringLiteral("其他"), appGuide, QStringLiteral(":/ardo/icons/appguild.png"));
    QTreeWidgetItem *app =
        item(nullptr, treeWidget, QStringLiteral("应用"), -1, QStringLiteral(":/ardo/icons/application.png"));
    item(app, nullptr, QStringLiteral("总线配置"), busSetting, QStringLiteral(":/ardo/icons/busSetting.png"));
    appPosItem =
        item(app, nullptr, QStringLiteral("程序位置"), appPos, QStringLiteral(":/ardo/icons/appPosProj.png"));
    treeWidget->expandAll();
    // Starts hidden; setOtherVisible() shows it when the main window switches to the developer
    // level.
    otherItem->setHidden(true);
}

// Reads the page number stored by buildTree(). A click on 调试诊断 yields 1 and emits debugDiag; a
// click on the heading 功能 yields -1 and emits nothing.
void ProjectDock::onItemClicked(QTreeWidgetItem *item) {
    const int page = item->data(0, Qt::UserRole).toInt();
    if (page != -1)
        emit signItemClicked(static_cast<OptionType>(page));
}

// Opens a page from code as if its tree item had been clicked. Only appPos is served; other values
// are ignored.
void ProjectDock::selectOption(int option) {
    if (option != appPos)
        return;
    // setCurrentItem() moves the highlight but does not emit itemClicked. The signal is therefore
    // emitted by hand, which leads through onItemClicked() to signItemClicked like a real click.
    treeWidget->setCurrentItem(appPosItem);
    emit treeWidget->itemClicked(appPosItem, 0);
}

void ProjectDock::setOtherVisible(bool visible) { otherItem->setHidden(!visible); }

// ------------------------------------------------------------------ StatusDock

StatusDock::StatusDock(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    initArdoResources();
    setObjectName(QStringLiteral("statusDock"));
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("statusWidget"));
    content->setAutoFillBackground(true);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(4, 7, 4, 0);

    auto *row1 = new QHBoxLayout;
    row1->setContentsMargins(0, 0, 0, 0);
    onlineLabel = new QLabel(QStringLiteral("离线"), content);
    onlineLabel->setObjectName(QStringLiteral("onlineLabel"));
    row1->addWidget(onlineLabel);
    // Adds a button with its text below the icon. No icon is set here: the setOnline(false) at the
    // end of the constructor supplies the first ones.
    auto button = [content, row1](const QString &text) {
        auto *b = new QToolButton(content);
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setIconSize(QSize(24, 24));
        row1->addWidget(b);
        return b;
    };
    runButton = button(QStringLiteral("运行"));
    warnButton = button(QStringLiteral("报警"));
    faultButton = button(QStringLiteral("故障"));
    v->addLayout(row1);

    // Adds a row of label and read-only field and returns the field, so that updateStatus() can
    // write to it.
    auto valueRow = [content, v](const QString &label, const QString &name) {
        auto *row = new QHBoxLayout;
        auto *edit = new QLineEdit(content);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        row->addWidget(new QLabel(label, content));
        row->addWidget(edit);
        v->addLayout(row);
        return edit;
    };
    posEdit = valueRow(QStringLiteral("位置"), QStringLiteral("posEdit"));
    velEdit = valueRow(QStringLiteral("速度"), QStringLiteral("velEdit"));
    curEdit = valueRow(QStringLiteral("电流"), QStringLiteral("curEdit"));
    modeEdit = valueRow(QStringLiteral("模式"), QStringLiteral("modeEdit"));
    v->addStretch();
    setWidget(content);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/statusDock.qss"));
    // Needs the label and the three buttons, so it comes after they are built. It gives the dock
    // its offline look, which the zeros stored next correspond to.
    setOnline(false);
    lastState = lastFault = lastWarning = 0;
}

// Going offline puts the normal icon on the three buttons but leaves the remembered states alone;
// going online resets those states and leaves the icons alone.
void StatusDock::setOnline(bool online) {
    if (online) {
        onlineLabel->setText(QStringLiteral("在线"));
        onlineLabel->setStyleSheet(QStringLiteral("color: rgb(85,255,0);"));
        // Zero matches the normal icons set while offline. Without the reset, a fault of 1
        // remembered from the last connection would equal a fault of 1 in the new one, and the
        // button would keep its normal icon.
        lastState = lastFault = lastWarning = 0;
        return;
    }
    onlineLabel->setText(QStringLiteral("离线"));
    onlineLabel->setStyleSheet(QStringLiteral("color: red;"));
    const QIcon normal(QStringLiteral(":/ardo/icons/normalStatus.png"));
    for (QToolButton *b : {runButton, warnButton, faultButton})
        b->setIcon(normal);
}

void StatusDock::updateStatus(FeedBkData s) {
    // The drive's texts as every display of the studio shows them.
    posEdit->setText(linetext::fromDrive(s.pos));
    velEdit->setText(linetext::fromDrive(s.vel));
    curEdit->setText(linetext::fromDrive(s.cur));
    modeEdit->setText(linetext::fromDrive(s.opMode));
    const QString normal = QStringLiteral(":/ardo/icons/normalStatus.png");
    // State 2 changes neither the icon nor lastState. In the sequence 1, 2, 1 the run icon is set
    // once and stays; in 1, 2, 0 the normal icon returns at the 0. Apart from 2, a nonzero state
    // shows the run icon.
    if (s.driveState != 2 && s.driveState != lastState) {
        runButton->setIcon(QIcon(s.driveState ? QStringLiteral(":/ardo/icons/runStatus.png") : normal));
        lastState = s.driveState;
    }
    // Setting the icon only on a change spares the button a repaint on each status message that
    // repeats the same value.
    if (s.fault != lastFault) {
        faultButton->setIcon(QIcon(s.fault ? QStringLiteral(":/ardo/icons/faultStatus.png") : normal));
        lastFault = s.fault;
    }
    if (s.warning != lastWarning) {
        warnButton->setIcon(QIcon(s.warning ? QStringLiteral(":/ardo/icons/warnStatus.png") : normal));
        lastWarning = s.warning;
    }
}

// -------------------------------------------------------------------- InfoDock

InfoDock::InfoDock(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    initArdoResources();
    setObjectName(QStringLiteral("infoDock"));
    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainWidget"));
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(5, 0, 5, 0);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    auto *clear = new QPushButton(QStringLiteral("清除"), content);
    buttons->addWidget(clear);
    filterGroup = new QButtonGroup(this);
    filterGroup->setExclusive(true);
    // Button ids run from 1 to 4 in the order of the texts; the filter table in the idClicked
    // handler is indexed by them.
    int id = 1;
    for (const QString &text :
         {QStringLiteral("全部"), QStringLiteral("故障"), QStringLiteral("警告"), QStringLiteral("信息")}) {
        auto *b = new QPushButton(text, content);
        b->setCheckable(true);
        filterGroup->addButton(b, id++);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    v->addLayout(buttons);

    tableWidget = new QTableWidget(0, 5, content);
    tableWidget->setObjectName(QStringLiteral("infoTable"));
    tableWidget->setAttribute(Qt::WA_TranslucentBackground);
    tableWidget->setAutoFillBackground(false);
    tableWidget->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("时间"),
                                            QStringLiteral("名称"), QStringLiteral("描述"),
                                            QStringLiteral("等级")});
    QHeaderView *header = tableWidget->horizontalHeader();
    header->setSectionsMovable(false);
    // The number and level columns keep 80 pixels each, while the three between them share the
    // remaining width.
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->setSectionResizeMode(4, QHeaderView::Fixed);
    header->resizeSection(0, 80);
    header->resizeSection(4, 80);
    for (int c = 1; c <= 3; ++c)
        header->setSectionResizeMode(c, QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tableWidget->verticalHeader()->setVisible(false);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->addWidget(tableWidget);
    setWidget(content);

    // The stored records are cleared along with the table; otherwise the next filter click would
    // bring the old lines back through refill().
    connect(clear, &QPushButton::clicked, this, [this] {
        tableWidget->clearContents();
        tableWidget->setRowCount(0);
        logging::Logging::clearRecords();
    });
    connect(filterGroup, &QButtonGroup::idClicked, this, [this](int which) {
        // Maps a button id to the level to show, where 3 stands for every level. Button 2, 故障,
        // gives filters[2] = 2, the level addRow() labels 故障; button 4, 信息, gives 0. Entry 0 only
        // fills the place before the first id.
        static const int filters[] = {3, 3, 2, 1, 0};
        filter = filters[which];
        refill();
    });
    // Comes after the connect above, so that the click checks 全部 and also runs the handler, which
    // fills the table with what was logged before the dock existed.
    filterGroup->button(1)->click();
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/infoDock.qss"));
    connect(logging::Logging::instance(), &logging::Logging::sigLogRefresh, this, &InfoDock::addRow);
}

// Rebuilds the table from the stored records under the current filter. addRow() does the
// filtering, so the row numbers start at 1 again for the lines that pass.
void InfoDock::refill() {
    tableWidget->clearContents();
    tableWidget->setRowCount(0);
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        addRow(r.msg(), r.time(), r.level());
}

// Appends one log line if it passes the filter. It serves both refill() and the live log signal,
// so the two cannot differ in what they show.
void InfoDock::addRow(const QString &msg, const QString &time, int level) {
    if (filter != 3 && filter != level)
        return;
    const int row = tableWidget->rowCount();
    tableWidget->insertRow(row);
    static const QStringList levels = {QStringLiteral("信息"), QStringLiteral("警告"),
                                       QStringLiteral("故障")};
    // The message fills both the name and the description column. A level outside 0 to 2 gets an
    // empty label instead of an index beyond the list; it is listed only under filter 3.
    const QStringList cells = {QString::number(row + 1), time, msg, msg,
                               level >= 0 && level < 3 ? levels.at(level) : QString()};
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells.at(c));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // Adds the full text as a tooltip from 21 characters on, since the column may cut it off.
        if ((c == 2 || c == 3) && msg.size() > 20)
            item->setToolTip(msg);
        // The table takes ownership of the item here, so clearContents() deletes it later.
        tableWidget->setItem(row, c, item);
    }
    tableWidget->scrollToBottom();
}
