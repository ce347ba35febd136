// The CANopen tool's firmware page on the offscreen platform, driven through
// its real widgets against scripted nodes on a private virtual bus: the
// connection and scan dialogs, the node table, switching, upgrading with its
// reports, image checks, the traffic view and its CSV export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <candrv.h>

#include <functional>
#include <memory>

#include "../kd_upgrade/vbus_peer.h"
#include "kit.h"
#include "scandevrangedialog.h"
#include "upgrade.h"
#include "upgradeconnectdialog.h"
#include "upgradewidget.h"

namespace {

using uptest::BootScript;
using uptest::Frame;
using Bytes = std::vector<uint8_t>;

const char kReflash[] = "固件已被擦除，节点停留在BOOT模式，请重新更新固件!";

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

Bytes image(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 29 + seed);
    b[0] = 0;
    return b;
}

class Page : public ::testing::Test {
protected:
    void SetUp() override {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        QFile::remove(iniPath());
        peer = std::make_unique<uptest::VbusPeer>(port, 0);
        ASSERT_TRUE(peer->ok());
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
        peer.reset();
        QMutexLocker lock(&upgradeTrafficMutex);
        upgradeTraffic.clear();
    }
    static QString iniPath() {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/config/global.ini");
    }

    std::shared_ptr<BootScript> addNode(int id, bool boot) {
        auto node = std::make_shared<BootScript>(id, KD_TEST_BOOT_GUARD);
        node->setInBoot(boot);
        peer->add(node);
        return node;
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
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char *>(content.data()), qint64(content.size()));
        return path;
    }
    // Upgrades the node of `row` and waits for the status cell to settle.
    QString upgradeRow(int row, const QString &path) {
        table->selectRow(row);
        file->setText(path);
        const int node = table->item(row, 1)->data(Qt::UserRole).toInt();
        child<QPushButton>(page.get(), "btnUpgrade")->click();
        kdtest::waitUntil(
            [&] {
                const QString s = cell(rowOf(node), 4);
                return s != QStringLiteral("正在更新...") && s != QStringLiteral("等待更新");
            },
            30000);
        return cell(rowOf(node), 4);
    }

    int port = 0;
    std::unique_ptr<uptest::VbusPeer> peer;
    std::unique_ptr<UpgradeWidget> page;
    QTableWidget *table = nullptr;
    QTextBrowser *traffic = nullptr;
    QLineEdit *file = nullptr;
    QPushButton *openButton = nullptr;
    kdtest::DialogPilot pilot;
    QTemporaryDir dir;
};

TEST_F(Page, ConnectionDialogRemembersItsKeysAndStaysOpenOnFailure) {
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
    UpgradeConnectDialog again;
    EXPECT_EQ(again.findChild<QComboBox *>("cbxDevType")->currentData().toInt(), 42);
    EXPECT_EQ(again.findChild<QComboBox *>("cbxDevIndex")->currentIndex(), 3);
    EXPECT_EQ(again.findChild<QComboBox *>("cbxBaudrate")->currentData().toInt(), 500);

    openButton->click();
    EXPECT_EQ(openButton->text(), QStringLiteral("打开设备"));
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
    addNode(5, true)->setVersion(0x01020A0B);
    auto app = addNode(0x1A, false);
    app->setTexts("ZRKxxx-x", "88.88.88.88D88.88.88");
    openChannel();
    scan(1, 0x1F);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(cell(0, 1), QStringLiteral("0x5(5)"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("BOOT"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("qv.v01.02.0A.0B"));
    EXPECT_EQ(cell(1, 1), QStringLiteral("0x1a(26)"));
    EXPECT_EQ(table->item(1, 1)->data(Qt::UserRole).toInt(), 26);
    EXPECT_EQ(cell(1, 2), QStringLiteral("APP"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("ZRKxxx-x88.88.88.88D88.88.88"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("等待更新"));
    EXPECT_TRUE(table->isColumnHidden(0));

    // A range past 0x7F is clamped: nothing goes to the SYNC, EMCY, answer or
    // LSS identifiers.
    peer->clearHeard();
    Upgrade::instance()->startScan(0x7E, 0xFF);
    ASSERT_TRUE(kdtest::waitUntil([] { return !Upgrade::instance()->isRunning(); }, 10000));
    for (const Frame &f : peer->heard()) {
        EXPECT_TRUE(f.id == 0x7E || f.id == 0x7F || f.id == 0x77E || f.id == 0x77F) << std::hex << f.id;
    }
    EXPECT_FALSE(peer->heard().empty());
}

TEST_F(Page, ScanProgressOfOneNodeAndCancel) {
    addNode(5, true);
    openChannel();
    QList<int> progress;
    auto c = QObject::connect(Upgrade::instance(), &Upgrade::scanNodeProgress, [&](int v) { progress << v; });
    scan(5, 5);
    EXPECT_EQ(progress, (QList<int>{0, 5}));
    EXPECT_EQ(table->rowCount(), 1);

    // Cancelling ends the scan after the check in progress, with no more
    // progress after it.
    progress.clear();
    Upgrade::instance()->startScan(1, 0x7F);
    ASSERT_TRUE(kdtest::waitUntil([&] { return progress.size() >= 3; }, 10000));
    QElapsedTimer t;
    t.start();
    Upgrade::instance()->stopScan();
    EXPECT_LT(t.elapsed(), 1000);
    QCoreApplication::processEvents();
    const int seen = progress.size();
    QTest::qWait(300);
    EXPECT_EQ(progress.size(), seen);
    EXPECT_LT(progress.last(), 0x7F);
    QObject::disconnect(c);
}

TEST_F(Page, WarningsBeforeAnythingIsSent) {
    // No file, no row, no scan.
    child<QPushButton>(page.get(), "btnUpgrade")->click();
    file->setText(writeImage("fw.bin", image(100, 1)));
    child<QPushButton>(page.get(), "btnUpgrade")->click();
    child<QPushButton>(page.get(), "btnBoot")->click();
    ASSERT_EQ(pilot.seen().size(), 3);
    EXPECT_EQ(pilot.seen()[0].text, QStringLiteral("文件路径为空!"));
    EXPECT_EQ(pilot.seen()[1].text, QStringLiteral("请选择节点!"));
    EXPECT_EQ(pilot.seen()[2].text, QStringLiteral("请选择节点!"));
    for (const auto &s : pilot.seen())
        EXPECT_EQ(s.title, QStringLiteral("警告"));

    // Empty and text images are refused before the node is switched.
    auto node = addNode(5, false);
    openChannel();
    scan(5, 5);
    ASSERT_EQ(table->rowCount(), 1);
    table->selectRow(0);
    struct Row {
        Bytes content;
        const char *warning;
    } rows[] = {
        {{}, "固件文件为空!"},
        {Bytes{':', '1', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1', '0', '2', '0', '3', '\r',
               '\n'},
         "固件文件不是二进制镜像，不能直接烧录!"},
    };
    for (const Row &r : rows) {
        pilot.clear();
        peer->clearHeard();
        file->setText(writeImage("image.hex", r.content));
        child<QPushButton>(page.get(), "btnUpgrade")->click();
        ASSERT_EQ(pilot.seen().size(), 1);
        EXPECT_EQ(pilot.seen()[0].text, QString::fromUtf8(r.warning));
        QTest::qWait(150);
        EXPECT_TRUE(peer->heard().empty()) << "a frame went out";
        EXPECT_EQ(cell(0, 4), QStringLiteral("等待更新"));
    }
    EXPECT_FALSE(node->inBoot());
}

TEST_F(Page, SwitchAndUpgradeReportsReachTheRememberedRow) {
    auto five = addNode(5, false);
    auto six = addNode(6, true);
    openChannel();
    scan(1, 8);
    ASSERT_EQ(table->rowCount(), 2);
    picture("scan");

    // "进入BOOT", then "进入APP" on node 5.
    table->selectRow(0);
    child<QPushButton>(page.get(), "btnBoot")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 2) == QStringLiteral("BOOT"); }, 5000));
    EXPECT_TRUE(cell(0, 3).startsWith(QStringLiteral("qv.v")));
    child<QPushButton>(page.get(), "btnApp")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 2) == QStringLiteral("APP"); }, 5000));

    // Upgrade node 5 while the selection moves to node 6.
    const Bytes content = image(2500, 3);
    table->selectRow(0);
    file->setText(writeImage("fw.bin", content));
    child<QPushButton>(page.get(), "btnUpgrade")->click();
    EXPECT_EQ(cell(0, 4), QStringLiteral("正在更新..."));
    table->selectRow(1);
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 4) == QStringLiteral("固件更新成功!"); }, 30000));
    EXPECT_EQ(cell(1, 4), QStringLiteral("等待更新"));
    EXPECT_EQ(cell(0, 2), QStringLiteral("APP"));
    EXPECT_EQ(five->flash(), content);
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("固件升级成功!"));
    EXPECT_TRUE(six->flash().empty());
    picture("upgrade");
}

TEST_F(Page, FailureBoxNamesTheReflash) {
    auto node = addNode(5, true);
    BootScript::Faults f;
    f.eraseStatus = 1;
    node->setFaults(f);
    openChannel();
    scan(5, 5);
    EXPECT_EQ(upgradeRow(0, writeImage("fw.bin", image(3000, 4))), QStringLiteral("固件更新失败!"));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().title, QStringLiteral("提示"));
    EXPECT_EQ(pilot.seen().last().text,
              QStringLiteral("Failed to erase data!\n") + QString::fromUtf8(kReflash));

    // A missing file fails in the library, without the re-flash line.
    pilot.clear();
    node->setFaults({});
    EXPECT_EQ(upgradeRow(0, dir.filePath("gone.bin")), QStringLiteral("固件更新失败!"));
    ASSERT_TRUE(pilot.waitForSeen(1));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("Failed to open the firmware file!"));

    // The re-flash of the node left in boot mode succeeds.
    pilot.clear();
    const Bytes content = image(1500, 5);
    EXPECT_EQ(upgradeRow(0, writeImage("fw2.bin", content)), QStringLiteral("固件更新成功!"));
    EXPECT_EQ(node->flash(), content);
}

TEST_F(Page, ARescanDuringAnUpgradeLeavesOnlyTheBox) {
    auto five = addNode(5, true);
    addNode(6, false);
    openChannel();
    scan(5, 6);
    ASSERT_EQ(table->rowCount(), 2);
    table->selectRow(0);
    file->setText(writeImage("fw.bin", image(4000, 7)));
    child<QSpinBox>(page.get(), "spxInv")->setValue(500);
    child<QPushButton>(page.get(), "btnUpgrade")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return five->blocksWritten() >= 1; }, 20000));
    scan(6, 6);
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_TRUE(pilot.waitForSeen(1, 30000));
    EXPECT_EQ(pilot.seen().last().text, QStringLiteral("固件升级成功!"));
    EXPECT_EQ(cell(0, 1), QStringLiteral("0x6(6)"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("等待更新")) << "another node's row was marked";
    EXPECT_EQ(five->flash(), image(4000, 7));
}

TEST_F(Page, CancelStopsTheUpgrade) {
    auto node = addNode(5, true);
    openChannel();
    scan(5, 5);
    table->selectRow(0);
    file->setText(writeImage("fw.bin", image(20000, 6)));
    child<QSpinBox>(page.get(), "spxInv")->setValue(2000);
    child<QPushButton>(page.get(), "btnUpgrade")->click();
    ASSERT_TRUE(kdtest::waitUntil([&] { return node->blocksWritten() >= 1; }, 20000));
    const auto progress = page->findChildren<QProgressDialog *>();
    QProgressDialog *upgradeDialog = nullptr;
    for (QProgressDialog *p : progress)
        if (p->windowTitle() == QStringLiteral("更新固件"))
            upgradeDialog = p;
    ASSERT_NE(upgradeDialog, nullptr);
    QPushButton *cancel = nullptr;
    for (QPushButton *b : upgradeDialog->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("取消"))
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    QElapsedTimer t;
    t.start();
    cancel->click();
    EXPECT_LT(t.elapsed(), 1000) << "the GUI waited for the block to end";
    ASSERT_TRUE(kdtest::waitUntil([&] { return cell(0, 4) == QStringLiteral("已取消!"); }, 5000));
    EXPECT_EQ(node->heard(0x06), 0) << "the application was started";
    EXPECT_TRUE(node->inBoot());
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

    const QString csv = dir.filePath("traffic.csv");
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

TEST_F(Page, TrafficQueueKeepsTheLatestThousand) {
    // No page drains the queue here.
    page.reset();
    openButton = nullptr;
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
