/*
 * Checks a chosen image, port and bit rate, then runs the upgrade through a worker object in a
 * second thread. Orders go out as queued signals, parameters first, then run, and stop to end it;
 * status, progress and the state of the flash come back the same way. Two fields steer the dialog:
 * runActive decides whether messages from the worker are still heeded, and upgrading, the last
 * status received, decides whether leaving needs a confirmation. Quitting or closing clears both.
 */
#include "firmwareupgrade.h"

#include "boundparam.h"
#include "commumanage.h"
#include "dialogflags.h"
#include "formparts.h"
#include "globalinstance.h"
#include "logging.h"
#include "paramwidgets.h"
#include "upgradeworker.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <sys/stat.h>

namespace {

QPushButton *button(const char *name, const QString &text, QWidget *parent) {
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

using formparts::label;

}  // namespace

FirmwareUpgrade::FirmwareUpgrade(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FirmwareUpgrade"));

    lineE_file = new QLineEdit(this);
    lineE_file->setObjectName(QStringLiteral("lineE_file"));
    btn_selectFile = button("btn_selectFile", QStringLiteral("浏览"), this);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    btn_update = button("btn_update", QStringLiteral("升级"), this);
    comboBox = new ArdoPortComboBox(this);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    // A port the machine does not list (a pseudo-terminal, a symlink) can be typed.
    comboBox->setEditable(true);
    comboBox_bautRate = new ArdoBautComboBox(this);
    comboBox_bautRate->setObjectName(QStringLiteral("comboBox_bautRate"));
    checkBox_forceUpdate = new QCheckBox(QStringLiteral("强制升级"), this);
    checkBox_forceUpdate->setObjectName(QStringLiteral("checkBox_forceUpdate"));
    label_connectStatus = label("label_connectStatus", QStringLiteral("固件升级状态： 未连接"), this);
    label_connectStatus->setStyleSheet(QStringLiteral("color: rgb(0, 85, 255);"));
    checkBox = new QCheckBox(QStringLiteral("完成后自动关闭"), this);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    btn_quit = button("btn_quit", QStringLiteral("退出"), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(label("label", QStringLiteral("固件路径"), this), 0, 0);
    grid->addWidget(lineE_file, 0, 1, 1, 3);
    grid->addWidget(btn_selectFile, 0, 4);
    grid->addWidget(label("label_3", QStringLiteral("端口号"), this), 1, 0);
    grid->addWidget(comboBox, 1, 1);
    grid->addWidget(label("label_4", QStringLiteral("波特率"), this), 1, 2);
    grid->addWidget(comboBox_bautRate, 1, 3);
    grid->addWidget(checkBox_forceUpdate, 1, 4);
    grid->addWidget(label("label_2", QStringLiteral("进度"), this), 2, 0);
    grid->addWidget(progressBar, 2, 1, 1, 3);
    grid->addWidget(btn_update, 2, 4);
    grid->addWidget(label_connectStatus, 3, 0, 1, 3);
    grid->addWidget(checkBox, 3, 3);
    grid->addWidget(btn_quit, 3, 4);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    noHelpButton(this);
    setWindowTitle(QStringLiteral("固件升级"));

    workerThread = new QThread(this);
    // Created without a parent because QObject refuses to move an object that has one to another
    // thread; the finished connection below deletes it instead.
    worker = new UpgradeWorker;
    connect(worker, &UpgradeWorker::signalNotifyStatus, this, &FirmwareUpgrade::onStatus);
    connect(worker, &UpgradeWorker::signalProccessValue, this, &FirmwareUpgrade::onProgress);
    connect(worker, &UpgradeWorker::upgradeFinished, this, &FirmwareUpgrade::onFinished);
    // Passing this as the context object runs the lambda in the dialog's thread and drops the
    // connection when the dialog is destroyed.
    connect(worker, &UpgradeWorker::signalNeedDisPower, this, [this] {
        if (runActive)
            emit signalNeedDisPower();
    });
    connect(worker, &UpgradeWorker::signalFlashLeft, this, &FirmwareUpgrade::onFlashLeft);
    connect(this, &FirmwareUpgrade::signStop, worker, &UpgradeWorker::stop);
    connect(this, &FirmwareUpgrade::signRun, worker, &UpgradeWorker::run);
    connect(this, &FirmwareUpgrade::signSetParams, worker, &UpgradeWorker::setParams);
    connect(this, &FirmwareUpgrade::signChooseDisPower, worker, &UpgradeWorker::slotChooseDisPower);
    // The worker is deleted in its own thread as the thread ends.
    connect(GlobalInstance::instance(), &GlobalInstance::signCurrBautRate, this,
            &FirmwareUpgrade::slotCurrBautRate);
    connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
    // These slots have names that Qt's connectSlotsByName would match, but they are wired by hand;
    // calling that function as well would run each slot twice per click.
    connect(btn_quit, &QPushButton::clicked, this, &FirmwareUpgrade::on_btn_quit_clicked);
    connect(btn_selectFile, &QPushButton::clicked, this, &FirmwareUpgrade::on_btn_selectFile_clicked);
    connect(btn_update, &QPushButton::clicked, this, &FirmwareUpgrade::on_btn_update_clicked);

    setAutoFillBackground(true);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/firmwareUpgrade.qss"));
    // The connections above stay valid after the move: an automatic connection compares threads at
    // each emit, so from here on calls in both directions are queued.
    worker->moveToThread(workerThread);
    workerThread->start();
    setFixedSize(600, 300);
}

// The wait is needed because workerThread is a child of this dialog, and destroying a QThread that
// still runs aborts the program. It blocks the caller until the thread has ended.
FirmwareUpgrade::~FirmwareUpgrade() {
    runActive = false;
    emit signStop();
    workerThread->quit();
    workerThread->wait();
}

// If the combo box is not editable, a rate missing from its list leaves the selection as it was.
void FirmwareUpgrade::slotCurrBautRate(int rate) { comboBox_bautRate->setCurrentText(QString::number(rate)); }

bool FirmwareUpgrade::portExists(const QString &name) {
    if (name.isEmpty())
        return false;
    if (CommuManage::availablePorts().contains(name))
        return true;
    // A bare name is looked up under /dev, so "ttyUSB0" becomes "/dev/ttyUSB0", while "/tmp/vport"
    // is taken as it stands. stat follows symlinks, so a link to a character device passes and a
    // regular file or directory does not.
    const QString path = name.startsWith(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Returns the first problem found, with the cheap checks ahead of reading the content. The
// empty-file check must precede the loop: with nothing to read, the loop would be skipped and the
// file reported as text.
QString FirmwareUpgrade::imageFileProblem(const QString &path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return QStringLiteral("无效的固件路径，请确认");
    if (UpgradeWorker::imageTypeOf(path) < 0)
        return UpgradeWorker::unknownTypeText();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无效的固件路径，请确认");
    if (file.size() == 0)
        return QStringLiteral("固件文件为空，请确认");
    if (file.size() > UpgradeWorker::kMaxImageBytes)
        return UpgradeWorker::tooLargeText(file.size());
    // The boot loader takes bytes as they come: a text file (Intel HEX, say)
    // would be written into the flash as it stands. Only the whole file tells.
    while (!file.atEnd()) {
        // One piece that is not text is enough to accept the file. An image of 150000 bytes is
        // read as 65536, 65536 and 18928 bytes, and is refused only if all three look like text.
        const QByteArray piece = file.read(64 * 1024);
        if (!UpgradeWorker::isTextImage(piece))
            return QString();
    }
    return QStringLiteral("固件文件不是二进制镜像，请确认");
}

void FirmwareUpgrade::warn(const QString &text) { QMessageBox::warning(this, QStringLiteral("错误"), text); }

void FirmwareUpgrade::on_btn_selectFile_clicked() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("固件文件选择"), QString(),
                                                      QStringLiteral("firmware (*.kam *.kfp)"));
    // A cancelled file dialog returns an empty path, and the earlier choice is then kept.
    if (!path.isEmpty())
        lineE_file->setText(path);
}

// Nothing is signalled and no state changes until port, file and rate have all passed, so a
// refused click leaves the dialog ready for another try.
void FirmwareUpgrade::on_btn_update_clicked() {
    const QString port = comboBox->currentText().trimmed();
    if (!portExists(port)) {
        warn(QStringLiteral("无效的端口号，请确认"));
        return;
    }
    const QString path = lineE_file->text();
    const QString problem = imageFileProblem(path);
    if (!problem.isEmpty()) {
        warn(problem);
        return;
    }
    bool ok = false;
    const int rate = comboBox_bautRate->currentText().trimmed().toInt(&ok);
    // Text such as "115200 baud" fails the conversion and clears ok; "0" and "-9600" convert but
    // are caught by the range test.
    if (!ok || rate <= 0) {
        warn(QStringLiteral("无效的波特率，请确认"));
        return;
    }
    emit signReadyUpdate();
    btn_update->setEnabled(false);
    progressBar->setValue(0);
    // Set before the run is requested, since the handlers drop every worker message while it is
    // false.
    runActive = true;
    // Both signals go to the same receiver, and Qt delivers queued calls in the order they were
    // posted, so the parameters are in place when run starts.
    emit signSetParams(port, rate, path, checkBox_forceUpdate->isChecked());
    emit signRun();
}

// Any status other than 0 counts as a running upgrade, and 0 frees the button for another attempt.
// Status 0 leaves runActive set, so a finish or flash message that follows it is still handled.
void FirmwareUpgrade::onStatus(int status, const QString &msg) {
    if (!runActive)
        return;
    upgrading = status;
    label_connectStatus->setText(msg);
    logging::Logging::instance()->info(msg);
    if (status == 0)
        btn_update->setEnabled(true);
}

void FirmwareUpgrade::onProgress(int value) {
    if (runActive)
        progressBar->setValue(value);
}

void FirmwareUpgrade::onFinished() {
    // close() passes through closeEvent, which asks for confirmation unless a status of 0 has
    // arrived before this signal.
    if (runActive && checkBox->isChecked())
        close();
}

void FirmwareUpgrade::onFlashLeft(int state) {
    if (!runActive)
        return;
    QString text;
    switch (state) {
    case UpgradeWorker::FlashEraseRefused:
        text = QStringLiteral(
            "升级失败：驱动器拒绝擦除（固件文件可能超出驱动器的存储空间），驱动器固件未改变。");
        break;
    case UpgradeWorker::FlashMaybeErased:
        text = QStringLiteral(
            "升级失败：驱动器未应答擦除，驱动器固件可能已被擦除，驱动器可能停留在引导程序中。"
            "请保持连接并重新点击“升级”写入固件。");
        break;
    case UpgradeWorker::FlashErased:
        text = QStringLiteral(
            "升级失败：驱动器固件已被擦除，驱动器停留在引导程序中。"
            "请保持连接并重新点击“升级”写入固件。");
        break;
    // Other states need no warning, so no box appears.
    default: return;
    }
    QMessageBox::warning(this, QStringLiteral("警告"), text);
}

QString FirmwareUpgrade::closeQuestion(bool flashOpen) {
    if (!flashOpen)
        return QStringLiteral("固件升级中，确定要退出吗？");
    return QStringLiteral(
        "固件升级中，驱动器的固件已开始擦除。现在退出将停止升级，驱动器会停留在引导程序中，"
        "没有固件，必须重新升级。确定要退出吗？");
}

// exec() runs its own event loop, so the upgrade goes on and its status and progress keep arriving
// while the question is open. Anything but the OK button counts as a refusal.
bool FirmwareUpgrade::confirmClose() {
    // Once the erase has begun, stopping costs the drive its firmware.
    QMessageBox box(QMessageBox::Question, QStringLiteral("提示"), closeQuestion(worker->flashOpen()),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确认"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    return box.exec() == QMessageBox::Ok;
}

// Clearing the flag first silences messages already queued from the worker, which itself learns of
// the stop only through the signal. Closing an idle dialog also comes through here.
void FirmwareUpgrade::stopRun() {
    runActive = false;
    emit signStop();
}

bool FirmwareUpgrade::confirmQuit() {
    if (upgrading == 0)
        return true;
    // The question belongs to the upgrade: show it over the dialog, even
    // when the dialog was put away while the upgrade went on.
    show();
    raise();
    activateWindow();
    if (!confirmClose())
        return false;
    stopRun();
    // Reset by hand, because onStatus now ignores whatever final status the stopped run reports.
    upgrading = 0;
    return true;
}

void FirmwareUpgrade::on_btn_quit_clicked() {
    if (upgrading != 0 && !confirmClose())
        return;
    stopRun();
    // Must be 0 before close(), or closeEvent would put the same question a second time.
    upgrading = 0;
    close();
}

// Puts the form back to its unconnected state, so that reopening the dialog shows no trace of the
// last run. Ignoring the event keeps the dialog open and the upgrade running.
void FirmwareUpgrade::closeEvent(QCloseEvent *e) {
    if (upgrading != 0 && !confirmClose()) {
        e->ignore();
        return;
    }
    e->accept();
    upgrading = 0;
    label_connectStatus->setText(QStringLiteral("固件升级状态：未连接"));
    btn_update->setEnabled(true);
    progressBar->setValue(0);
    stopRun();
}
