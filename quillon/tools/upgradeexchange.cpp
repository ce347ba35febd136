// The boot-loader exchange of the upgrade worker: the 10 ms step that sends
// the entry request, the check codes, the head, the length, the blocks and
// the end command, and the 10 ms step that collects and judges the boot
// loader's replies (docs/serial-boot-loader.md).
#include "upgradeworker.h"

#include "logging.h"

#include <QDebug>
#include <QSerialPort>
#include <QTimer>

namespace {

// The boot loader's entry frames (docs/serial-boot-loader.md).
const char kMcuEntryRequest[9] = {'\x68', '\x4B', '\x44', '\x01', '\xA5', '\x5A', '\x00', '\x01', '\x16'};
const char kMcuEntryAnswer[9] = {'\x68', '\x4B', '\x44', '\x81', '\xA5', '\x5A', '\x00', '\x01', '\x16'};
const char kFpgaEntryRequest[9] = {'\x68', '\x4B', '\x44', '\x02', '\xA5', '\x5A', '\x00', '\x02', '\x16'};
const char kFpgaEntryAnswer[9] = {'\x68', '\x4B', '\x44', '\x82', '\xA5', '\x5A', '\x00', '\x02', '\x16'};

const char kHeadCommand = '\x6C';
const char kEndCommand = '\xC6';
constexpr int kResendTicks = 50;

// Tick budgets of the exchange (10 ms each).
constexpr int kBudgetRequest = 1000;
constexpr int kBudgetErase = 2000;
constexpr int kBudgetBlock = 500;

QByteArray littleEndian(quint32 v) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

void UpgradeWorker::writeBytes(const char *data, int length) {
    const QByteArray bytes(data, length);
    if (iapState != IapBlock)
        traceBytes("Com Tx:", bytes);
    if (serialPort->write(bytes) != length)
        qDebug() << "send failed";
}

void UpgradeWorker::traceBytes(const char *what, const QByteArray &bytes) const {
    qDebug().noquote() << what << bytes.toHex(' ').toUpper() + ' ';
}

void UpgradeWorker::sendRequest(const QByteArray &bytes, bool firstCopy) {
    if (firstCopy) {
        rxBuffer.clear();
        copiesSent = 0;
    }
    ++copiesSent;
    resendCounter = 0;
    lastCopy.start();
    writeBytes(bytes.constData(), bytes.size());
}

// ------------------------------------------------------- the boot loader

void UpgradeWorker::IapProc_10ms() {
    if (!runFlag)
        return;
    if (guardActive) {
        // After an acknowledged request that went out more than once, the
        // drive answers the extra copies too: the next request waits for them
        // so none is taken for its own, however late they come (a slow drive,
        // a busy machine), as long as any answer may take. Only the end's
        // extra acknowledgements may be missing (the new firmware starts and
        // takes no more copies): they are waited for one resend interval and
        // a margin, and the console check after it reads past a late one.
        const int limitMs = guardAllCopies ? kBudgetRequest * kTickMs : kResendGuardMs;
        if (guardBytesLeft > 0 && lastCopy.elapsed() < limitMs)
            return;
        guardActive = false;
    }
    switch (iapState) {
    case IapEntry:
        blockCount = 0;
        blockIndex = 0;
        sendRequest(QByteArray(kMcuEntryRequest, 9), true);
        iapState = IapEntryWait;
        tickBudget = kBudgetRequest;
        break;
    case IapFpgaEntry:
        blockCount = 0;
        blockIndex = 0;
        sendRequest(QByteArray(kFpgaEntryRequest, 9), true);
        iapState = IapFpgaEntryWait;
        tickBudget = kBudgetRequest;
        break;
    case IapCheck1:
        logging::Logging::instance()->info(QStringLiteral("发送校验码1。。。"));
        sendRequest(QByteArray("\x5C\x30", 2) + littleEndian(checkCode) + '\x0D', true);
        iapState = IapCheck1Wait;
        tickBudget = kBudgetRequest;
        break;
    case IapCheck2:
        logging::Logging::instance()->info(QStringLiteral("发送校验码2。。。"));
        sendRequest(QByteArray("DRIVENAME") + littleEndian(~checkCode) + '\x0D', true);
        iapState = IapCheck2Wait;
        tickBudget = kBudgetRequest;
        break;
    case IapForce:
        sendRequest(QByteArray("\x5C\x30\x0D", 3), true);
        iapState = IapForceWait;
        tickBudget = kBudgetRequest;
        break;
    case IapHead:
        sendRequest(QByteArray(1, kHeadCommand), true);
        iapState = IapHeadWait;
        tickBudget = kBudgetRequest;
        break;
    case IapLength:
        blockIndex = 0;
        blockCount = blockCountOf(image.size());
        sendRequest(littleEndian(quint32(image.size())), true);
        flashState = FlashMaybeErased;
        imageOpen = true;
        status(1, QStringLiteral("擦除中..."));
        iapState = IapLengthWait;
        tickBudget = kBudgetErase;
        break;
    case IapBlock:
        blockBuffer = blockOf(image, blockIndex, imageType == 1);
        sendRequest(blockBuffer, true);
        iapState = IapBlockWait;
        tickBudget = kBudgetBlock;
        break;
    case IapEnd:
        sendRequest(QByteArray(1, kEndCommand), true);
        iapState = IapEndWait;
        tickBudget = kBudgetRequest;
        break;
    case IapSuccess:
        tickBudget = 0;
        iapState = IapIdle;
        // The console exchange reads the port itself from here on.
        stopExchange();
        appTries = 0;
        runState = RunCheckApp;
        return;
    case IapFailure:
        tickBudget = 0;
        iapState = IapIdle;
        failRun(QStringLiteral("IAP握手失败"));
        return;
    case IapEntryWait:
    case IapFpgaEntryWait:
    case IapHeadWait:
    case IapEndWait:
        if (++resendCounter >= kResendTicks) {
            const QByteArray again = iapState == IapEntryWait       ? QByteArray(kMcuEntryRequest, 9)
                                     : iapState == IapFpgaEntryWait ? QByteArray(kFpgaEntryRequest, 9)
                                     : iapState == IapHeadWait      ? QByteArray(1, kHeadCommand)
                                                                    : QByteArray(1, kEndCommand);
            sendRequest(again, false);
        }
        break;
    default: break;
    }
    if (tickBudget == 1) {
        tickBudget = 0;
        failRun(QStringLiteral("串口通讯超时"));
    } else if (tickBudget > 1) {
        --tickBudget;
    }
}

void UpgradeWorker::onReadyRead() {
    const QByteArray bytes = serialPort->readAll();
    if (bytes.isEmpty())
        return;
    lastRx.start();
    const int room = kRxBufferMax - rxBuffer.size();
    if (bytes.size() > room)
        traceBytes("Com Rx overflow, dropped:", bytes.mid(qMax(room, 0)));
    rxBuffer += bytes.left(qMax(room, 0));
}

void UpgradeWorker::readWaitingBytes() {
    // Silence counts only when the port holds nothing this thread has not
    // read yet: on a busy machine the thread may wake to a due tick and to
    // the rest of a reply at once, and the tick may come first.
    if (serialPort->bytesAvailable() == 0)
        serialPort->waitForReadyRead(0);
    if (serialPort->bytesAvailable() > 0)
        onReadyRead();
}

int UpgradeWorker::expectedReplyLength() const {
    switch (iapState) {
    case IapEntryWait:
    case IapFpgaEntryWait: return 9;
    case IapCheck1Wait:
    case IapForceWait: return 15;
    case IapCheck2Wait: return 26;
    case IapHeadWait:
    case IapLengthWait:
    case IapBlockWait:
    case IapEndWait: return 1;
    default: return 0;  // no request awaits a reply
    }
}

bool UpgradeWorker::requestResends() const {
    return iapState == IapEntryWait || iapState == IapFpgaEntryWait || iapState == IapHeadWait ||
           iapState == IapEndWait;
}

void UpgradeWorker::RxDataProc_10ms() {
    if (!runFlag || rxBuffer.isEmpty())
        return;
    if (guardActive) {
        traceBytes("Com Rx (extra acknowledgement, dropped):", rxBuffer);
        guardBytesLeft -= rxBuffer.size();
        rxBuffer.clear();
        return;
    }
    const int expected = expectedReplyLength();
    if (expected == 0) {
        traceBytes("Com Rx (no request waiting, dropped):", rxBuffer);
        rxBuffer.clear();
        return;
    }
    if (rxBuffer.size() < expected && lastRx.isValid() && lastRx.elapsed() >= kShortReplyMs)
        readWaitingBytes();
    QByteArray reply;
    QByteArray surplus;
    if (rxBuffer.size() >= expected) {
        reply = rxBuffer.left(expected);
        surplus = rxBuffer.mid(expected);
        rxBuffer.clear();
    } else if (lastRx.isValid() && lastRx.elapsed() >= kShortReplyMs && !beginsAcceptedReply(rxBuffer)) {
        reply = rxBuffer;  // a short reply: nothing more came
        rxBuffer.clear();
    } else {
        // The rest of the reply may still come. A reply that begins as an
        // accepted one does is waited for whole, however long the pause in
        // it (the state's time limit still holds).
        return;
    }
    if (iapState != IapBlockWait)
        traceBytes("Com Rx:", reply);
    judgeReply(reply);
    if (surplus.isEmpty())
        return;
    if (guardActive) {
        // The extra copies' acknowledgements, in the same read as the first.
        traceBytes("Com Rx (extra acknowledgement, dropped):", surplus);
        guardBytesLeft -= surplus.size();
    } else {
        traceBytes("Com Rx (after the reply, dropped):", surplus);
    }
}

bool UpgradeWorker::beginsAcceptedReply(const QByteArray &bytes) const {
    switch (iapState) {
    case IapEntryWait: return QByteArray(kMcuEntryAnswer, 9).startsWith(bytes);
    case IapFpgaEntryWait: return QByteArray(kFpgaEntryAnswer, 9).startsWith(bytes);
    // The check-code and force replies the drive accepts with begin with 00;
    // its refusals are short and begin otherwise.
    case IapCheck1Wait:
    case IapCheck2Wait:
    case IapForceWait: return !bytes.isEmpty() && bytes.at(0) == '\x00';
    default: return false;
    }
}

void UpgradeWorker::acceptAck(int nextState, int replyLength) {
    // The drive answers every copy of a repeated request.
    if (requestResends() && copiesSent > 1) {
        guardActive = true;
        guardBytesLeft = (copiesSent - 1) * replyLength;
        guardAllCopies = iapState != IapEndWait;
    }
    iapState = nextState;
}

void UpgradeWorker::judgeReply(const QByteArray &reply) {
    const int n = reply.size();
    const quint8 first = quint8(reply.at(0));
    auto rejectCheck = [&] {
        tickBudget = 0;
        if (first == 0x02) {
            qDebug() << "check err";
            status(0, QStringLiteral("CRC校验失败"));
        } else {
            qDebug() << "head ack 1";
        }
        iapState = IapFailure;
    };
    switch (iapState) {
    case IapEntryWait:
        if (reply == QByteArray(kMcuEntryAnswer, 9)) {
            qDebug() << "mcu command ack";
            tickBudget = 0;
            acceptAck(IapCheck1, 9);
        }
        break;
    case IapFpgaEntryWait:
        if (reply == QByteArray(kFpgaEntryAnswer, 9)) {
            qDebug() << "fpga command ack";
            tickBudget = 0;
            acceptAck(IapHead, 9);
        }
        break;
    case IapCheck1Wait:
        if (n == 15) {
            qDebug() << "head ack 0";
            tickBudget = 0;
            iapState = IapCheck2;
        } else {
            rejectCheck();
        }
        break;
    case IapCheck2Wait:
        if (n == 26) {
            qDebug() << "head ack 0";
            tickBudget = 0;
            iapState = forceUpdate ? IapForce : IapHead;
        } else {
            rejectCheck();
        }
        break;
    case IapForceWait:
        if (n == 15) {
            qDebug() << "forceSet ack 0";
            tickBudget = 0;
            iapState = IapHead;
        }
        break;
    case IapHeadWait:
        if (n != 1)
            break;
        tickBudget = 0;
        if (first == 0x00) {
            qDebug() << "head ack 0";
            acceptAck(IapLength, 1);
        } else {
            rejectCheck();
        }
        break;
    case IapLengthWait:
        if (n != 1)
            break;
        tickBudget = 0;
        if (first == 0x00) {
            qDebug() << "binsize ack 0";
            flashState = FlashErased;
            status(1, QStringLiteral("擦除完成"));
            iapState = IapBlock;
        } else {
            qDebug() << "binsize ack 1";
            flashState = FlashEraseRefused;
            imageOpen = false;
            status(0, QStringLiteral("擦除失败"));
            iapState = IapFailure;
        }
        break;
    case IapBlockWait:
        if (n != 1)
            break;
        tickBudget = 0;
        if (first == 0x00) {
            ++blockIndex;
            emit signalProccessValue(progressOf(blockIndex, blockCount));
            iapState = blockIndex == blockCount ? IapEnd : IapBlock;
        } else {
            status(0, QStringLiteral("发送失败"));
            iapState = IapFailure;
        }
        break;
    case IapEndWait:
        if (n != 1)
            break;
        tickBudget = 0;
        if (first == 0x00) {
            imageOpen = false;
            status(1, QStringLiteral("等待驱动器重新启动..."));
            acceptAck(IapSuccess, 1);
        } else {
            status(0, QStringLiteral("升级失败"));
            iapState = IapFailure;
        }
        break;
    default: break;
    }
}
