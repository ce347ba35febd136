/*
 * Drives the firmware page: a scan fills the table through addNode(), the buttons switch or
 * upgrade the selected node, and the library's reports come back through handleUpgradeInfo().
 * Table row i stands for nodes[i], so both are cleared and filled together. Whatever has to
 * outlast a wait is kept as a node id and turned back into a row when needed, because a rescan can
 * change the rows. A timer moves the captured frames from the shared list into the traffic view.
 */
#include "upgradewidget.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QTimerEvent>

#include "config/savefile.h"
#include "kd_upgrade_image.h"
#include "scandevrangedialog.h"
#include "ui_upgradewidget.h"
#include "upgradeconnectdialog.h"

namespace {

// The values are the table's column indexes, so their order must match the columns of the form.
enum Column { ColumnCheck, ColumnNode, ColumnKind, ColumnVersion, ColumnState };

constexpr int kTrafficPeriodMs = 200;
constexpr int kSwitchRetryMs = 200;
// Ten tries 200 ms apart follow a switched node for about 2 s, plus the time the checks themselves
// take.
constexpr int kSwitchTries = 10;
// The file is read in pieces of this size to tell a binary image from a text
// file (Intel HEX, S-records): the boot loader writes the file's bytes raw.
constexpr qint64 kTextProbe = 64 * 1024;

// Why the firmware file must not be flashed; empty when it may. Only a
// readable regular file is an image: a folder "opens" and has no size, a FIFO
// or a device would block the read. The node is not touched before this.
QString imageProblem(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists())
        return UpgradeWidget::tr("固件文件不存在!");
    if (!info.isFile())
        return UpgradeWidget::tr("固件文件路径不是文件!");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return UpgradeWidget::tr("固件文件无法读取!");
    if (file.size() == 0)
        return UpgradeWidget::tr("固件文件为空!");
    // The boot loader is told the image's size in 32 bits.
    if (quint64(file.size()) > kd_upgrade_image::MaxImageBytes)
        return UpgradeWidget::tr("固件文件过大(超过4GB)，不能烧录!");
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kTextProbe);
        // The first piece that is not all text settles the matter and ends the reading. Only a
        // file that is text to its end reaches the refusal below: 200 KiB of text takes four
        // reads, three of 64 KiB and one of 8 KiB.
        if (piece.isEmpty() ||
            !kd_upgrade_image::allText(reinterpret_cast<const uint8_t *>(piece.constData()),
                                       size_t(piece.size())))
            return QString();
    }
    return UpgradeWidget::tr("固件文件不是二进制镜像，不能直接烧录!");
}

// What an upgrade that did not finish left of the node's firmware, told by
// its reports: erased once the node acknowledged the erase; nothing erased
// when the node refused it or before it was sent; unknown when it went
// unanswered or a stop cut its wait short.
QString firmwareLeft(UpgradeWidget::Erase erase, const QString &text) {
    switch (erase) {
    case UpgradeWidget::Erase::Done:
        return UpgradeWidget::tr("固件已被擦除，节点停留在BOOT模式，请重新更新固件!");
    case UpgradeWidget::Erase::Refused:
        return UpgradeWidget::tr("节点拒绝擦除（固件文件可能超出节点的存储空间），固件未改变!");
    case UpgradeWidget::Erase::Unconfirmed: break;
    case UpgradeWidget::Erase::NotDone:
        // With no erase report received, this one text still means the erase was tried and failed,
        // so it shares the cautious message below with Unconfirmed. The comparison is exact and
        // depends on the library's wording.
        if (text != QLatin1String("Failed to erase data!"))
            return UpgradeWidget::tr("固件未改变!");
        break;
    }
    return UpgradeWidget::tr("节点未应答擦除，固件可能已被擦除，节点可能停留在BOOT模式，请重新更新固件!");
}

}  // namespace

UpgradeWidget::UpgradeWidget(QWidget *parent) : QWidget(parent), ui(new Ui::UpgradeWidget) {
    ui->setupUi(this);

    scanDialog = new QProgressDialog(tr("正在扫描节点..."), tr("取消"), 0, 100, this);
    scanDialog->setWindowTitle(tr("扫描节点"));
    scanDialog->setModal(true);
    // A new QProgressDialog shows itself after its minimum duration; reset() stops that timer, so
    // neither dialog pops up before it is used.
    scanDialog->reset();
    scanDialog->hide();
    upgradeDialog = new QProgressDialog(tr("正在更新固件..."), tr("取消"), 0, 100, this);
    upgradeDialog->setWindowTitle(tr("更新固件"));
    upgradeDialog->setModal(true);
    upgradeDialog->reset();
    upgradeDialog->hide();

    QTableWidget *t = ui->tbWidget;
    t->setColumnHidden(ColumnCheck, true);
    t->verticalHeader()->setDefaultSectionSize(20);
    t->setColumnWidth(ColumnNode, 150);
    t->setColumnWidth(ColumnKind, 190);
    t->setColumnWidth(ColumnVersion, 230);
    t->setColumnWidth(ColumnState, 230);
    t->horizontalHeader()->setSectionResizeMode(ColumnVersion, QHeaderView::Stretch);
    t->horizontalHeader()->setSectionResizeMode(ColumnState, QHeaderView::Stretch);

    Upgrade *up = Upgrade::instance();
    // finished comes after a complete scan and after a cancelled one, so the dialog closes either
    // way.
    connect(up, &QThread::finished, scanDialog, &QProgressDialog::reset);
    connect(up, &Upgrade::scanNodeProgress, scanDialog, &QProgressDialog::setValue);
    // A QThread object belongs to the thread that created it, not to the one it runs, so
    // stopScan() can wait for run() without waiting for itself.
    connect(scanDialog, &QProgressDialog::canceled, up, &Upgrade::stopScan);
    connect(upgradeDialog, &QProgressDialog::canceled, up, &Upgrade::stopUpgrade);
    // States other than started and progress close the dialog. reset() does not emit canceled, so
    // closing it this way does not call stopUpgrade().
    connect(up, &Upgrade::upgradeInfo, upgradeDialog,
            [this](upgrade_UpgradeState state, int percent, QString) {
                if (state == upgrade_Started)
                    upgradeDialog->setValue(1);
                else if (state == upgrade_Progress)
                    upgradeDialog->setValue(percent);
                else
                    upgradeDialog->reset();
            });
    connect(up, &Upgrade::deviceStateUpdated, this, &UpgradeWidget::showDeviceState);
    connect(up, &Upgrade::nodeScaned, this, &UpgradeWidget::addNode);
    // Connected after the progress dialog's handler: slots run in connection order, so the modal
    // dialog is closed before a result box opens.
    connect(up, &Upgrade::upgradeInfo, this, &UpgradeWidget::handleUpgradeInfo);

    ui->btnOpenDevice->setText(tr("打开设备"));
    ui->txtbData->document()->setMaximumBlockCount(TrafficLines);
    trafficTimer_ = startTimer(kTrafficPeriodMs);
}

UpgradeWidget::~UpgradeWidget() { delete ui; }

void UpgradeWidget::showDeviceState(bool isOpen) {
    ui->btnOpenDevice->setText(isOpen ? tr("关闭设备") : tr("打开设备"));
}

void UpgradeWidget::on_btnOpenDevice_clicked() {
    // The button's text serves as the open or closed state. showDeviceState() sets it from the
    // gateway's signal, so the string compared here must stay the same as the one set there.
    if (ui->btnOpenDevice->text() == tr("打开设备")) {
        UpgradeConnectDialog dialog(this);
        dialog.exec();
    } else {
        Upgrade::instance()->closeDevice();
    }
}

void UpgradeWidget::on_btnScanNode_clicked() {
    ScanDevRangeDialog range(this);
    if (range.exec() != QDialog::Accepted)
        return;
    QTableWidget *t = ui->tbWidget;
    t->verticalHeader()->setVisible(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows and nodes are emptied together to keep row i and nodes[i] the same node.
    t->setRowCount(0);
    nodes.clear();
    QThread::msleep(100);
    // Progress values are node ids, so the bar's range is the scanned range: for 0x10..0x20, node
    // 0x18 stands at half.
    scanDialog->setRange(range.start, range.end);
    scanDialog->show();
    Upgrade::instance()->startScan(range.start, range.end);
}

void UpgradeWidget::addNode(NodeInfo info) {
    nodes.append(info);
    QTableWidget *t = ui->tbWidget;
    const int row = t->rowCount();
    t->insertRow(row);
    auto *check = new QTableWidgetItem;
    check->setCheckState(Qt::Checked);
    t->setItem(row, ColumnCheck, check);
    // Node 26 is shown as 0x1a(26).
    auto *node = new QTableWidgetItem(QStringLiteral("0x%1(%2)").arg(info.nodeId, 0, 16).arg(info.nodeId));
    node->setData(Qt::UserRole, info.nodeId);
    t->setItem(row, ColumnNode, node);
    t->setItem(row, ColumnKind,
               new QTableWidgetItem(info.mode == 1 ? QStringLiteral("BOOT") : QStringLiteral("APP")));
    t->setItem(row, ColumnVersion, new QTableWidgetItem(info.info));
    t->setItem(row, ColumnState, new QTableWidgetItem(tr("等待更新")));
}

void UpgradeWidget::on_btnOpenFile_clicked() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open files"), QString(), tr("Binary Files (*.bin);;Hex Files (*.hex);;All Files (*.*)"));
    ui->txtFirewareFile->setText(path);
}

void UpgradeWidget::on_btnUpgrade_clicked() {
    const QString path = ui->txtFirewareFile->text();
    if (path.isEmpty())
        return warn(tr("文件路径为空!"));
    const int row = ui->tbWidget->currentRow();
    if (row < 0)
        return warn(tr("请选择节点!"));
    if (nodes.isEmpty() || row >= nodes.size())
        return warn(tr("请重新扫描节点!"));
    // Checked before the node leaves its application for nothing.
    const QString problem = imageProblem(path);
    if (!problem.isEmpty())
        return warn(problem);

    // A reference, so the check below also updates the list entry, and upgrade() receives the
    // motor type just read. Without an answer, the values of the last successful check stay in
    // use.
    NodeInfo &info = nodes[row];
    Upgrade *up = Upgrade::instance();
    up->execute(info.nodeId, 1);
    if (up->checkNode(info.nodeId, info)) {
        setCell(row, ColumnKind, info.mode == 1 ? QStringLiteral("BOOT") : QStringLiteral("APP"));
        setCell(row, ColumnVersion, info.info);
    }
    setCell(row, ColumnState, tr("正在更新..."));
    // Reports go to this node's row, wherever the selection moves meanwhile.
    upgradingNode_ = info.nodeId;
    // Started last, because its reports find their row through upgradingNode_.
    up->upgrade(info, path, ui->spxInv->value());
}

void UpgradeWidget::on_btnApp_clicked() { switchNode(0); }
void UpgradeWidget::on_btnBoot_clicked() { switchNode(1); }

void UpgradeWidget::switchNode(int mode) {
    const int row = ui->tbWidget->currentRow();
    if (row < 0)
        return warn(tr("请选择节点!"));
    if (nodes.isEmpty() || row >= nodes.size())
        return warn(tr("请重新扫描节点!"));
    const int nodeId = nodes[row].nodeId;
    if (!Upgrade::instance()->execute(nodeId, mode))
        return warn(tr("进入%1模式失败!").arg(mode == 1 ? QStringLiteral("BOOT") : QStringLiteral("APP")));
    // If the node already answers in the wanted mode here, followSwitch() returns at its first
    // test and no timer is started.
    refreshCurrentNode();
    followSwitch(nodeId, mode, kSwitchTries);
}

// Each try arms one single-shot timer and returns, so the window keeps working between tries. The
// chain ends when the node's mode matches, its row is gone or the tries run out, and running out
// shows no message.
void UpgradeWidget::followSwitch(int nodeId, int mode, int triesLeft) {
    const int row = rowOfNode(nodeId);
    if (row < 0 || nodes[row].mode == mode || triesLeft <= 0)
        return;
    // The node id is captured instead of the row, which a rescan may change within the 200 ms.
    // With this as the context object, a pending timer is dropped when the page is destroyed.
    QTimer::singleShot(kSwitchRetryMs, this, [this, nodeId, mode, triesLeft] {
        const int r = rowOfNode(nodeId);
        if (r < 0)
            return;
        refreshNode(r);
        followSwitch(nodeId, mode, triesLeft - 1);
    });
}

void UpgradeWidget::refreshCurrentNode() {
    const int row = ui->tbWidget->currentRow();
    if (row >= 0 && row < nodes.size())
        refreshNode(row);
}

bool UpgradeWidget::refreshNode(int row) {
    NodeInfo &info = nodes[row];
    // checkNode() leaves info alone when it fails, so a silent node keeps its list entry and its
    // cells as they were.
    if (!Upgrade::instance()->checkNode(info.nodeId, info))
        return false;
    setCell(row, ColumnKind, info.mode == 1 ? QStringLiteral("BOOT") : QStringLiteral("APP"));
    setCell(row, ColumnVersion, info.info);
    return true;
}

void UpgradeWidget::recheckNode(int row) {
    // Only the cells turn to "--"; nodes[row] keeps the last values read.
    if (refreshNode(row))
        return;
    // No answer: what the node runs now is not known.
    setCell(row, ColumnKind, QStringLiteral("--"));
    setCell(row, ColumnVersion, QStringLiteral("--"));
}

void UpgradeWidget::handleUpgradeInfo(upgrade_UpgradeState state, int, QString text) {
    // The row of the node being upgraded, looked up now: a rescan may have
    // moved or removed it.
    const int row = rowOfNode(upgradingNode_);
    // erase_ carries the story from one report to the next: Started resets it, Progress moves it
    // on, and Stopped or Failed turns it into the message. Started, then a Progress without text,
    // then Failed therefore reports erased firmware.
    switch (state) {
    case upgrade_Finished:
        // With the row gone after a rescan, the table is left alone but the box still tells the
        // outcome. The row is updated first because the box returns only when dismissed.
        if (row >= 0) {
            recheckNode(row);
            setCell(row, ColumnState, tr("固件更新成功!"));
        }
        QMessageBox::information(this, tr("提示"), tr("固件升级成功!"), QMessageBox::Yes);
        break;
    case upgrade_Stopped:
        // A stopped or failed upgrade may leave the node in its boot loader:
        // the row must not go on saying what ran before.
        if (row >= 0) {
            recheckNode(row);
            setCell(row, ColumnState, tr("已取消!"));
        }
        // A stop leaves the node's firmware as a failure at the same moment
        // would: the box says what is left of it.
        QMessageBox::warning(this, tr("提示"), text + QLatin1Char('\n') + firmwareLeft(erase_, text),
                             QMessageBox::Yes);
        break;
    case upgrade_Failed:
        if (row >= 0) {
            recheckNode(row);
            setCell(row, ColumnState, tr("固件更新失败!"));
        }
        QMessageBox::critical(this, tr("提示"), text + QLatin1Char('\n') + firmwareLeft(erase_, text),
                              QMessageBox::Yes);
        break;
    // Reset here so that a new run does not inherit the outcome of the last one.
    case upgrade_Started: erase_ = Erase::NotDone; break;
    case upgrade_Progress:
        // Progress without text is taken as proof that the erase went through. A text other than
        // the two known ones leaves erase_ unchanged.
        if (text.isEmpty())
            erase_ = Erase::Done;
        else if (text == QLatin1String(upgrade_textEraseRefused))
            erase_ = Erase::Refused;
        else if (text == QLatin1String(upgrade_textEraseUnconfirmed))
            erase_ = Erase::Unconfirmed;
        break;
    default: break;
    }
}

void UpgradeWidget::timerEvent(QTimerEvent *event) {
    if (event->timerId() != trafficTimer_)
        return QWidget::timerEvent(event);
    QList<upgrade_CanMsg> frames;
    {
        QMutexLocker lock(&upgradeTrafficMutex);
        // Swapping takes all frames at once and leaves the shared list empty. The formatting
        // happens after the lock is released, so the library's callbacks are not held up by it.
        frames.swap(upgradeTraffic);
    }
    if (frames.isEmpty())
        return;
    QString lines;
    for (const upgrade_CanMsg &m : frames) {
        // Counts on past the lines the view has dropped; only the clear button restarts it.
        ++lineCount;
        QString data;
        for (int i = 0; i < m.len && i < 8; ++i) {
            if (i)
                data += QLatin1Char(' ');
            // Two digits with a leading zero: the bytes 5 and 10 give "05 0a".
            data += QStringLiteral("%1").arg(m.data[i], 2, 16, QLatin1Char('0'));
        }
        if (!lines.isEmpty())
            lines += QLatin1Char('\n');
        // The time is taken while formatting, not on arrival, so it can trail the frame by a timer
        // period or more.
        lines += QStringLiteral("[%1]\t").arg(lineCount) + (m.direction ? tr("[发送] ") : tr("[接收] ")) +
                 QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")) +
                 QStringLiteral(" [ID]:0x%1\t ").arg(m.id, 0, 16) + tr("数据(Hex)：") + data;
    }
    // append() starts a new paragraph itself, which is why the lines are joined without a trailing
    // newline. One call per tick also spares the view an update for each frame.
    ui->txtbData->append(lines);
}

void UpgradeWidget::on_btnClear_clicked() {
    ui->txtbData->clear();
    lineCount = 0;
}

void UpgradeWidget::on_btnExport_clicked() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("保存表格"), QDir::currentPath() + "/DebugConfig", tr("csv File(*.csv)"));
    if (path.isEmpty()) {
        QMessageBox::warning(nullptr, tr("File Error"), tr("Unable to open file for writing."));
        return;
    }
    // Each run of blanks becomes one comma: "[1]", a tab, "[发送] 10:00:00:000 [ID]:0x601" becomes
    // "[1],[发送],10:00:00:000,[ID]:0x601". Each data byte after the first gets its own column,
    // while the first stays joined to its label.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text;
    for (const QString &line : ui->txtbData->toPlainText().split(QLatin1Char('\n')))
        text += line.split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(',')) + QLatin1Char('\n');
    // Success only once every byte is on disk; a failed write keeps the
    // file that was there.
    bool notOpened = false;
    const QString failure = savefile::write(path, text.toUtf8(), &notOpened);
    if (!failure.isEmpty()) {
        QMessageBox::warning(
            nullptr, tr("File Error"),
            notOpened ? tr("Unable to open file for writing.") : tr("Unable to write file: %1").arg(failure));
        return;
    }
    QMessageBox::information(nullptr, tr("Success"), tr("File exported successfully."));
}

// The index in nodes doubles as the table row. The initial upgradingNode_ of -1 matches no scanned
// node, as scanned ids start at 1.
int UpgradeWidget::rowOfNode(int nodeId) const {
    for (int i = 0; i < nodes.size(); ++i)
        if (nodes[i].nodeId == nodeId)
            return i;
    return -1;
}

void UpgradeWidget::setCell(int row, int column, const QString &text) {
    // item() is null for a cell never filled; the table takes ownership of the item created for
    // it.
    if (QTableWidgetItem *item = ui->tbWidget->item(row, column))
        item->setText(text);
    else
        ui->tbWidget->setItem(row, column, new QTableWidgetItem(text));
}

void UpgradeWidget::warn(const QString &text) {
    QMessageBox::warning(this, tr("警告"), text, QMessageBox::Ok);
}
