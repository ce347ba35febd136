// The CANopen tool's firmware page on the offscreen platform, driven through
// its real widgets against the simulated drives and their CAN boot loader on
// a private virtual bus, with a bus spy: the connection and scan dialogs, the
// node table, switching, upgrading with its reports and failures, image
// checks, stops, the traffic view and its CSV export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

#include <candrv.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "../kd_upgrade/sim_fixture.h"
#include "kd_timescale.h"
#include "kit.h"
#include "scandevrangedialog.h"
#include "upgrade.h"
#include "upgradeconnectdialog.h"
#include "upgradewidget.h"

namespace {

using uptest::Bytes;
using uptest::image;
using uptest::SimNodes;

// What the failure box adds about the node's firmware.
const char kReflash[] = "固件已被擦除，节点停留在BOOT模式，请重新更新固件!";
const char kUnchanged[] = "固件未改变!";
const char kEraseRefused[] = "节点拒绝擦除（固件文件可能超出节点的存储空间），固件未改变!";
const char kMaybeErased[] = "节点未应答擦除，固件可能已被擦除，节点可能停留在BOOT模式，请重新更新固件!";

template <class T>
T *child(QWidget *w, const char *name) {
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Runs `act` on the next modal dialog of type T once it is up (the page runs
// its dialogs with exec()).
template <class T>
void whenModal(std::function<void(T *)> act) {
    auto *timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(d);
        } else if (started->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

const char kFailed[] = "固件更新失败!";

// A reboot into the boot loader that outlasts the page's own node check right
// after "BOOT" (a guard request and a version request of 50 ms each, scaled)
// and ends halfway into the upgrade's first version request (100 ms, scaled):
// the row still says "APP" when the upgrade starts, as on drives that take
// their time to reboot.
QString slowRebootMs() { return QString::number(kdtime::scaled(150)); }

class Page : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(iniPath());
        page = std::make_unique<UpgradeWidget>();
        page->resize(900, 600);
        page->show();
        table = child<QTableWidget>(page.get(), "tbWidget");
        traffic = child<QTextBrowser>(page.get(), "txtbData");
        file = child<QLineEdit>(page.get(), "txtFirewareFile");
        openButton = child<QPushButton>(page.get(), "btnOpenDevice");
    }
    void TearDown() override {
        Upgrade::instance()->stopScan();
        Upgrade::instance()->stopUpgrade();
        if (openButton && openButton->text() == QStringLiteral("关闭设备"))
            openButton->click();
        page.reset();
        nodes.stop();
        QMutexLocker lock(&upgradeTrafficMutex);
        upgradeTraffic.clear();
    }
    static QString iniPath() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/config/global.ini");
    }

    // Starts the simulated drives, opens the page's channel and scans.
    void ready(const QStringList &simArgs, int first, int last) {
        ASSERT_TRUE(nodes.start(simArgs));
        openChannel();
        ASSERT_EQ(openButton->text(), QStringLiteral("关闭设备"));
        scan(first, last);
    }
    // Opens the page's channel through its connection dialog.
    void openChannel(int typeData = 42, int index = 0, int kbps = 1000) {
        whenModal<UpgradeConnectDialog>([=](UpgradeConnectDialog *d) {
            auto *type = d->findChild<QComboBox *>("cbxDevType");
            type->setCurrentIndex(type->findData(typeData));
            d->findChild<QComboBox *>("cbxDevIndex")->setCurrentIndex(index);
            auto *rate = d->findChild<QComboBox *>("cbxBaudrate");
            rate->setCurrentIndex(rate->findData(kbps));
            d->findChild<QPushButton *>("btnSubmit")->click();
        });
        openButton->click();
    }
    // Scans a range through the scan dialog and waits for the end.
    void scan(int first, int last) {
        whenModal<ScanDevRangeDialog>([=](ScanDevRangeDialog *d) {
            d->findChild<QSpinBox *>("spinBoxEndAddr")->setValue(last);
            d->findChild<QSpinBox *>("spinBoxStartAddr")->setValue(first);
            d->findChild<QPushButton *>("pushButtonConfirm")->click();
        });
        child<QPushButton>(page.get(), "btnScanNode")->click();
        ASSERT_TRUE(kdtest::waitUntil([] { return !Upgrade::instance()->isRunning(); }, 30000));
        QCoreApplication::processEvents();
    }
    // KD_UPGRADE_SCREENSHOT=<prefix>: pictures of the page, <prefix>-<what>.png
    // (run under Xvfb with QT_QPA_PLATFORM=xcb for real fonts).
    void picture(const char *what) {
        const QString prefix = qEnvironmentVariable("KD_UPGRADE_SCREENSHOT");
        if (prefix.isEmpty())
            return;
        QTest::qWait(400);
        EXPECT_TRUE(page->grab().save(prefix + "-" + what + ".png"));
    }
    QString cell(int row, int column) {
        QTableWidgetItem *item = table->item(row, column);
        return item ? item->text() : QString();
    }
    int rowOf(int node) {
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 1) && table->item(r, 1)->data(Qt::UserRole).toInt() == node)
                return r;
        return -1;
    }
    QString writeImage(const QString &name, const Bytes &content) {
        return QString::fromStdString(nodes.writeFile(name, content));
    }
    QPushButton *button(const char *name) { return child<QPushButton>(page.get(), name); }
    // Starts an upgrade of the node of `row` from `path`.
    void startUpgrade(int row, const QString &path, int delayUs = 10) {
        table->selectRow(row);
        file->setText(path);
        child<QSpinBox>(page.get(), "spxInv")->setValue(delayUs);
        button("btnUpgrade")->click();
    }
    // Waits for the node's status cell to settle after an upgrade.
    QString settled(int node, int timeoutMs = 30000) {
        kdtest::waitUntil(
            [&] {
                const QString s = cell(rowOf(node), 4);
                return s != QStringLiteral("正在更新...") && s != QStringLiteral("等待更新");
            },
            timeoutMs);
        return cell(rowOf(node), 4);
    }
    QString upgradeRow(int row, const QString &path) {
        const int node = table->item(row, 1)->data(Qt::UserRole).toInt();
        startUpgrade(row, path);
        return settled(node);
    }
    QPushButton *cancelOf(const QString &title) {
        for (QProgressDialog *p : page->findChildren<QProgressDialog *>())
            if (p->windowTitle() == title)
                for (QPushButton *b : p->findChildren<QPushButton *>())
                    if (b->text() == QStringLiteral("取消"))
                        return b;
        ADD_FAILURE() << "no cancel button";
        return nullptr;
    }

    SimNodes nodes;
    std::unique_ptr<UpgradeWidget> page;
    QTableWidget *table = nullptr;
    QTextBrowser *traffic = nullptr;
    QLineEdit *file = nullptr;
    QPushButton *openButton = nullptr;
    kdtest::DialogPilot pilot;
};

TEST_F(Page, ConnectionDialogRemembersItsKeysAndStaysOpenOnFailure) {
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    {
        // Defaults without a settings file: CANable, index 0, 1000 kbit/s.
        UpgradeConnectDialog d;
        EXPECT_EQ(d.findChild<QComboBox *>("cbxDevType")->currentData().toInt(), 11);
        EXPECT_EQ(d.findChild<QComboBox *>("cbxDevIndex")->currentIndex(), 0);
        EXPECT_EQ(d.findChild<QComboBox *>("cbxBaudrate")->currentData().toInt(), 1000);
        QStringList types, rates;
        auto *type = d.findChild<QComboBox *>("cbxDevType");
        for (int i = 0; i < type->count(); ++i)
            types << type->itemText(i) + "=" + type->itemData(i).toString();
        auto *rate = d.findChild<QComboBox *>("cbxBaudrate");
        for (int i = 0; i < rate->count(); ++i)
            rates << rate->itemText(i);
        EXPECT_EQ(types.join(' ').toStdString(),
                  "USBCAN-2E-U=4 Canable_CandleLight=11 ZCAN_USBCANFD_100U=42");
        EXPECT_EQ(rates.join(' ').toStdString(), "10 20 50 100 250 500 1000");
        EXPECT_EQ(d.findChild<QComboBox *>("cbxDevIndex")->count(), 8);
    }

    // The channel is held by the main connection: the box, the dialog stays.
    void *held = nullptr;
    ASSERT_EQ(candrv_initDLL(&held, 42, 2, 500, false, 0), 0);
    bool stillOpen = false;
    whenModal<UpgradeConnectDialog>([&](UpgradeConnectDialog *d) {
        auto *type = d->findChild<QComboBox *>("cbxDevType");
        type->setCurrentIndex(type->findData(42));
        d->findChild<QComboBox *>("cbxDevIndex")->setCurrentIndex(2);
        auto *rate = d->findChild<QComboBox *>("cbxBaudrate");
        rate->setCurrentIndex(rate->findData(500));
        d->findChild<QPushButton *>("btnSubmit")->click();
        stillOpen = d->isVisible();
        d->findChild<QPushButton *>("btnCancel")->click();
    });
    openButton->click();
    candrv_freeDLL(held);
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("CAN口打开失败!"));
    EXPECT_EQ(openButton->text(), QStringLiteral("打开设备"));
    EXPECT_FALSE(QFile::exists(iniPath())) << "a failed open wrote the settings";

    // A good open: the button turns, the keys are stored top-level.
    openChannel(42, 3, 500);
    EXPECT_EQ(openButton->text(), QStringLiteral("关闭设备"));
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        EXPECT_EQ(ini.value("type").toInt(), 42);
        EXPECT_EQ(ini.value("index").toInt(), 3);
        EXPECT_EQ(ini.value("baudrate").toInt(), 500);
    }
    {
        UpgradeConnectDialog again;
        EXPECT_EQ(again.findChild<QComboBox *>("cbxDevType")->currentData().toInt(), 42);
        EXPECT_EQ(again.findChild<QComboBox *>("cbxDevIndex")->currentIndex(), 3);
        EXPECT_EQ(again.findChild<QComboBox *>("cbxBaudrate")->currentData().toInt(), 500);
    }
    openButton->click();
    EXPECT_EQ(openButton->text(), QStringLiteral("打开设备"));

    // A stored index that is no number leaves its box empty (it once chose
    // channel 0), and the empty box opens nothing.
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        ini.setValue("index", "three");
    }
    pilot.clear();
    int shownIndex = 0;
    whenModal<UpgradeConnectDialog>([&](UpgradeConnectDialog *d) {
        shownIndex = d->findChild<QComboBox *>("cbxDevIndex")->currentIndex();
        d->findChild<QPushButton *>("btnSubmit")->click();
        d->findChild<QPushButton *>("btnCancel")->click();
    });
    openButton->click();
    EXPECT_EQ(shownIndex, -1);
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("CAN口打开失败!"));
    EXPECT_EQ(openButton->text(), QStringLiteral("打开设备"));
}

// The default of one of run.sh's settings ("export NAME=${NAME:-default}"),
// empty when it sets none.
QString runScriptDefault(const QString &name) {
    QFile script(QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../run.sh")));
    if (!script.open(QIODevice::ReadOnly))
        return QString();
    const QRegularExpression setting(QStringLiteral("export %1=\\$\\{%1:-([^}]*)\\}").arg(name));
    return setting.match(QString::fromUtf8(script.readAll())).captured(1);
}

// The bus as ./run.sh sets it up, with its fake CANable adapters: the main
// connection holds adapter 0, and the page opens adapter 1 and reaches the
// same drives (with one adapter it had none to open).
TEST_F(Page, RunScriptsSecondAdapterGivesThePageAChannelOfItsOwn) {
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    const QString adapters = runScriptDefault(QStringLiteral("KD_GSUSB"));
    ASSERT_FALSE(adapters.isEmpty()) << "run.sh sets no fake adapters";
    ::setenv("KD_GSUSB", adapters.toUtf8().constData(), 1);
    ::setenv("KD_CAN_MAP", runScriptDefault(QStringLiteral("KD_CAN_MAP")).toUtf8().constData(), 1);
    void *main = nullptr;
    ASSERT_EQ(candrv_initDLL(&main, 11, 0, 1000, false, 0), 0);
    const std::unique_ptr<void, int (*)(void *)> held(main, candrv_freeDLL);
    // Submits the connection dialog for a CANable adapter; a dialog that
    // stays open (the open failed) is cancelled.
    const auto open = [&](int index) {
        whenModal<UpgradeConnectDialog>([index](UpgradeConnectDialog *d) {
            auto *type = d->findChild<QComboBox *>("cbxDevType");
            type->setCurrentIndex(type->findData(11));
            d->findChild<QComboBox *>("cbxDevIndex")->setCurrentIndex(index);
            d->findChild<QPushButton *>("btnSubmit")->click();
            if (d->isVisible())
                d->findChild<QPushButton *>("btnCancel")->click();
        });
        openButton->click();
    };
    open(0);
    EXPECT_EQ(openButton->text(), QStringLiteral("打开设备")) << "adapter 0 is the main connection's";
    ASSERT_EQ(pilot.seen().size(), 1);
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("CAN口打开失败!"));
    open(1);
    EXPECT_EQ(pilot.seen().size(), 1) << pilot.seenTexts().join('|').toStdString();
    ASSERT_EQ(openButton->text(), QStringLiteral("关闭设备"));
    scan(5, 5);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("0x5(5)"));
    openButton->click();
}

TEST_F(Page, ScanRangeDialogMovesAndClamps) {
    ScanDevRangeDialog d;
    auto *start = d.findChild<QSpinBox *>("spinBoxStartAddr");
    auto *end = d.findChild<QSpinBox *>("spinBoxEndAddr");
    EXPECT_EQ(start->value(), 1);
    EXPECT_EQ(end->value(), 0x7F);
    EXPECT_EQ(start->maximum(), 0x7D);
    EXPECT_EQ(end->maximum(), 0x7F);
    EXPECT_EQ(start->displayIntegerBase(), 16);
    EXPECT_EQ(end->displayIntegerBase(), 16);
    end->setValue(0x10);
    start->setValue(0x20);
    EXPECT_EQ(end->value(), 0x20) << "the end follows a start above it";
    end->setValue(0x08);
    EXPECT_EQ(start->value(), 0x08) << "the start follows an end below it";
    start->setValue(0x200);
    EXPECT_EQ(start->value(), 0x7D);
    d.findChild<QPushButton *>("pushButtonConfirm")->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.start, 0x7D);
    EXPECT_EQ(d.end, 0x7D);
}

TEST_F(Page, ScanListsNodesAndKeepsToNodeIds) {
    // Two nodes in their boot loaders at once answer on one identifier; they
    // are still told apart, one query at a time.
    ASSERT_TRUE(nodes.start({"--nodes", "5,6,26", "--boot-nodes", "5,6"}));
    nodes.ctl("boot-version 5 01020A0B");
    nodes.ctl("boot-version 6 0A0B0C0D");
    openChannel();
    scan(1, 0x1F);
    picture("scan");
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(cell(0, 1), QStringLiteral("0x5(5)"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("BOOT"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("qv.v01.02.0A.0B"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("BOOT"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("qv.v0A.0B.0C.0D"));
    EXPECT_EQ(cell(2, 1), QStringLiteral("0x1a(26)"));
    EXPECT_EQ(table->item(2, 1)->data(Qt::UserRole).toInt(), 26);
    EXPECT_EQ(cell(2, 2), QStringLiteral("APP"));
    EXPECT_EQ(cell(2, 3), QStringLiteral("ZRKxxx-x88.88.88.88D88.88.88"));
    EXPECT_EQ(cell(2, 4), QStringLiteral("等待更新"));
    EXPECT_TRUE(table->isColumnHidden(0));

    // A range past 0x7F is clamped: nothing goes to the SYNC, EMCY, answer or
    // LSS identifiers.
    const size_t mark = nodes.spy->mark();
    Upgrade::instance()->startScan(0x7E, 0xFF);
    ASSERT_TRUE(kdtest::waitUntil([] { return !Upgrade::instance()->isRunning(); }, 10000));
    ASSERT_TRUE(nodes.spy->catchUp());
    size_t sent = 0;
    for (const kdtest::SpyFrame &f : nodes.spy->framesSince(mark)) {
        if (f.fromDrives)
            continue;
        ++sent;
        EXPECT_TRUE(f.id == 0x7E || f.id == 0x7F || f.id == 0x77E || f.id == 0x77F) << f.text();
    }
    EXPECT_EQ(sent, 4u) << "a guard request and a version query for each of 0x7E and 0x7F";
}

TEST_F(Page, ScanProgressOfOneNodeAndCancel) {
    ASSERT_TRUE(nodes.start({"--nodes", "5", "--boot-nodes", "5"}));
    openChannel();
    QList<int> progress;
    auto c = QObject::connect(Upgrade::instance(), &Upgrade::scanNodeProgress, [&](int v) { progress << v; });
    scan(5, 5);
    EXPECT_EQ(progress, (QList<int>{0, 5}));
    EXPECT_EQ(table->rowCount(), 1);

    // Cancelling the scan dialog ends the scan after the check in progress,
    // with no more progress after it.
    progress.clear();
    whenModal<ScanDevRangeDialog>([](ScanDevRangeDialog *d) {
        d->findChild<QPushButton *>("pushButtonConfirm")->click();  // 1..0x7F
    });
    button("btnScanNode")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return progress.size() >= 4; }, 10000));
    QPushButton *cancel = cancelOf(QStringLiteral("扫描节点"));
    ASSERT_NE(cancel, nullptr);
    QElapsedTimer t;
    t.start();
    cancel->click();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(Upgrade::instance()->isRunning());
    QCoreApplication::processEvents();
    // The scan thread has ended: whatever it emitted is among the posted
    // events, delivered now.
    const int seen = progress.size();
    QCoreApplication::processEvents();
    EXPECT_EQ(progress.size(), seen);
    EXPECT_LT(progress.last(), 0x7F);
    QObject::disconnect(c);
}

TEST_F(Page, WarningsBeforeAnythingIsSent) {
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    // No file, no row.
    button("btnUpgrade")->click();
    file->setText(writeImage("fw.bin", image(100, 1)));
    button("btnUpgrade")->click();
    button("btnBoot")->click();
    ASSERT_EQ(pilot.seen().size(), 3);
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("文件路径为空!"));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("请选择节点!"));
    EXPECT_EQ(pilot.seen()[2].text, QStringLiteral("请选择节点!"));
    for (const auto &s : pilot.seen())
        EXPECT_EQ(s.title, QStringLiteral("警告"));

    // A path that names no readable file, and empty and text images, are
    // refused before the node is switched: the bus hears nothing from the
    // tool (a missing file once sent the guard write and "BOOT" first, and a
    // folder went on to be erased as 0xFFFFFFFF bytes).
    openChannel();
    scan(5, 5);
    ASSERT_EQ(table->rowCount(), 1);
    const std::string hex = ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";
    const std::string hexBlank = hex + "\r\n";
    const std::string srec =
        "S00F000068656C6C6F202020202000003C\nS1130000285F245F2212226A000424290008237C2A\nS9030000FC\n";
    const QString fifo = nodes.dir.filePath("fw.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The boot loader is told the size in 32 bits (sparse: no disk used).
    const QString big = writeImage("big.bin", image(2500, 1));
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), (4ll << 30) + 2500), 0);
    struct Row {
        const char *what;
        QString path;
        const char *warning;
    } rows[] = {
        {"empty file", writeImage("empty.bin", {}), "固件文件为空!"},
        {"Intel HEX", writeImage("image.hex", Bytes(hex.begin(), hex.end())),
         "固件文件不是二进制镜像，不能直接烧录!"},
        {"Intel HEX, a trailing blank line", writeImage("blank.hex", Bytes(hexBlank.begin(), hexBlank.end())),
         "固件文件不是二进制镜像，不能直接烧录!"},
        {"S-records", writeImage("image.s19", Bytes(srec.begin(), srec.end())),
         "固件文件不是二进制镜像，不能直接烧录!"},
        {"missing file", nodes.dir.filePath("gone.bin"), "固件文件不存在!"},
        {"folder", nodes.dir.path(), "固件文件路径不是文件!"},
        // Reading a FIFO would wait for a writer for ever.
        {"FIFO", fifo, "固件文件路径不是文件!"},
        {"beyond 4 GiB", big, "固件文件过大(超过4GB)，不能烧录!"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        pilot.clear();
        const size_t mark = nodes.spy->mark();
        startUpgrade(0, r.path);
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("警告"));
        EXPECT_EQ(pilot.seen()[0].text, QString::fromUtf8(r.warning));
        // Refused before any thread starts: whatever was sent is on the bus.
        ASSERT_TRUE(nodes.spy->catchUp());
        EXPECT_EQ(nodes.sentSince(mark, [](const kdtest::SpyFrame &) { return true; }), 0u)
            << nodes.spy->dump(mark);
        EXPECT_EQ(cell(0, 4), QStringLiteral("等待更新"));
    }
    EXPECT_EQ(cell(0, 2), QStringLiteral("APP"));

    // A text header in front of binary data is an image: it is written.
    pilot.clear();
    const std::string header = "KDFW image v1.2\n";
    Bytes content(header.begin(), header.end());
    const Bytes body = image(300, 4);
    content.insert(content.end(), body.begin(), body.end());
    EXPECT_EQ(upgradeRow(0, writeImage("header.bin", content)), QStringLiteral("固件更新成功!"));
    EXPECT_EQ(nodes.flash(5), content);
}

TEST_F(Page, SwitchAndUpgradeReportsReachTheRememberedRow) {
    ready({"--nodes", "5,6", "--boot-nodes", "6"}, 1, 8);
    ASSERT_EQ(table->rowCount(), 2);

    // Upgrade node 5 from its application while the selection moves to node 6.
    const Bytes content = image(2500, 3);
    startUpgrade(0, writeImage("fw.bin", content));
    EXPECT_EQ(cell(0, 4), QStringLiteral("正在更新..."));
    table->selectRow(1);
    EXPECT_EQ(settled(5), QStringLiteral("固件更新成功!"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("等待更新")) << "another node's row was marked";
    EXPECT_EQ(cell(0, 2), QStringLiteral("APP"));
    char fw[16];
    std::snprintf(fw, sizeof fw, "FW-%08X", uptest::crc32(content));
    EXPECT_EQ(cell(0, 3), QStringLiteral("ZRKxxx-x") + fw);
    EXPECT_EQ(nodes.flash(5), content);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("固件升级成功!"));
    EXPECT_TRUE(nodes.flash(6).empty() || nodes.flashInfo(6).contains("size=0"));
    picture("upgrade");

    // "进入BOOT", then "进入APP" on node 5, which holds a whole image now; each
    // switch takes the node's reboot.
    table->selectRow(0);
    button("btnBoot")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 2) == QStringLiteral("BOOT"); }, 5000));
    EXPECT_EQ(cell(0, 3), QStringLiteral("qv.v01.02.03.04"));
    button("btnApp")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 2) == QStringLiteral("APP"); }, 5000));
    EXPECT_EQ(cell(0, 3), QStringLiteral("ZRKxxx-x") + fw);
}

// One row per stage at which an upgrade can fail: what the box says and the
// node's row, which shows what the node runs afterwards (checked again, not
// what it ran before). The box says what is left of the firmware: unchanged
// before the erase and when the node refused it (it once said erased), maybe
// erased when the erase went unanswered, erased after it, with how to
// recover.
TEST_F(Page, FailureAtEachStage) {
    const auto line = [](const char *text) { return QStringLiteral("\n") + QString::fromUtf8(text); };
    const QString reflash = line(kReflash), unchanged = line(kUnchanged), refused = line(kEraseRefused);
    const char *app = "APP", *boot = "BOOT";
    struct Row {
        const char *what;
        QStringList simArgs;  // besides --nodes 5
        const char *fault;    // a boot-fault switch of node 5, or ""
        size_t size;          // 0: the file is deleted once the upgrade started
        QString box;
        bool appSent;
        const char *kind;  // what the row says the node runs afterwards
    };
    const std::vector<Row> rows = {
        {"BOOT ignored", {}, "boot ignore", 1000, "Node checked failed!" + unchanged, false, app},
        {"wrong guard value",
         {"--boot-guard", "0x12345678"},
         "",
         1000,
         "Node checked failed!" + unchanged,
         false,
         app},
        // The page found the file; the upgrade thread opens it only after
        // the node check and its pause of 500 ms.
        {"file deleted once the upgrade started",
         {"--boot-nodes", "5"},
         "",
         0,
         "Failed to open the firmware file!" + unchanged,
         false,
         boot},
        {"erase refused",
         {"--boot-nodes", "5"},
         "erase nak",
         3000,
         "Failed to erase data!" + refused,
         false,
         boot},
        // Started from the application: the row said "APP" before.
        {"erase refused, from the application",
         {},
         "erase nak",
         3000,
         "Failed to erase data!" + refused,
         false,
         boot},
        {"image larger than the flash",
         {"--boot-nodes", "5", "--flash-size", "4096"},
         "",
         5000,
         "Failed to erase data!" + refused,
         false,
         boot},
        // The node may have erased before its answer was lost.
        {"erase unanswered",
         {"--boot-nodes", "5"},
         "erase silent",
         3000,
         "Failed to erase data!" + line(kMaybeErased),
         false,
         boot},
        {"prepare refused",
         {"--boot-nodes", "5"},
         "prepare nak",
         3000,
         "Failed to write flash data!" + reflash,
         false,
         boot},
        {"consecutive frame lost",
         {"--boot-nodes", "5"},
         "frame drop 3",
         3000,
         "Failed to write flash data!" + reflash,
         false,
         boot},
        {"consecutive frame damaged",
         {"--boot-nodes", "5"},
         "frame corrupt 3",
         3000,
         "Failed to write flash data!" + reflash,
         false,
         boot},
        {"finish refused",
         {"--boot-nodes", "5"},
         "finish nak",
         3000,
         "Failed to write flash data!" + reflash,
         false,
         boot},
        {"APP ignored",
         {"--boot-nodes", "5"},
         "app ignore",
         1500,
         "Node did not return to application mode!" + reflash,
         true,
         boot},
        {"APP ignored, from the application",
         {},
         "app ignore",
         1500,
         "Node did not return to application mode!" + reflash,
         true,
         boot},
        // The row still said "APP" when the upgrade started.
        {"erase refused, from the application, slow reboot",
         {"--reboot-ms", slowRebootMs()},
         "erase nak",
         3000,
         "Failed to erase data!" + refused,
         false,
         boot},
        {"APP ignored, from the application, slow reboot",
         {"--reboot-ms", slowRebootMs()},
         "app ignore",
         1500,
         "Node did not return to application mode!" + reflash,
         true,
         boot},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        ready(QStringList{"--nodes", "5"} + r.simArgs, 5, 5);
        ASSERT_EQ(table->rowCount(), 1);
        if (*r.fault)
            ASSERT_TRUE(nodes.ctl(QStringLiteral("boot-fault 5 ") + r.fault).startsWith("OK"));
        const QString path = writeImage("fw.bin", image(r.size ? r.size : 100, 9));
        table->selectRow(0);
        file->setText(path);
        const size_t mark = nodes.spy->mark();
        button("btnUpgrade")->click();
        if (!r.size)
            QFile::remove(path);
        EXPECT_EQ(settled(5, 20000), QString::fromUtf8(kFailed));
        ASSERT_TRUE(pilot.waitForSeen(1));
        EXPECT_EQ(pilot.seen().last().title, QStringLiteral("提示"));
        EXPECT_EQ(pilot.seen().last().text.toStdString(), r.box.toStdString());
        EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x06)) > 0, r.appSent);
        EXPECT_EQ(cell(0, 2), QString::fromLatin1(r.kind));
        EXPECT_EQ(cell(0, 3), r.kind == boot ? QStringLiteral("qv.v01.02.03.04")
                                             : QStringLiteral("ZRKxxx-x88.88.88.88D88.88.88"));
    }
}

TEST_F(Page, ReflashOfANodeLeftInBoot) {
    // A failed block leaves the node erased, in its boot loader.
    ready({"--nodes", "5"}, 5, 5);
    ASSERT_TRUE(nodes.ctl("boot-fault 5 prepare nak").startsWith("OK"));
    EXPECT_EQ(upgradeRow(0, writeImage("fw.bin", image(3000, 4))), QString::fromUtf8(kFailed));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_TRUE(nodes.flashInfo(5).contains("complete=no"));

    // The same page flashes it again.
    pilot.clear();
    ASSERT_TRUE(nodes.ctl("boot-fault 5 none").startsWith("OK"));
    const Bytes content = image(3000, 5);
    EXPECT_EQ(upgradeRow(0, writeImage("fw2.bin", content)), QStringLiteral("固件更新成功!"));
    EXPECT_EQ(nodes.flash(5), content);
    EXPECT_EQ(cell(0, 2), QStringLiteral("APP"));
}

TEST_F(Page, ARescanDuringAnUpgradeLeavesOnlyTheBox) {
    ready({"--nodes", "5,6", "--boot-nodes", "5"}, 5, 6);
    ASSERT_EQ(table->rowCount(), 2);
    const size_t mark = nodes.spy->mark();
    startUpgrade(0, writeImage("fw.bin", image(4000, 7)), 500);
    ASSERT_TRUE(nodes.spy->waitFor(SimNodes::command(5, 0x85), 20000, mark));
    scan(6, 6);
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("固件升级成功!"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("0x6(6)"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("等待更新")) << "another node's row was marked";
    EXPECT_EQ(nodes.flash(5), image(4000, 7));
}

// Started from the application: after the stop the row shows the boot
// loader the node stays in.
TEST_F(Page, StopMidBlockSendsNoFinishAndNoStart) {
    ready({"--nodes", "5"}, 5, 5);
    ASSERT_EQ(cell(0, 2), QStringLiteral("APP"));
    const size_t mark = nodes.spy->mark();
    startUpgrade(0, writeImage("fw.bin", image(20000, 6)), 2000);
    // Well into the second block.
    ASSERT_TRUE(nodes.spy->waitFor(SimNodes::command(5, 0x85), 20000, mark));
    const auto consecutive = [](const kdtest::SpyFrame &f) {
        return f.id == 5 && f.len == 8 && f.data[0] == 0xFE && (f.data[1] & 0xF0) == 0x20;
    };
    ASSERT_TRUE(kdtest::waitUntil([&] { return nodes.sentSince(mark, consecutive) >= 171 + 30; }, 20000));
    QPushButton *cancel = cancelOf(QStringLiteral("更新固件"));
    ASSERT_NE(cancel, nullptr);
    QElapsedTimer t;
    t.start();
    cancel->click();
    EXPECT_LT(t.elapsed(), 1000) << "the GUI waited for the block to end";
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 4) == QStringLiteral("已取消!"); }, 5000));
    // The upgrade thread has ended and the spy heard all it sent.
    Upgrade::instance()->stopUpgrade();
    ASSERT_TRUE(nodes.spy->catchUp());
    const size_t prepares = nodes.sentSince(mark, SimNodes::command(5, 0x03));
    EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x85)), prepares - 1)
        << "the stopped block was finished";
    EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x06)), 0u) << "the application was started";
    // Stopped after the erase: the node is left as a failure there leaves it.
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("Manual stop!\n") + QString::fromUtf8(kReflash));
    EXPECT_TRUE(nodes.flashInfo(5).contains("complete=no")) << nodes.flashInfo(5).toStdString();
    EXPECT_EQ(cell(0, 2), QStringLiteral("BOOT"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("qv.v01.02.03.04"));
}

// A stop while the row still says "APP" (the node's reboot outlasted the
// page's check at the start): afterwards it shows the boot loader the node
// stays in.
TEST_F(Page, AStopAfterASlowRebootShowsTheBootLoader) {
    ready({"--nodes", "5", "--reboot-ms", slowRebootMs()}, 5, 5);
    ASSERT_EQ(cell(0, 2), QStringLiteral("APP"));
    const size_t mark = nodes.spy->mark();
    startUpgrade(0, writeImage("fw.bin", image(20000, 6)), 2000);
    // The first block is being written: the node runs its boot loader.
    ASSERT_TRUE(nodes.spy->waitFor(SimNodes::command(5, 0x03), 20000, mark));
    QPushButton *cancel = cancelOf(QStringLiteral("更新固件"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 4) == QStringLiteral("已取消!"); }, 5000));
    EXPECT_EQ(cell(0, 2), QStringLiteral("BOOT"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("qv.v01.02.03.04"));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("Manual stop!\n") + QString::fromUtf8(kReflash));
}

// "取消" says what the stop left of the node's firmware, as a failure at the
// same stage does: unchanged before the erase, perhaps erased while the
// erase is unanswered, erased after it (it once said nothing at all).
TEST_F(Page, AStopSaysWhatIsLeftOfTheFirmware) {
    enum Moment { AtOnce, EraseSent, BlockFinished };
    struct Row {
        const char *what;
        QStringList simArgs;  // besides --nodes 5
        const char *fault;    // a boot-fault switch of node 5, or ""
        Moment moment;        // when "取消" is pressed
        const char *left;
        size_t erases;      // the tool's erase frames
        bool prepared;      // a block was begun
        const char *flash;  // what the simulated node's flash says afterwards
    };
    const std::vector<Row> rows = {
        // The run pauses twice for half a second before its erase.
        {"before the erase", {}, "", AtOnce, kUnchanged, 0, false, "size=0 "},
        {"while the erase is unanswered",
         {"--boot-nodes", "5"},
         "erase slow 3000",
         EraseSent,
         kMaybeErased,
         1,
         false,
         ""},
        {"after the erase", {"--boot-nodes", "5"}, "", BlockFinished, kReflash, 1, true, "complete=no"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        pilot.clear();
        ready(QStringList{"--nodes", "5"} + r.simArgs, 5, 5);
        ASSERT_EQ(table->rowCount(), 1);
        if (*r.fault)
            ASSERT_TRUE(nodes.ctl(QStringLiteral("boot-fault 5 ") + r.fault).startsWith("OK"));
        const size_t mark = nodes.spy->mark();
        startUpgrade(0, writeImage("fw.bin", image(20000, 6)), 2000);
        if (r.moment == EraseSent)
            ASSERT_TRUE(nodes.spy->waitFor(SimNodes::command(5, 0x42), 20000, mark));
        if (r.moment == BlockFinished)
            ASSERT_TRUE(nodes.spy->waitFor(SimNodes::command(5, 0x85), 20000, mark));
        QPushButton *cancel = cancelOf(QStringLiteral("更新固件"));
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 4) == QStringLiteral("已取消!"); }, 10000));
        ASSERT_TRUE(pilot.waitForSeen(1));
        EXPECT_EQ(pilot.seen()[0].title, QStringLiteral("提示"));
        EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("Manual stop!\n") + QString::fromUtf8(r.left));
        // The upgrade thread has ended: the spy hears all it sent.
        ASSERT_TRUE(nodes.spy->catchUp());
        EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x42)), r.erases);
        EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x03)) > 0, r.prepared);
        EXPECT_EQ(nodes.sentSince(mark, SimNodes::command(5, 0x06)), 0u);
        EXPECT_TRUE(nodes.flashInfo(5).contains(QString::fromLatin1(r.flash)))
            << nodes.flashInfo(5).toStdString();
    }
}

TEST_F(Page, TrafficLinesExportAndNumbering) {
    upgrade_CanMsg sent{};
    sent.id = 0x601;
    sent.direction = 1;
    sent.len = 8;
    const uint8_t bytes[8] = {0x40, 0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(bytes, bytes + 8, sent.data);
    upgrade_CanMsg received{};
    received.id = 0xFF;
    received.len = 2;
    received.data[0] = 0xFE;
    received.data[1] = 0x0A;
    {
        QMutexLocker lock(&upgradeTrafficMutex);
        upgradeTraffic << sent << received;
    }
    ASSERT_TRUE(kdtest::waitUntil([&] { return traffic->toPlainText().count('\n') == 1; }, 3000));
    const QStringList lines = traffic->toPlainText().split('\n');
    const QRegularExpression first(
        QStringLiteral("^\\[1\\]\\t\\[发送\\] \\d\\d:\\d\\d:\\d\\d:\\d{3} \\[ID\\]:0x601\\t "
                       "数据\\(Hex\\)：40 08 10 00 00 00 00 00$"));
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[2]\t[接收] "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("[ID]:0xff\t 数据(Hex)：fe 0a"))) << lines[1].toStdString();

    const QString csv = nodes.dir.filePath("traffic.csv");
    pilot.answerFile(csv);
    child<QPushButton>(page.get(), "btnExport")->click();
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("File exported successfully."));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_GE(rows.size(), 2);
    const QStringList fields = rows[0].split(',');
    ASSERT_EQ(fields.size(), 12) << rows[0].toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("[1]"));
    EXPECT_EQ(fields[1], QStringLiteral("[发送]"));
    EXPECT_EQ(fields[3], QStringLiteral("[ID]:0x601"));
    EXPECT_EQ(fields[4], QStringLiteral("数据(Hex)：40"));
    EXPECT_EQ(fields.mid(5).join(','), QStringLiteral("08,10,00,00,00,00,00"));

    // Export to a place that cannot be written (not even by root).
    pilot.clear();
    pilot.answerFile(QStringLiteral("/proc/kd_upgrade_traffic.csv"));
    child<QPushButton>(page.get(), "btnExport")->click();
    ASSERT_TRUE(pilot.waitForSeen(2));
    EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("File Error"));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("Unable to open file for writing."));
    // Writes that fail (a full device, a full disk) are no success, and a
    // file of that name keeps what it held. It once said "File exported
    // successfully." after every write had failed.
    for (const QString &target : {QStringLiteral("/dev/full"), csv}) {
        SCOPED_TRACE(target.toStdString());
        pilot.clear();
        pilot.answerFileReplacing(target);
        {
            kdtest::FileSizeLimit limit(target == csv ? 10 : ~0ull);
            child<QPushButton>(page.get(), "btnExport")->click();
        }
        ASSERT_TRUE(pilot.waitForSeen(2));
        EXPECT_EQ(pilot.seen()[1].title, QStringLiteral("File Error"));
        EXPECT_TRUE(pilot.seen()[1].text.startsWith(QStringLiteral("Unable to write file: %1: ").arg(target)))
            << pilot.seen()[1].text.toStdString();
    }
    EXPECT_FALSE(QFileInfo(QStringLiteral("/dev/full")).isFile());
    QFile again(csv);  // by its name: the earlier export, not a replacement
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(again.readAll()).split('\n'), rows) << "the earlier export stays";

    // After a clear the numbering starts again at 1.
    child<QPushButton>(page.get(), "btnClear")->click();
    EXPECT_TRUE(traffic->toPlainText().isEmpty());
    {
        QMutexLocker lock(&upgradeTrafficMutex);
        upgradeTraffic << received;
    }
    ASSERT_TRUE(kdtest::waitUntil([&] { return !traffic->toPlainText().isEmpty(); }, 3000));
    EXPECT_TRUE(traffic->toPlainText().startsWith(QStringLiteral("[1]\t[接收] ")));
}

// The view keeps the newest TrafficLines lines, the oldest dropped first:
// it once kept every line, about 2 GB an hour on a busy bus.
TEST_F(Page, TrafficViewKeepsTheNewestLines) {
    const int total = UpgradeWidget::TrafficLines + 5;
    upgrade_CanMsg m{};
    m.len = 1;
    for (int sent = 0; sent < total;) {
        {
            QMutexLocker lock(&upgradeTrafficMutex);
            for (int i = 0; i < kUpgradeTrafficLimit && sent < total; ++i, ++sent) {
                m.id = uint32_t(sent + 1);
                upgradeTraffic << m;
            }
        }
        ASSERT_TRUE(kdtest::waitUntil([] {
            QMutexLocker lock(&upgradeTrafficMutex);
            return upgradeTraffic.isEmpty();
        }));
    }
    ASSERT_TRUE(kdtest::waitUntil([&] { return traffic->toPlainText().endsWith("：00"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(traffic->document()->blockCount(), UpgradeWidget::TrafficLines);
    EXPECT_TRUE(traffic->document()->firstBlock().text().startsWith(QStringLiteral("[6]\t")))
        << traffic->document()->firstBlock().text().toStdString();
    EXPECT_TRUE(traffic->document()->lastBlock().text().startsWith(QStringLiteral("[%1]\t").arg(total)));
    EXPECT_TRUE(
        traffic->document()->lastBlock().text().contains(QStringLiteral("[ID]:0x%1\t").arg(total, 0, 16)));
}

TEST_F(Page, TrafficQueueKeepsTheLatestThousand) {
    // No page drains the queue here.
    page.reset();
    openButton = nullptr;
    ASSERT_TRUE(nodes.start({"--nodes", "5"}));
    ASSERT_TRUE(Upgrade::instance()->openDevice(42, 0, 1000));
    {
        QMutexLocker lock(&upgradeTrafficMutex);
        upgradeTraffic.clear();
    }
    for (uint32_t id = 1; id <= 1100; ++id) {
        upgrade_CanMsg m{};
        m.id = id;
        m.direction = 1;
        m.len = 1;
        ASSERT_EQ(upgrade_writeData(0, &m), 0);
    }
    {
        QMutexLocker lock(&upgradeTrafficMutex);
        ASSERT_EQ(upgradeTraffic.size(), 1000);
        EXPECT_EQ(upgradeTraffic.first().id, 101u);
        EXPECT_EQ(upgradeTraffic.last().id, 1100u);
    }
    Upgrade::instance()->closeDevice();
}

}  // namespace
