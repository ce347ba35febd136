/*
 * Runs a firmware upgrade over a serial port as a state machine: mainRun acts on runState once a
 * second, opening the port, asking the console for the drive's state, loading the image and
 * starting the boot-loader exchange. Two faster timers then drive that exchange until it fails or
 * hands back to mainRun, which asks the new firmware's console for an answer. sendCommand blocks
 * and reads the port itself, so readyRead must be disconnected while it runs. A failing step sets
 * RunFailed, and the next tick closes the port in endRun.
 */
#include "upgradeworker.h"

#include "linetext.h"
#include "logging.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTimer>

#include <array>

namespace {

logging::Logging *appLog() { return logging::Logging::instance(); }

}  // namespace

// ------------------------------------------------------------------ helpers

quint32 UpgradeWorker::crc32Of(const QByteArray &data) {
    // Built once, on the first call, and shared by later ones. This is the common reflected
    // CRC-32: low bit first, start value and final inversion both all ones, so "123456789" gives
    // CBF43926 and empty data gives 0.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char b : data)
        crc = table[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The cast to quint8 matters: where char is signed, a byte FF would otherwise add -1 instead of
// 255. The sum wraps modulo 2^32.
quint32 UpgradeWorker::byteSumOf(const QByteArray &data) {
    quint32 sum = 0;
    for (const char b : data)
        sum += quint8(b);
    return sum;
}

// Reverses the bit order, bit i moving to bit 7 - i: 0x13 (00010011) becomes 0xC8 (11001000).
quint8 UpgradeWorker::mirrored(quint8 b) {
    quint8 out = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            out |= quint8(1u << (7 - i));
    return out;
}

// The product is taken in 64 bits so that a large block number cannot overflow. 1 of 3 gives 33,
// and a count of 0 gives 0 instead of a division by zero.
int UpgradeWorker::progressOf(int done, int count) {
    // Whole-number arithmetic: the exact truncation of 100 k / n (in floating
    // point 29 / 100 * 100 comes out just under 29).
    return count > 0 ? int(qint64(done) * 100 / count) : 0;
}

// Rounds up: one byte more than a full block makes two blocks, and a length of 0 makes none.
int UpgradeWorker::blockCountOf(int length) { return length / kBlockSize + (length % kBlockSize ? 1 : 0); }

// Returns a full kBlockSize bytes whatever the index: the tail of a short last block stays zero,
// and an index past the end yields zeros only, because qBound turns the negative remainder into 0.
// FPGA images have each byte's bits reversed on the way; the image itself is not changed.
QByteArray UpgradeWorker::blockOf(const QByteArray &image, int index, bool fpga) {
    QByteArray block(kBlockSize, '\0');
    const int from = index * kBlockSize;
    const int n = qBound(0, image.size() - from, kBlockSize);
    for (int i = 0; i < n; ++i) {
        const quint8 b = quint8(image.at(from + i));
        block[i] = char(fpga ? mirrored(b) : b);
    }
    return block;
}

// A single byte outside printable ASCII, tab, CR and LF is enough to count as binary, so text with
// UTF-8 characters beyond ASCII is not recognised as text. Empty input gives false; the loader
// reports that case separately.
bool UpgradeWorker::isTextImage(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return false;
    for (const char ch : bytes) {
        const quint8 c = quint8(ch);
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n'))
            return false;
    }
    return true;
}

// Judges by the file name alone, ignoring case. The result picks the path through the rest of the
// run: 0 takes the MCU entry with the CRC check codes, 1 the FPGA entry with mirrored blocks, and
// -1 is refused by loadFirmwareFile.
int UpgradeWorker::imageTypeOf(const QString &path) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".kam")))
        return 0;
    if (lower.endsWith(QLatin1String(".kfp")))
        return 1;
    return -1;
}

QString UpgradeWorker::unknownTypeText() { return QStringLiteral("不支持的固件类型，请选择.kam或.kfp文件"); }

QString UpgradeWorker::tooLargeText(qint64 size) {
    return QStringLiteral("固件文件过大（%1字节，引导程序最多接受%2字节），请确认")
        .arg(size)
        .arg(kMaxImageBytes);
}

// ------------------------------------------------------------- construction

UpgradeWorker::UpgradeWorker(QObject *parent) : QObject(parent) {
    // The port and the timers are children of the worker, so moving the worker to another thread
    // takes them along. No timer starts here; run() and the RunStart step do that.
    serialPort = new QSerialPort(this);
    mainTimer = new QTimer(this);
    mainTimer->setInterval(1000);
    iapTimer = new QTimer(this);
    iapTimer->setInterval(kTickMs);
    rxTimer = new QTimer(this);
    rxTimer->setInterval(kTickMs);
    connect(mainTimer, &QTimer::timeout, this, &UpgradeWorker::mainRun);
    connect(iapTimer, &QTimer::timeout, this, &UpgradeWorker::IapProc_10ms);
    connect(rxTimer, &QTimer::timeout, this, &UpgradeWorker::RxDataProc_10ms);
    blockBuffer = QByteArray(kBlockSize, '\0');
}

UpgradeWorker::~UpgradeWorker() {
    // A dialog that goes while a run is on may not get its stop through
    // before the thread ends.
    reportStopped();
    mainTimer->stop();
    iapTimer->stop();
    rxTimer->stop();
    runFlag = false;
    serialPort->close();
    serialPort->deleteLater();
}

// -------------------------------------------------------------------- slots

void UpgradeWorker::setParams(const QString &port, int baurd, const QString &file, bool isForce) {
    // Only stores the values. They are read later, port and speed in RunOpen, the file in RunLoad
    // and the force flag after the second check code, so they must be set before run().
    portName = port;
    baudRate = baurd;
    filePath = file;
    forceUpdate = isForce;
}

void UpgradeWorker::run() {
    // Ends what an earlier run may have left ticking before the state is reset. The port is not
    // touched here: the first mainRun tick, one second later, opens it.
    stopExchange();
    runState = RunOpen;
    iapState = IapIdle;
    tickBudget = 0;
    resendCounter = 0;
    copiesSent = 0;
    guardActive = false;
    flashState = FlashUntouched;
    imageOpen = false;
    appTries = 0;
    rxBuffer.clear();
    runFlag = true;
    mainTimer->start();
}

void UpgradeWorker::stop() {
    // Must come before runFlag is cleared, as reportStopped logs nothing for a run that is no
    // longer flagged as on.
    reportStopped();
    mainTimer->stop();
    iapTimer->stop();
    rxTimer->stop();
    runFlag = false;
    setReadyReadConnected(false);
    rxBuffer.clear();
    serialPort->close();
}

void UpgradeWorker::slotChooseDisPower(bool disable) {
    // An answer that comes after the run was stopped belongs to no run.
    if (!runFlag || runState != RunAskUser)
        return;
    if (disable) {
        QByteArray value;
        if (sendCommand(QStringLiteral("k"), 1000, value) == 0) {
            runState = RunLoad;
        } else {
            status(0, QStringLiteral("禁能失败"));
            runState = RunFailed;
        }
        return;
    }
    // Declining ends the run as a failure; the next mainRun tick sees RunFailed and stops the
    // timer.
    serialPort->close();
    status(0, QStringLiteral("用户已取消升级"));
    runState = RunFailed;
}

// ----------------------------------------------------------------- main run

void UpgradeWorker::mainRun() {
    if (!runFlag)
        return;
    switch (runState) {
    case RunOpen: {
        // The status query below reads the port directly; a connected onReadyRead would take the
        // bytes into rxBuffer first.
        setReadyReadConnected(false);
        serialPort->setPortName(portName);
        serialPort->setBaudRate(baudRate);
        serialPort->setDataBits(QSerialPort::Data8);
        serialPort->setParity(QSerialPort::NoParity);
        serialPort->setStopBits(QSerialPort::OneStop);
        serialPort->setFlowControl(QSerialPort::NoFlowControl);
        if (!serialPort->open(QIODevice::ReadWrite)) {
            status(0, QStringLiteral("打开串口失败: %1").arg(serialPort->errorString()));
            runState = RunFailed;
            break;
        }
        status(1, QStringLiteral("固件升级状态： 已连接"));
        QByteArray value;
        QByteArray reply;
        const int result = sendCommand(QStringLiteral("st"), 1000, value, &reply);
        // The query can block for up to a second. If the run was ended meanwhile, its state is
        // left alone.
        if (!runFlag)
            break;
        // A drive that refuses or stays silent does not end the run: the upgrade goes on without
        // the question about its power stage.
        if (result != 0) {
            status(1, QStringLiteral("未查询到设备状态"));
            runState = RunLoad;
            break;
        }
        // The whole reply after the echo counts: "Drive Active" need not be
        // on the first line.
        const int echo = reply.indexOf("st\r");
        if (echo >= 0 && reply.indexOf("Drive Active", echo + 3) >= 0) {
            // No case below handles RunAskUser, so the ticks pass idly until slotChooseDisPower
            // moves the state on.
            runState = RunAskUser;
            emit signalNeedDisPower();
        } else {
            runState = RunLoad;
        }
        break;
    }
    case RunLoad: {
        QString failure;
        if (!loadFirmwareFile(failure)) {
            status(0, failure);
            runState = RunFailed;
            break;
        }
        status(1, QStringLiteral("打开文件成功"));
        // Connected only now that the console queries before the exchange are over; from here on
        // received bytes gather in rxBuffer.
        setReadyReadConnected(true);
        runState = RunStart;
        break;
    }
    case RunStart:
        // Bytes that came in since the previous tick answer no request and must not be judged as
        // the entry reply.
        rxBuffer.clear();
        iapState = imageType == 0 ? IapEntry : IapFpgaEntry;
        iapTimer->start();
        rxTimer->start();
        status(1, QStringLiteral("通信建立中..."));
        // mainRun has nothing to do in this state. IapProc_10ms leaves it by setting RunCheckApp
        // on success or by calling failRun.
        runState = RunExchange;
        break;
    case RunCheckApp: checkApplication(); break;
    case RunDone:
        status(0, QStringLiteral("升级完毕"));
        // Set before the signal goes out, so that a receiver that calls stop() at once does not
        // get the finished run logged as stopped.
        runState = RunFinished;
        emit upgradeFinished();
        endRun();
        break;
    case RunFailed: endRun(); break;
    default: break;
    }
}

void UpgradeWorker::checkApplication() {
    // The end acknowledgement says the image arrived, not that the new
    // firmware runs: only its console answering does.
    ++appTries;
    QByteArray value;
    QByteArray reply;
    const int result = sendCommand(QStringLiteral("st"), 1000, value, &reply);
    if (!runFlag)
        return;
    // sendCommand also returns 0 for a reply without the echo, so the echo is checked here; stray
    // bytes do not pass for a running console. An "ERR " reply counts too, since a refusal also
    // comes from a live console.
    const bool answered = (result == 0 && reply.contains("st\r")) || reply.contains("ERR ");
    if (answered) {
        status(0, QStringLiteral("升级成功"));
        runState = RunDone;
        return;
    }
    // Before the limit the state stays RunCheckApp, and the next tick asks again.
    if (appTries >= kAppCheckTries)
        failRun(QStringLiteral("升级后驱动器未返回应用程序"));
}

// Stops the exchange but leaves the main timer running, because its next tick has to see RunFailed
// and call endRun. The flash state is signalled only if the run got as far as sending the image
// length.
void UpgradeWorker::failRun(const QString &text) {
    stopExchange();
    status(0, text);
    runState = RunFailed;
    if (flashState != FlashUntouched)
        emit signalFlashLeft(flashState);
}

void UpgradeWorker::reportStopped() {
    // A run that has ended (or failed, and says so) was not stopped.
    if (!runFlag || runState == RunFailed || runState == RunDone || runState == RunFinished)
        return;
    QString text;
    // Tested before flashState, which also reads FlashErased while blocks are still being written.
    // imageOpen holds from the sending of the length until the end acknowledgement or a refused
    // erase. A stop after 3 of 10 acknowledged blocks logs 3/10.
    if (imageOpen)
        text = QStringLiteral("固件升级已停止：已写入%1/%2块，驱动器停留在引导程序中，没有固件，必须重新升级")
                   .arg(blockIndex)
                   .arg(blockCount);
    else if (flashState == FlashErased)
        text = QStringLiteral("固件升级已停止：固件已全部写入");
    else
        text = QStringLiteral("固件升级已停止：尚未擦除，驱动器固件未改变");
    appLog()->warn(text);
    // Keeps a second call, such as the destructor's after stop(), from logging the same run again.
    runFlag = false;
}

void UpgradeWorker::endRun() {
    mainTimer->stop();
    stopExchange();
    runFlag = false;
    serialPort->close();
}

void UpgradeWorker::stopExchange() {
    // Has to run before any console command that follows an exchange, otherwise onReadyRead and
    // the reply timer would take the answer away from sendCommand.
    iapTimer->stop();
    rxTimer->stop();
    setReadyReadConnected(false);
    guardActive = false;
}

void UpgradeWorker::setReadyReadConnected(bool on) {
    // Qt would call the slot twice per signal after a second connect, so the flag keeps it to one
    // connection.
    if (on == readyReadConnected)
        return;
    if (on)
        connect(serialPort, &QSerialPort::readyRead, this, &UpgradeWorker::onReadyRead);
    else
        disconnect(serialPort, &QSerialPort::readyRead, this, &UpgradeWorker::onReadyRead);
    readyReadConnected = on;
}

// Callers here pass 1 while the run goes on and 0 with a message after which it ends, success
// included.
void UpgradeWorker::status(int value, const QString &msg) { emit signalNotifyStatus(value, msg); }

// --------------------------------------------------------------- the image

bool UpgradeWorker::loadFirmwareFile(QString &failure) {
    // On failure the text for the user is in `failure`, and image, imageType and checkCode keep
    // their old values, since they are set only after the last check.
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("无法打开文件:") << filePath;
        failure = QStringLiteral("打开文件失败");
        return false;
    }
    const int type = imageTypeOf(filePath);
    if (type < 0) {
        failure = unknownTypeText();
        return false;
    }
    // A file beyond what the boot loader takes is refused as such, not read
    // (past 2 GiB a read would come back empty and say "文件为空").
    if (file.size() > kMaxImageBytes) {
        failure = tooLargeText(file.size());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        failure = QStringLiteral("文件为空");
        return false;
    }
    if (isTextImage(bytes)) {
        failure = QStringLiteral("固件文件不是二进制镜像");
        return false;
    }
    imageType = type;
    image = bytes;
    if (imageType == 0)
        computeCrc32();
    else
        computeByteSum();
    return true;
}

void UpgradeWorker::computeCrc32() {
    // IapCheck1 sends this value and IapCheck2 its bitwise complement. The log pads it to 16 hex
    // digits, so CBF43926 appears as 00000000CBF43926.
    checkCode = crc32Of(image);
    appLog()->info(QStringLiteral("校验码：") +
                   QStringLiteral("%1").arg(checkCode, 16, 16, QLatin1Char('0')).toUpper());
}

void UpgradeWorker::computeByteSum() {
    // Logged only: the boot loader's protocol has no place for it.
    checkCode = byteSumOf(image);
    appLog()->info(QStringLiteral("校验码：") +
                   QStringLiteral("%1").arg(checkCode, 8, 16, QLatin1Char('0')).toUpper());
}

// ------------------------------------------------------- console exchange

int UpgradeWorker::sendCommand(const QString &command, int timeoutMs, QByteArray &value, QByteArray *reply) {
    // A stale byte (a late acknowledgement, the rest of an earlier answer)
    // must not pass for this command's answer.
    serialPort->clear(QSerialPort::Input);
    serialPort->readAll();
    const QByteArray line = linetext::toLine(command + QLatin1Char('\r'));
    if (serialPort->write(line) != line.size()) {
        qDebug().noquote() << QStringLiteral("发送失败：") << serialPort->errorString();
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    if (!serialPort->waitForReadyRead(timeoutMs))
        return 1001;
    QByteArray bytes = serialPort->readAll();
    // The reply has no length or end mark to go by: it counts as complete after 15 ms of silence,
    // or when the time limit, counted from the write, runs out.
    while (clock.elapsed() < timeoutMs) {
        if (!serialPort->waitForReadyRead(15))
            break;
        if (timeoutMs - clock.elapsed() < 15)
            break;
        bytes += serialPort->readAll();
    }
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // Filled before the reply is judged, so the caller can look at the text of a refusal too.
    if (reply)
        *reply = bytes;
    const QString text = QString::fromLatin1(bytes);
    // Looked for before the echo, so a refusal that follows an echoed command is still an error.
    // "ERR 12" returns 12; "ERR 0" and an "ERR " without a number return -1.
    if (text.contains(QLatin1String("ERR "))) {
        static const QRegularExpression re(QStringLiteral("ERR\\s+(\\d+)"));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return -1;
        qDebug().noquote() << QStringLiteral("错误码:") << m.captured(1);
        // A number too large for an int is still a refusal, never 0 (done).
        bool ok = false;
        const int code = m.captured(1).toInt(&ok);
        return ok && code != 0 ? code : -1;
    }
    // A command with an argument is matched by its name alone, "jogen 1" by "jogen"; one without
    // must be followed by its carriage return, "st" by "st\r".
    const int blank = command.indexOf(QLatin1Char(' '));
    const QString echo = blank >= 0 ? command.left(blank) : command + QLatin1Char('\r');
    if (!text.contains(echo))
        return 0;
    // A quoted value runs from the first quote to the end of its line, or to the end of the text
    // if no line break follows.
    const int quote = text.indexOf(QLatin1Char('"'));
    if (quote >= 0) {
        const int end = text.indexOf(QLatin1String("\r\n"), quote + 1);
        value = text.mid(quote + 1, end < 0 ? -1 : end - quote - 1).trimmed().toLatin1();
    } else {
        const int first = text.indexOf(QLatin1String("\r\n"));
        if (first >= 0) {
            // Without a quote the value is the first non-blank line after the echo, and it counts
            // only if more text follows it: "st\r\n5\r\nx" gives 5, while "st\r\n5" gives an empty
            // value.
            const QString rest = text.mid(first + 2).trimmed();
            const int end = rest.indexOf(QLatin1String("\r\n"));
            value = end < 0 ? QByteArray() : rest.left(end).trimmed().toLatin1();
        }
    }
    return 0;
}
