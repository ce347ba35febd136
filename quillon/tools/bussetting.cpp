/*
 * Shows a drive's bus parameters together with the objects of one PDO number, and keeps the values
 * current while the page is visible. A full refresh reads the bound fields and the mode, then asks
 * for the PDO mapping, whose parser fills the count and key tables. From these the first PDO
 * number in use is read, and its objects are put into tree rows that were created in advance. A
 * timer then re-reads just those rows, the state box and the mode. The passes share the tables,
 * currentPdo and passRunning, so only one may run at a time.
 */
#include "bussetting.h"

#include "boundparam.h"
#include "commumanage.h"
#include "formparts.h"
#include "globalinstance.h"
#include "linetext.h"
#include "logging.h"
#include "paramwidgets.h"

#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The page number that currentPage must report for a delayed activation to go ahead.
constexpr int kBusPage = 4;
constexpr int kPdos = 4;
// Limits both the table rows and the tree rows per direction, so a slot number that fits the
// tables also has a row to be shown in.
constexpr int kSlots = 12;

// Splits a key into its two parts for display. Key 0x607A00 gives index 607A and sub-index 00,
// padded to four and two digits; toUpper also raises the x of the prefixes, so the text is
// "0X607A:0X00".
QString addressText(int key) {
    return QStringLiteral("0x%1:0x%2")
        .arg(key >> 8, 4, 16, QLatin1Char('0'))
        .arg(key & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// Builds the read request for a key, in hex without padding: 0x606400 becomes "ecsendsdo h6064 0".
QByteArray sdoRead(int key) {
    return QStringLiteral("ecsendsdo h%1 %2").arg(key >> 8, 0, 16).arg(key & 0xFF, 0, 16).toLatin1();
}

// Marks a pass as running for its scope.
class PassGuard {
public:
    // Sets the flag without looking at its old value, and the destructor clears it rather than
    // restoring it. Guards on one flag must not be nested, and the caller tests the flag first.
    explicit PassGuard(bool &flag) : flag_(flag) { flag_ = true; }
    ~PassGuard() { flag_ = false; }
    // A copy would clear the flag when it is destroyed, while the first guard is still in its
    // pass.
    PassGuard(const PassGuard &) = delete;
    PassGuard &operator=(const PassGuard &) = delete;

private:
    bool &flag_;
};

using formparts::named;

}  // namespace

// The object tables are indexed by slot first and PDO second, 12 by 4, and are sized here once so
// that the parser can assign to them directly.
BusSetting::BusSetting(QWidget *parent)
    : QWidget(parent),
      rxObjectCount(kPdos, 0),
      txObjectCount(kPdos, 0),
      rxObjects(kSlots, QVector<PdoObjectData>(kPdos)),
      txObjects(kSlots, QVector<PdoObjectData>(kPdos)) {
    // Comes first because the widget pointers have no initial value and the tree, the edits and
    // the combo boxes are used below.
    buildForm();

    const struct {
        int index;
        const char *name;
        const char *unit;
    } names[] = {
        {0x6040, "控制字", ""},
        {0x607A, "目标位置", "count"},
        {0x6060, "控制模式", ""},
        {0x60FF, "目标速度", "rpm"},
        {0x6071, "电流指令", "A"},
        {0x60B8, "探针控制字", ""},
        {0x6081, "位置轮廓速度", "rpm"},
        {0x6083, "加速度", "rpm/s"},
        {0x6084, "减速度", "rpm/s"},
        {0x6041, "状态字", ""},
        {0x603F, "故障码", ""},
        {0x6061, "控制模式反馈", ""},
        {0x6064, "位置反馈", "count"},
        {0x606C, "速度反馈", "rpm"},
        {0x6077, "Q轴电流", "A"},
        {0x60F4, "位置误差", "count"},
        {0x60FD, "数字量输入", ""},
        {0x60B9, "探针状态字", ""},
        {0x60BA, "探针1上升沿捕获位置", "count"},
        {0x60BB, "探针1下降沿捕获位置", "count"},
        {0x3800, "用户-数字输出", ""},
        {0x4201, "用户-错误码/数字输入/温度", ""},
    };
    // The names are stored under sub-index 0, for example 0x6040 under key 0x604000. An object
    // with another sub-index finds no entry and is shown without name and unit.
    for (const auto &n : names)
        objectNameTable.insert(n.index << 8, {QString::fromUtf8(n.name), QString::fromUtf8(n.unit)});

    // Creates a root with twelve hidden rows. Refreshes only fill, show and hide these rows, so
    // the pointers in txItems and rxItems stay valid for as long as the tree keeps them.
    auto makeRoot = [this](const QString &text, QList<QTreeWidgetItem *> &items) {
        auto *root = new QTreeWidgetItem(treeWidget, {text});
        // The roots carry -1 where the rows carry an object key.
        root->setData(0, Qt::UserRole, -1);
        for (int i = 0; i < kSlots; ++i) {
            auto *child = new QTreeWidgetItem(root);
            child->setHidden(true);
            items << child;
        }
        return root;
    };
    txRootItem = makeRoot(QStringLiteral("发送PDO"), txItems);
    rxRootItem = makeRoot(QStringLiteral("接收PDO"), rxItems);

    const QList<QPair<const char *, const char *>> edits = {{"lineEdit_1", "FBITPRD"},
                                                            {"lineEdit_2", "FBGDS"},
                                                            {"lineEdit_3", "FBGMS"},
                                                            {"lineEdit_4", "PDEN"},
                                                            {"lineEdit_5", "PNUM"}};
    for (const auto &e : edits) {
        // The lookup relies on the object names given in buildForm and the result is used without
        // a test, so a renamed edit must be renamed in this list too.
        auto *edit = findChild<ArdoLineEdit *>(QLatin1String(e.first));
        edit->setProperty("cmd", QByteArray(e.second));
        boundEdits << edit;
    }
    comboBox_1->setCmd(QStringLiteral("FBITIDX"));
    comboBox_2->setCmd(QStringLiteral("ECML"));
    comboBox_3->setCmd(QStringLiteral("ECREADCOMMSTATE"));
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/busSetting.qss"));
}

BusSetting::~BusSetting() = default;

void BusSetting::buildForm() {
    setObjectName(QStringLiteral("BusSetting"));
    setWindowTitle(QStringLiteral("Form"));
    auto *config = new QGroupBox(QStringLiteral("配置参数"), this);
    config->setObjectName(QStringLiteral("groupBox"));

    auto group = [config](const char *name, const QString &title) {
        auto *g = new QGroupBox(title, config);
        g->setObjectName(QLatin1String(name));
        return g;
    };
    // The row number is read before anything is added, so each call lands below the rows already
    // there and the order of the calls is the order on screen.
    auto row = [](QGridLayout *grid, QWidget *parent, const QString &label, QWidget *field) {
        const int r = grid->rowCount();
        grid->addWidget(new QLabel(label, parent), r, 0);
        grid->addWidget(field, r, 1);
    };

    QGroupBox *comm = group("groupBox_3", QStringLiteral("通讯参数"));
    auto *commGrid = new QGridLayout(comm);
    comboBox_1 = named<ArdoFuncComboBox>(comm, "comboBox_1");
    row(commGrid, comm, QStringLiteral("指令周期计算指数"), comboBox_1);
    row(commGrid, comm, QStringLiteral("指令周期"), named<ArdoLineEdit>(comm, "lineEdit_1"));
    comboBox_2 = named<ArdoFuncComboBox>(comm, "comboBox_2");
    row(commGrid, comm, QStringLiteral("总线ML运行模式"), comboBox_2);

    QGroupBox *gear = group("groupBox_4", QStringLiteral("齿轮比"));
    auto *gearGrid = new QGridLayout(gear);
    row(gearGrid, gear, QStringLiteral("通信电子齿轮分母"), named<ArdoLineEdit>(gear, "lineEdit_2"));
    row(gearGrid, gear, QStringLiteral("通信电子齿轮分子"), named<ArdoLineEdit>(gear, "lineEdit_3"));
    row(gearGrid, gear, QStringLiteral("机械齿轮比分母"), named<ArdoLineEdit>(gear, "lineEdit_4"));
    row(gearGrid, gear, QStringLiteral("机械齿轮比分子"), named<ArdoLineEdit>(gear, "lineEdit_5"));

    QGroupBox *watch = group("groupBox_5", QStringLiteral("监控参数"));
    auto *watchGrid = new QGridLayout(watch);
    comboBox_3 = named<ArdoFuncComboBox>(watch, "comboBox_3");
    row(watchGrid, watch, QStringLiteral("EtherCAT状态机"), comboBox_3);
    lineEdit_6 = named<QLineEdit>(watch, "lineEdit_6");
    lineEdit_6->setReadOnly(true);
    lineEdit_6->setPlaceholderText(QStringLiteral("未知"));
    row(watchGrid, watch, QStringLiteral("0x6060控制模式"), lineEdit_6);

    auto *configLayout = new QHBoxLayout(config);
    configLayout->addWidget(comm);
    configLayout->addWidget(gear);
    configLayout->addWidget(watch);

    auto *pdo = new QGroupBox(QStringLiteral("过程数据对象"), this);
    pdo->setObjectName(QStringLiteral("groupBox_2"));
    pushButton = named<QPushButton>(pdo, "pushButton");
    pushButton->setText(QStringLiteral("刷新"));
    treeWidget = named<QTreeWidget>(pdo, "treeWidget");
    treeWidget->setColumnCount(4);
    treeWidget->setHeaderLabels(
        {QStringLiteral("项目"), QStringLiteral("地址"), QStringLiteral("参数名"), QStringLiteral("数值")});
    auto *pdoLayout = new QVBoxLayout(pdo);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(pushButton);
    buttons->addStretch(1);
    pdoLayout->addLayout(buttons);
    pdoLayout->addWidget(treeWidget);

    auto *top = new QVBoxLayout(this);
    top->addWidget(config);
    top->addWidget(pdo, 1);
    // Finds on_pushButton_clicked through the object name "pushButton", so it has to follow the
    // creation and naming of that button.
    QMetaObject::connectSlotsByName(this);
}

// Puts the number in front of the text, so an unlisted mode can still be identified: 5 gives
// "5-未知模式". Modes 2 and 9 share one text and differ only in the number.
QString BusSetting::modeOfOperationName(int mode) {
    const char *text = "-未知模式";
    switch (mode) {
    case 1: text = "-轮廓位置模式"; break;
    case 2:
    case 9: text = "-同步速度模式"; break;
    case 3: text = "-轮廓速度模式"; break;
    case 4: text = "-轮廓转矩模式"; break;
    case 6: text = "-回零模式"; break;
    case 8: text = "-同步位置模式"; break;
    case 10: text = "-同步转矩模式"; break;
    default: break;
    }
    return QString::number(mode) + QString::fromUtf8(text);
}

void BusSetting::activatePage() {
    // With this page as the timer's context, the call is dropped if the page is destroyed within
    // the delay. The page number is tested when the timer fires, so leafing past the page sends no
    // requests.
    QTimer::singleShot(200, this, [this] {
        if (GlobalInstance::instance()->currentPage() != kBusPage)
            return;
        refreshAll();
    });
}

void BusSetting::refreshAll() {
    if (passRunning)
        return;
    waitRefreshIdle();
    refreshBusy = true;
    {
        // The inner scope ends this pass before refreshPdo is called. With the flag still set,
        // refreshPdo would return at once and the tree would never be filled from here.
        PassGuard pass(passRunning);
        for (ArdoLineEdit *edit : boundEdits)
            edit->readValue();
        comboBox_1->readValue();
        comboBox_2->readValue();
        comboBox_3->readValue();
        readModeOfOperation();
    }
    refreshPdo();
    refreshBusy = false;
}

void BusSetting::readModeOfOperation() {
    QByteArray reply;
    // Stays false both when the request fails and when the reply is not a decimal number, so the
    // two cases end in the same empty field.
    bool isMode = false;
    int mode = 0;
    if (CommuManage::instance()->getParamCmd(QByteArrayLiteral("ecsendsdo h6060 0"), reply) == 0)
        mode = reply.trimmed().toInt(&isMode);
    // A reply that is no number is no mode 0: the field stays empty ("未知").
    if (isMode)
        lineEdit_6->setText(modeOfOperationName(mode));
    else
        lineEdit_6->clear();
}

void BusSetting::on_pushButton_clicked() { refreshPdo(); }

void BusSetting::refreshPdo() {
    if (passRunning)
        return;
    PassGuard pass(passRunning);
    pushButton->setEnabled(false);
    refreshing = true;
    // Created on the first refresh and then reused, so the timeout signal is connected once.
    if (!refreshTimer) {
        refreshTimer = new QTimer(this);
        refreshTimer->setInterval(2000);
        connect(refreshTimer, &QTimer::timeout, this, &BusSetting::slotTimeout);
    }
    // Stopped for the time of the rebuild and started again only after the rows are filled. The
    // early return below leaves it stopped, so nothing is polled when there is nothing to show.
    refreshTimer->stop();
    // A listing need not mention every PDO, so counts from the previous one must not survive. The
    // keys may stay, because they are only read up to the count.
    rxObjectCount.fill(0);
    txObjectCount.fill(0);
    for (QTreeWidgetItem *item : rxItems + txItems)
        item->setHidden(true);

    QList<PdoObjectData> rx, tx;
    const Mapping mapping = readPdoMapping();
    if (mapping == Mapping::Read)
        readPdoObjects(rx, tx);
    // An unanswered listing is no empty one: the roots say which it was.
    const QString note = mapping == Mapping::Failed ? QStringLiteral("PDO映射读取失败")
                         : mapping == Mapping::Empty || currentPdo < 0 ? QStringLiteral("无映射对象")
                                                                       : QString();
    // The note goes to both roots; after a successful read it is empty and removes an earlier
    // message.
    for (QTreeWidgetItem *root : {txRootItem, rxRootItem})
        root->setText(3, note);
    if (mapping != Mapping::Read || currentPdo < 0) {
        refreshing = false;
        pushButton->setEnabled(true);
        return;
    }
    fillItems(tx, txItems);
    fillItems(rx, rxItems);
    treeWidget->expandAll();
    refreshTimer->start();
    refreshing = false;
    pushButton->setEnabled(true);
}

// Parses the "ecpdomapping" listing into the count and key tables: Read when
// the request succeeded and at least one count line was read, Empty when the
// drive listed only PDOs without objects, Failed when it gave no listing.
BusSetting::Mapping BusSetting::readPdoMapping() {
    QByteArray reply;
    if (CommuManage::instance()->getParamDump(QByteArrayLiteral("ecpdomapping"), reply) != 0 ||
        reply.trimmed().isEmpty()) {
        logging::Logging::instance()->warn(QStringLiteral("PDO映射读取失败"));
        return Mapping::Failed;
    }
    const QString text = linetext::fromDrive(reply);
    qDebug().noquote() << text;
    bool listedEmpty = false;
    // Object lines read per PDO: a count beyond them would read objects the
    // drive never named (slots left from another listing, or 0).
    QVector<int> rxNamed(kPdos, 0);
    QVector<int> txNamed(kPdos, 0);

    bool rxDir = true;
    int pdo = 0;
    int slot = 0;
    bool valid = true;  // false after a header with no place in the tables
    bool counted = false;
    // Handles the header of either direction. "RxPDO 1" loses its tag, leaves 1 and selects column
    // 0; numbers outside 1 to 4 are refused. The line is taken by value, so removing the tag does
    // not alter the listing.
    auto header = [&](QString line, const QString &tag, bool rxHeader) {
        line.remove(tag);
        bool ok = false;
        const int n = line.toInt(&ok);
        if (!ok || n < 1 || n > kPdos) {
            // Its lines would index past the tables or land in another PDO.
            logging::Logging::instance()->warn(QStringLiteral("忽略无效的PDO编号：") + line.trimmed());
            valid = false;
            return;
        }
        valid = true;
        rxDir = rxHeader;
        pdo = n - 1;
    };
    // Headers are tested before valid, so that an acceptable header can end the skipping that a
    // refused one started. The other lines belong to the header last accepted.
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        if (line.contains(QLatin1String("RxPDO "))) {
            header(line, QStringLiteral("RxPDO "), true);
        } else if (line.contains(QLatin1String("TxPDO "))) {
            header(line, QStringLiteral("TxPDO "), false);
        } else if (!valid) {
            continue;
        } else if (line.contains(QLatin1String("No objects mapped."))) {
            (rxDir ? rxObjectCount : txObjectCount)[pdo] = 0;
            listedEmpty = true;
        } else if (line.contains(QLatin1String(" Number of objects: "))) {
            QString rest = line;
            rest.remove(QStringLiteral(" Number of objects: "));
            bool ok = false;
            const int count = rest.toInt(&ok);
            if (!ok)
                continue;  // a count the drive did not give is no count of 0
            (rxDir ? rxObjectCount : txObjectCount)[pdo] = qBound(0, count, kSlots);
            (rxDir ? rxNamed : txNamed)[pdo] = 0;
            slot = 0;
            counted = true;
        } else if (line.contains(QLatin1String("Index: H"))) {
            // For example, "Index: H6040, Sub-Index: H0, Size (in Bytes): H2" is reduced to the
            // parts 6040, 0 and 2. "Sub-Index: H" has to go before "Index: H", which it contains;
            // the other way round "Sub-" would remain and the number would not parse.
            QString rest = line;
            rest.remove(QStringLiteral("Size (in Bytes): H"));
            rest.remove(QStringLiteral(" Sub-Index: H"));
            rest.remove(QStringLiteral("Index: H"));
            const QStringList parts = rest.split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (parts.size() != 3 || slot >= kSlots)
                continue;
            bool indexOk = false;
            bool subOk = false;
            const int index = parts.at(0).trimmed().toInt(&indexOk, 16);
            const int sub = parts.at(1).trimmed().toInt(&subOk, 16);
            if (!indexOk || !subOk)
                continue;  // no object 0 in place of one the drive did not name
            // Index 0x6040 with sub-index 0 gives 0x604000, the same form that objectNameTable and
            // sdoRead use.
            const int key = (index << 8) + sub;
            (rxDir ? rxObjects : txObjects)[slot][pdo].key = key;
            // Advances only after a key was stored, so a line that was skipped leaves no gap in
            // the slots.
            ++slot;
            (rxDir ? rxNamed : txNamed)[pdo] = slot;
        }
    }
    // The smaller number counts: with five objects announced and three read, three remain.
    for (int p = 0; p < kPdos; ++p) {
        rxObjectCount[p] = qMin(rxObjectCount[p], rxNamed[p]);
        txObjectCount[p] = qMin(txObjectCount[p], txNamed[p]);
    }
    if (counted)
        return Mapping::Read;
    if (listedEmpty)
        return Mapping::Empty;
    logging::Logging::instance()->warn(QStringLiteral("PDO映射读取失败"));
    return Mapping::Failed;
}

void BusSetting::readPdoObjects(QList<PdoObjectData> &rx, QList<PdoObjectData> &tx) {
    int p = 0;
    // Picks the lowest PDO that has objects in either direction. With receive counts 0, 3, 0, 0
    // and send counts 0, 0, 2, 0 this is index 1, so three receive objects and no send objects are
    // shown.
    while (p < kPdos && rxObjectCount[p] == 0 && txObjectCount[p] == 0)
        ++p;
    if (p == kPdos)
        return;
    auto read = [p](const QVector<QVector<PdoObjectData>> &table, int count, QList<PdoObjectData> &out) {
        for (int s = 0; s < count; ++s) {
            const int key = table[s][p].key;
            QByteArray reply;
            // The text for an object that could not be read. A reply that contains the request
            // itself counts as unread too. The object is listed either way, so the row order
            // follows the slot order.
            QString value = QStringLiteral("NA");
            if (CommuManage::instance()->getParamCmd(sdoRead(key), reply) == 0 &&
                !reply.contains("ecsendsdo h"))
                value = linetext::fromDrive(reply);
            out << PdoObjectData{key, addressText(key), value};
        }
    };
    read(rxObjects, rxObjectCount[p], rx);
    read(txObjects, txObjectCount[p], tx);
    // Set only after both directions were read; the timer pass uses it to find the counts that
    // belong to the visible rows.
    currentPdo = p;
}

// Stores in each row what later polling needs: the key in column 0 and the unit suffix in column
// 3, both under UserRole. A position of 100 is shown as "100 [count]".
void BusSetting::fillItems(const QList<PdoObjectData> &objects, const QList<QTreeWidgetItem *> &items) {
    for (int k = 0; k < objects.size() && k < items.size(); ++k) {
        const PdoObjectData &o = objects.at(k);
        const QPair<QString, QString> entry = objectNameTable.value(o.key);
        QTreeWidgetItem *item = items.at(k);
        item->setText(1, o.address);
        item->setData(0, Qt::UserRole, o.key);
        item->setText(2, entry.first);
        item->setHidden(false);
        const QString suffix = entry.second.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(entry.second);
        item->setText(3, o.value + suffix);
        item->setData(3, Qt::UserRole, suffix);
    }
}

// Re-reads rows from the key and suffix stored in them, without going back to the name table. Only
// the value column changes, and a failed request shows "NA" until a later tick succeeds.
void BusSetting::refreshItems(const QList<QTreeWidgetItem *> &items, int count) {
    for (int k = 0; k < count && k < items.size(); ++k) {
        QTreeWidgetItem *item = items.at(k);
        if (item->isHidden())
            continue;
        QByteArray reply;
        if (CommuManage::instance()->getParamCmd(sdoRead(item->data(0, Qt::UserRole).toInt()), reply) == 0)
            item->setText(3, linetext::fromDrive(reply) + item->data(3, Qt::UserRole).toString());
        else
            item->setText(3, QStringLiteral("NA"));
    }
}

void BusSetting::slotTimeout() {
    // A tick that meets a running pass is dropped, not queued; the next one follows after the
    // interval.
    if (refreshing || passRunning || currentPdo < 0)
        return;
    PassGuard pass(passRunning);
    refreshItems(txItems, txObjectCount[currentPdo]);
    refreshItems(rxItems, rxObjectCount[currentPdo]);
    comboBox_3->readValue();
    readModeOfOperation();
}

void BusSetting::hideEvent(QHideEvent *event) {
    // The timer does not exist before the first refresh. Nothing restarts it when the page is
    // merely shown again; that is left to the next refreshPdo, for example through activatePage.
    if (refreshTimer)
        refreshTimer->stop();
    QWidget::hideEvent(event);
}
