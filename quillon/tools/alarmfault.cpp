/*
 * Reads the drive's current faults, warnings and fault history through CommuManage and shows them
 * as trees, with the texts DataCenter holds for the selected code. Each read may run an event
 * loop, so a flag pair per list turns a request made meanwhile into another pass instead of a
 * nested read. A tree is refilled after the last pass, and a click on an item fills the fields
 * beside it. The clear commands read the list again, so the view follows the drive and not an
 * assumption.
 */
#include "alarmfault.h"

#include "alarmdetail.h"
#include "boundparam.h"
#include "commumanage.h"
#include "datacenter.h"
#include "dialogflags.h"
#include "formparts.h"
#include "linetext.h"
#include "logging.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The item's text is what gets looked up as a code, so this text and kReadFailed also serve as
// markers: onTreeItemClicked compares against them to avoid looking them up.
const QString kNone = QStringLiteral("无");
// A list the drive did not give (no answer, or an error): not the same as
// an empty one, which shows kNone.
const QString kReadFailed = QStringLiteral("读取失败");
// onTreeItemClicked repeats these numbers in a style sheet for the information field; change both
// together.
const QColor kWarningColour(234, 93, 35);

// A multi-line reply as its non-empty lines.
QStringList replyLines(const QByteArray &reply) {
    return linetext::fromDrive(reply).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

void addReadFailed(QTreeWidgetItem *root) {
    auto *item = new QTreeWidgetItem(root, {kReadFailed});
    item->setForeground(0, Qt::gray);
}

// Splits at runs of blanks, so a line holding blanks alone gives an empty list. The callers check
// the number of words before they take one.
QStringList words(const QString &line) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return line.trimmed().split(blanks, Qt::SkipEmptyParts);
}

using formparts::noBackground;

QLineEdit *addField(QVBoxLayout *layout, QWidget *parent, const char *labelName, const QString &title,
                    const char *editName) {
    auto *label = new QLabel(title, parent);
    label->setObjectName(QLatin1String(labelName));
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(editName));
    edit->setReadOnly(true);
    layout->addWidget(label);
    layout->addWidget(edit);
    return edit;
}

QPushButton *addButton(QHBoxLayout *layout, QWidget *parent, const char *name, const QString &text) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    layout->addWidget(b);
    return b;
}

QTreeWidget *newTree(QWidget *parent, const char *name) {
    auto *tree = new QTreeWidget(parent);
    tree->setObjectName(QLatin1String(name));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    return tree;
}

// Takes over the pane: adding it to the layout makes it a child of contents, which setWidget in
// turn hands to the area.
QScrollArea *newDetailArea(QWidget *parent, const char *name, AlarmDetail *pane) {
    auto *area = new QScrollArea(parent);
    area->setObjectName(QLatin1String(name));
    area->setWidgetResizable(true);
    auto *contents = new QWidget;
    contents->setObjectName(QLatin1String(name) + QStringLiteral("WidgetContents"));
    auto *layout = new QVBoxLayout(contents);
    layout->addWidget(pane);
    area->setWidget(contents);
    return area;
}

void log(const QString &text) { logging::Logging::instance()->info(text); }

}  // namespace

AlarmFault::AlarmFault(QWidget *parent) : QDialog(parent) {
    // The panes must exist before buildForm, which puts them into the scroll areas. They have no
    // parent until then.
    currentDetail = new AlarmDetail;
    historyDetail = new AlarmDetail;
    buildForm();
    setWindowTitle(QStringLiteral("故障及报警"));
    noHelpButton(this);
    // Both roots stay for the life of the dialog, since the refreshes delete their children alone.
    // onTreeItemClicked recognises a fault by this root's text, so the two strings must stay
    // equal.
    faultRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("故障")});
    warningRoot = new QTreeWidgetItem(treeWidget, {QStringLiteral("警告")});
    tabWidget->setCurrentIndex(0);
    treeWidget->expandAll();
    treeWidget_hist->expandAll();
    connect(treeWidget, &QTreeWidget::itemClicked, this, &AlarmFault::onTreeItemClicked);
    connect(treeWidget_hist, &QTreeWidget::itemClicked, this, &AlarmFault::onHistoryTreeItemClicked);
    for (QWidget *w : {static_cast<QWidget *>(scrollArea), scrollArea->widget(),
                       static_cast<QWidget *>(scrollArea_hist), scrollArea_hist->widget(),
                       static_cast<QWidget *>(treeWidget), static_cast<QWidget *>(treeWidget_hist),
                       static_cast<QWidget *>(currentDetail), static_cast<QWidget *>(historyDetail)})
        noBackground(w);
    for (int i = 0; i < tabWidget->count(); ++i)
        tabWidget->widget(i)->setAutoFillBackground(true);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/alarmFault.qss"));
    // The history field is always red, so it is set once here; the current tab's field changes
    // colour with each code clicked.
    lineE_info_2->setStyleSheet(QStringLiteral("QLineEdit { color: red; }"));
}

AlarmFault::~AlarmFault() = default;

void AlarmFault::buildForm() {
    setObjectName(QStringLiteral("AlarmFault"));
    tabWidget = new QTabWidget(this);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));

    // Tab 0: the current faults and warnings.
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("tab"));
    auto *buttons = new QHBoxLayout;
    addButton(buttons, tab, "btn_config", QStringLiteral("配置"));
    buttons->addStretch(1);
    addButton(buttons, tab, "btn_get", QStringLiteral("获取"));
    addButton(buttons, tab, "btn_clear", QStringLiteral("清除当前"));
    treeWidget = newTree(tab, "treeWidget");
    auto *fields = new QVBoxLayout;
    lineE_info = addField(fields, tab, "label", QStringLiteral("故障信息"), "lineE_info");
    lineE_reason = addField(fields, tab, "label_2", QStringLiteral("产生机理"), "lineE_reason");
    scrollArea = newDetailArea(tab, "scrollArea", currentDetail);
    fields->addWidget(scrollArea, 1);
    auto *body = new QHBoxLayout;
    // The tree gets 3 parts of the width and the fields 10.
    body->addWidget(treeWidget, 3);
    body->addLayout(fields, 10);
    auto *tabLayout = new QVBoxLayout(tab);
    tabLayout->addLayout(buttons);
    tabLayout->addLayout(body, 1);
    tabWidget->addTab(tab, QStringLiteral("当前故障"));

    // Tab 1: the fault history.
    auto *tab2 = new QWidget;
    tab2->setObjectName(QStringLiteral("tab_2"));
    auto *buttons2 = new QHBoxLayout;
    buttons2->addStretch(1);
    addButton(buttons2, tab2, "btn_getHist", QStringLiteral("获取"));
    addButton(buttons2, tab2, "btn_clearHist", QStringLiteral("清除历史"));
    treeWidget_hist = newTree(tab2, "treeWidget_hist");
    auto *fields2 = new QVBoxLayout;
    lineE_info_2 = addField(fields2, tab2, "label_3", QStringLiteral("故障信息"), "lineE_info_2");
    lineE_time = addField(fields2, tab2, "label_5", QStringLiteral("故障时间"), "lineE_time");
    lineE_reason_2 = addField(fields2, tab2, "label_4", QStringLiteral("产生机理"), "lineE_reason_2");
    scrollArea_hist = newDetailArea(tab2, "scrollArea_hist", historyDetail);
    fields2->addWidget(scrollArea_hist, 1);
    auto *body2 = new QHBoxLayout;
    body2->addWidget(treeWidget_hist, 3);
    body2->addLayout(fields2, 10);
    auto *tabLayout2 = new QVBoxLayout(tab2);
    tabLayout2->addLayout(buttons2);
    tabLayout2->addLayout(body2, 1);
    tabWidget->addTab(tab2, QStringLiteral("历史故障"));

    auto *top = new QVBoxLayout(this);
    top->addWidget(tabWidget);
    resize(860, 520);
    // Connects the on_<object name>_<signal> slots, so a renamed button or tab widget loses its
    // slot without a compile error. It must run after all widgets are in place under this dialog.
    // Running it after addTab also means that selecting the first page while building doesn't
    // reach on_tabWidget_currentChanged.
    QMetaObject::connectSlotsByName(this);
}

// Deletes the entries but keeps the top-level items, because faultRoot and warningRoot still point
// to them.
void AlarmFault::clearFaultView() {
    for (int i = 0; i < treeWidget->topLevelItemCount(); ++i)
        qDeleteAll(treeWidget->topLevelItem(i)->takeChildren());
    lineE_info->clear();
    lineE_reason->clear();
    currentDetail->clearDetail();
}

// Empties the view first, so old faults aren't shown while the drive answers. If a read is already
// running, the call below merely asks for another pass, and that read fills the tree.
void AlarmFault::refreshFaults() {
    clearFaultView();
    on_btn_get_clicked();
}

// One child per reply line, named by the line's first word; returns the
// first child added (none for an empty list, which shows "无").
QTreeWidgetItem *AlarmFault::addCodes(QTreeWidgetItem *root, const QStringList &lines, const QColor &colour) {
    if (lines.isEmpty()) {
        new QTreeWidgetItem(root, {kNone});
        return nullptr;
    }
    QTreeWidgetItem *first = nullptr;
    for (const QString &line : lines) {
        const QStringList parts = words(line);
        // A line of blanks survives the split into lines but has no first word. If all lines are
        // like that, the root gets no child and the result is null.
        if (parts.isEmpty())
            continue;
        auto *item = new QTreeWidgetItem(root, {parts.first()});
        item->setForeground(0, colour);
        if (!first)
            first = item;
    }
    return first;
}

void AlarmFault::on_btn_get_clicked() {
    // A refresh asked while the lists are still being read (the fault
    // notice during a click waits in the read's event loop) is done once
    // more after them, not inside them: two reads filling one tree showed a
    // fault twice, or an empty tree.
    if (readingLists) {
        readListsAgain = true;
        return;
    }
    readingLists = true;
    QByteArray faults;
    QByteArray warnings;
    int faultResult = 0;
    int warningResult = 0;
    do {
        // Reset before the reads, so a request arriving during either of them sets it again and
        // causes another pass. Both lists are then read anew, and the results of the last pass are
        // the ones shown.
        readListsAgain = false;
        faults.clear();
        warnings.clear();
        faultResult = CommuManage::instance()->getParamMulit(QByteArrayLiteral("flt"), faults);
        warningResult = CommuManage::instance()->getParamMulit(QByteArrayLiteral("wrn"), warnings);
    } while (readListsAgain);
    readingLists = false;

    // The old entries go only now, after the reads, so a refresh by button keeps them visible
    // while it waits.
    for (int i = 0; i < treeWidget->topLevelItemCount(); ++i)
        qDeleteAll(treeWidget->topLevelItem(i)->takeChildren());
    // The entry to select: the first fault, or the first warning if there is no fault. It stays
    // null when neither list has a code, and then nothing is selected.
    QTreeWidgetItem *shown = nullptr;
    if (faultResult == 0)
        shown = addCodes(faultRoot, replyLines(faults), Qt::red);
    else
        addReadFailed(faultRoot);
    if (warningResult == 0) {
        // This reply is a sentence, not a list: addCodes would take its first word and show "No"
        // as a warning code.
        if (warnings.contains("No Warnings")) {
            new QTreeWidgetItem(warningRoot, {kNone});
        } else {
            QTreeWidgetItem *first = addCodes(warningRoot, replyLines(warnings), kWarningColour);
            if (!shown)
                shown = first;
        }
    } else {
        addReadFailed(warningRoot);
    }
    treeWidget->expandAll();
    if (shown) {
        treeWidget->setCurrentItem(shown);
        shown->setSelected(true);
        // Selecting an item in code doesn't emit itemClicked, so the handler is called directly to
        // fill the fields.
        onTreeItemClicked(shown, 0);
    }
}

void AlarmFault::onTreeItemClicked(QTreeWidgetItem *item, int) {
    // Items with children are headings. A root that has no children yet, as before the first read,
    // gets past this test, which is why the parent is checked for null below.
    if (!item || item->childCount() > 0)
        return;
    if (item->text(0) == kNone || item->text(0) == kReadFailed) {
        lineE_info->setText(item->text(0));
        lineE_reason->clear();
        return;
    }
    const bool fault = item->parent() && item->parent()->text(0) == QStringLiteral("故障");
    QStringList texts;
    // Five texts are needed, in this order: information, mechanism, causes, ways to confirm,
    // handling. An unknown code or a shorter list empties the fields, so the texts of the code
    // shown before don't remain beside this one.
    if (DataCenter::instance()->alarmInfo(item->text(0), texts) && texts.size() >= 5) {
        lineE_info->setText(texts.at(0));
        lineE_info->setStyleSheet(fault ? QStringLiteral("QLineEdit { color: red; }")
                                        : QStringLiteral("QLineEdit { color: rgb(234, 93, 35); }"));
        lineE_reason->setText(texts.at(1));
        currentDetail->setDetail(texts.at(2), texts.at(3), texts.at(4));
    } else {
        lineE_info->clear();
        lineE_reason->clear();
        currentDetail->clearDetail();
    }
}

void AlarmFault::on_btn_getHist_clicked() {
    // As the current lists: a second ask during the read (a click while the
    // drive answers) is done after it, and the list is filled only from a
    // finished read.
    if (readingHistory) {
        readHistoryAgain = true;
        return;
    }
    readingHistory = true;
    QByteArray reply;
    int result = 0;
    do {
        readHistoryAgain = false;
        reply.clear();
        result = CommuManage::instance()->getParamMulit(QByteArrayLiteral("flthist"), reply);
    } while (readHistoryAgain);
    readingHistory = false;
    // This tree has no fixed roots, so it can be cleared whole; its entries are top-level items.
    treeWidget_hist->clear();
    if (result != 0) {
        // Silence is no empty history.
        auto *item = new QTreeWidgetItem(treeWidget_hist, {kReadFailed});
        item->setForeground(0, Qt::gray);
        log(QStringLiteral("获取故障历史失败"));
        return;
    }
    log(QStringLiteral("获取故障历史成功"));
    // Entries are numbered by their reply line, so a skipped line leaves a gap.
    const QStringList lines = replyLines(reply);
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList parts = words(lines.at(i));
        // An entry is exactly two words, the time and then the code. If the third line is "T
        // 7004", the item reads "3.7004" and keeps "T" as its user data for the time field. Lines
        // with another number of words are skipped.
        if (parts.size() != 2)
            continue;
        auto *item =
            new QTreeWidgetItem(treeWidget_hist, {QStringLiteral("%1.%2").arg(i + 1).arg(parts.at(1))});
        item->setData(0, Qt::UserRole, parts.at(0));
    }
}

void AlarmFault::onHistoryTreeItemClicked(QTreeWidgetItem *item, int) {
    if (!item || item->childCount() > 0)
        return;
    // Takes the code back out of the item's text: "3.7004" gives "7004". The read-failed entry has
    // no dot, so it gives an empty code and the click is ignored. The numbering format in
    // on_btn_getHist_clicked and this split must change together, and a code must not contain a
    // dot itself.
    const QString code = item->text(0).section(QLatin1Char('.'), 1, 1);
    if (code.isEmpty())
        return;
    lineE_time->setText(item->data(0, Qt::UserRole).toString());
    QStringList texts;
    if (DataCenter::instance()->alarmInfo(code, texts) && texts.size() >= 5) {
        lineE_info_2->setText(texts.at(0));
        lineE_reason_2->setText(texts.at(1));
        historyDetail->setDetail(texts.at(2), texts.at(3), texts.at(4));
    } else {
        lineE_info_2->clear();
        lineE_reason_2->clear();
        historyDetail->clearDetail();
    }
}

void AlarmFault::on_btn_clearHist_clicked() {
    // The guard is a setting; it never goes into the studio's own log lines,
    // and goes to the drive only as the ASCII it must be.
    const QString guard = DataCenter::instance()->faultHistGuard();
    // The whole command line is checked, not just the guard. The check comes before toLatin1,
    // which would replace characters it can't represent and so send a different guard.
    if (!linetext::problem(guard, QStringLiteral("flthist ") + guard).isEmpty()) {
        log(QStringLiteral("清除故障历史失败：清除口令设置含非ASCII字符，未发送"));
        return;
    }
    const QByteArray cmd = QByteArrayLiteral("flthist ") + guard.toLatin1();
    const int result = CommuManage::instance()->sendServoCommand(cmd);
    if (result != 0) {
        log(QStringLiteral("清除故障历史失败"));
        // Unanswered, the drive may have cleared it: show what it holds now.
        if (boundparam::unanswered(result))
            on_btn_getHist_clicked();
        return;
    }
    log(QStringLiteral("清除故障历史成功"));
    treeWidget_hist->clear();
    lineE_info_2->clear();
    lineE_time->clear();
    lineE_reason_2->clear();
    historyDetail->clearDetail();
    // The tree is filled from a new read, not left empty on the strength of the command's result,
    // so whatever the drive still holds appears again.
    on_btn_getHist_clicked();
}

void AlarmFault::on_btn_clear_clicked() {
    const int result = CommuManage::instance()->sendServoCommand(QByteArrayLiteral("CLEARFAULTS"));
    if (result != 0) {
        log(QStringLiteral("清除故障失败"));
        // Unanswered, the drive may have cleared them: show what it reports now.
        if (boundparam::unanswered(result))
            on_btn_get_clicked();
        return;
    }
    log(QStringLiteral("下发清除故障"));
    // Faults the drive still reports after the command come back into the tree with this read.
    on_btn_get_clicked();
}

void AlarmFault::on_btn_config_clicked() {
    // The message box blocks, so the log line below is written once the user has closed it.
    if (CommuManage::instance()->configParams() != 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("执行配置失败"),
                                 QMessageBox::Ok);
        log(QStringLiteral("执行配置失败"));
        return;
    }
    log(QStringLiteral("执行配置成功"));
}

void AlarmFault::on_tabWidget_currentChanged(int index) {
    // The history is read on the first visit to its tab; later visits keep the tree, and
    // btn_getHist reads it again.
    if (index != 1 || histLoaded)
        return;
    on_btn_getHist_clicked();
    // Set after the read, whatever its result. Leaving the tab and returning during that read
    // calls the slot again, which readingHistory turns into another pass.
    histLoaded = true;
}
