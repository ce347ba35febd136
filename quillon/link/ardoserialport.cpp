#include "ardoserialport.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSerialPort>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include "commanddictionary.h"
#include "consolereply.h"
#include "logging.h"

namespace {

using namespace consolereply;
constexpr int kMaxWaitChunkMs = 50;  // how often a long wait looks at the abort flag

}  // namespace

ArdoSerialPort::ArdoSerialPort(QObject *parent) : QObject(parent) {
    port = new QSerialPort(this);
    statusTimer = new QTimer(this);
    statusTimer->setInterval(500);
    connect(statusTimer, &QTimer::timeout, this, &ArdoSerialPort::onGetStatusTimer);
    connCheckTimer = new QTimer(this);
    connCheckTimer->setInterval(2000);
    connect(connCheckTimer, &QTimer::timeout, this, &ArdoSerialPort::onCheckConnTimer);
}

ArdoSerialPort::~ArdoSerialPort() {
    statusTimer->stop();
    connCheckTimer->stop();
}

QByteArray ArdoSerialPort::opModeName(int mode) {
    switch (mode) {
    case 0: return QByteArray("速度模式");
    case 1: return QByteArray("模拟量速度模式");
    case 2: return QByteArray("电流模式");
    case 3: return QByteArray("模拟量电流模式");
    case 4: return QByteArray("脉冲位置模式");
    case 7: return QByteArray("串口电压模式");
    case 8: return QByteArray("位置模式");
    case 11: return QByteArray("MIT模式");
    case 13: return QByteArray("力控模式");
    default: return QByteArray("未知模式");
    }
}

QByteArray ArdoSerialPort::maskedCommand(const QByteArray &line) {
    const QByteArray trimmed = line.trimmed();
    const int blank = trimmed.indexOf(' ');
    if (blank < 0)
        return line;
    const QByteArray word = trimmed.left(blank).toLower();
    if (word != "password" && word != "flthist")
        return line;
    return trimmed.left(blank) + " ****";
}

void ArdoSerialPort::openSerialPort(const QString &portName, int baudRate) {
    if (port->isOpen()) {
        statusTimer->stop();
        connCheckTimer->stop();
        port->close();
    }
    port->setPortName(portName);
    if (!port->setBaudRate(baudRate, QSerialPort::AllDirections))
        qDebug() << "设置串口波特率失败：" << baudRate;
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(409600);
    if (port->open(QIODevice::ReadWrite)) {
        answered = 0;
        asked = 0;
        answerPending = false;
        emit signOpenResult(true);
    } else {
        qDebug() << "打开串口失败: " << port->errorString();
        emit signOpenResult(false);
    }
}

void ArdoSerialPort::close() {
    if (!port->isOpen())
        return;
    statusTimer->stop();
    connCheckTimer->stop();
    port->close();
}

void ArdoSerialPort::slotStartStatusTimer() {
    statusTimer->start();
    connCheckTimer->start();
}

bool ArdoSerialPort::waitForBytes(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!interrupted()) {
        if (captureRead_)
            checkConnDuringCapture();
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return false;
        const int chunk = int(qMin<qint64>(left, kMaxWaitChunkMs));
        QElapsedTimer chunkClock;
        chunkClock.start();
        if (port->waitForReadyRead(chunk)) {
            if (captureRead_)
                captureBytes_ = true;
            return true;
        }
        // A port in error returns at once; do not spin on it.
        const qint64 spent = chunkClock.elapsed();
        if (spent < chunk && port->error() != QSerialPort::TimeoutError)
            QThread::msleep(ulong(chunk - spent));
    }
    return false;
}

void ArdoSerialPort::checkConnDuringCapture() {
    // A capture read may wait seconds for a drive that has gone; the check's
    // tick cannot run while it does. Run it here when due.
    if (!connCheckTimer->isActive() || connCheckTimer->remainingTime() > 0)
        return;
    asked = qMax(asked, 1);  // the read waiting is a request asked
    onCheckConnTimer();
}

void ArdoSerialPort::discardLateBytes() {
    // Bytes that arrive after their request ended (a reply slower than its
    // time-out, a second prompt) belong to no request: they are dropped here
    // and noted in the log file, never read as the start of the next reply.
    QByteArray late = port->readAll();
    while (port->waitForReadyRead(0))
        late += port->readAll();
    port->clear(QSerialPort::Input);
    noteDiscarded(late);
    noteLateBytes(late);
}

void ArdoSerialPort::noteLateBytes(const QByteArray &bytes) {
    // The rest of an answer that outlasted its request's time (a long
    // listing on a slow line) shows a drive that talks, as much as the
    // answer of a poll would.
    if (answerPending && !bytes.isEmpty())
        noteUnderstood();
}

void ArdoSerialPort::noteDiscarded(const QByteArray &bytes) {
    if (bytes.isEmpty())
        return;
    QByteArray shown = cutAtNul(bytes).left(200);
    shown.replace('\r', "\\r").replace('\n', "\\n");
    logging::Logging::instance()->logToFile(QStringLiteral("丢弃迟到的串口数据（%1 字节）：%2")
                                                .arg(bytes.size())
                                                .arg(QString::fromLatin1(shown)));
}

ArdoSerialPort::Got ArdoSerialPort::exchange(const QByteArray &text, int timeoutMs, const Rule &rule,
                                             QByteArray &reply) {
    reply.clear();
    lastEchoed = lastPrompted = false;
    ++asked;
    if (interrupted() || !port->isOpen()) {
        qDebug() << "发送失败：" << port->errorString();
        return Got::WriteFailed;
    }
    discardLateBytes();
    const QByteArray line = text + '\r';
    QElapsedTimer clock;
    clock.start();
    if (port->write(line) != line.size()) {
        qDebug() << "发送失败：" << port->errorString();
        return Got::WriteFailed;
    }
    port->flush();
    if (!waitForBytes(int(timeoutMs - clock.elapsed())))
        return Got::Nothing;

    // This request's reply begins with its echo; whatever comes before it is
    // the tail of an earlier reply. Only a prompt after the echo ends it.
    const QByteArray echo = echoOf(text);
    const int wordLength = echo.endsWith('\r') ? echo.size() - 1 : echo.size();
    QByteArray raw = port->readAll();
    QElapsedTimer sinceBytes;
    sinceBytes.start();
    int start = -1;
    int promptAt = -1;
    const bool capture = rule.captureChannels != 0;
    int framedEnd = kFramesIncomplete;
    const auto scan = [&] {
        if (start < 0)
            start = raw.indexOf(echo);
        if (start < 0 || promptAt >= 0)
            return;
        if (capture && framedEnd == kFramesIncomplete)
            framedEnd = captureReplyEnd(raw, start + wordLength, rule.captureChannels);
        if (!capture || framedEnd == kUnframed)
            promptAt = raw.indexOf(kPrompt, start + wordLength);
        else if (framedEnd >= 0)
            promptAt = framedEnd - kPrompt.size();
    };
    scan();
    for (;;) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || interrupted())
            break;
        if (rule.promptEnds && promptAt >= 0)
            break;
        if (!waitForBytes(int(qMin<qint64>(rule.stepMs, left)))) {
            // Frames that promised more bytes than came (a wrong length
            // field or channel count), closed by the drive's prompt and a
            // long silence: the reply is over, and the parser judges the
            // frames. (Samples spelling the prompt at the end of a piece of
            // the reply are followed by the rest long before that.)
            if (capture && promptAt < 0 && start >= 0 && raw.endsWith(kPrompt) &&
                raw.size() - kPrompt.size() >= start + wordLength && sinceBytes.elapsed() >= kFramesOverdueMs)
                promptAt = raw.size() - kPrompt.size();
            // A silent step ends the reply only once its prompt has come, or
            // for a word the drive answers without one.
            if (promptAt >= 0 || rule.promptless)
                break;
            continue;
        }
        raw += port->readAll();
        sinceBytes.restart();
        scan();
    }
    // An echo whose CR is still on its way: the drive took the line.
    const bool echoEnds = start < 0 && echo.endsWith('\r') && raw.endsWith(echo.left(wordLength));
    if (echoEnds)
        start = raw.size() - wordLength;
    if (start > 0)
        noteDiscarded(raw.left(start));
    noteLateBytes(start < 0 ? raw : raw.left(start));
    if (capture && promptAt >= 0) {
        // Nothing belongs to a capture reply after its closing prompt.
        const int end = promptAt + kPrompt.size();
        noteDiscarded(raw.mid(end));
        raw.truncate(end);
    }
    reply = start >= 0 ? raw.mid(start) : raw;
    lastEchoed = start >= 0;
    lastPrompted = promptAt >= 0;
    // Bytes that come after an echoed request whose prompt has not come yet
    // are the rest of its answer. A reply without this request's echo says
    // nothing about the one still owed.
    if (lastEchoed)
        answerPending = !lastPrompted;
    // The drive answered this request when its prompt came, or lines of its
    // answer after the echo: a long listing that our time-out cut short still
    // shows a drive that talks, and the link check must not take the seconds
    // it held the thread for silence.
    if (lastEchoed && (lastPrompted || answerBegun(raw, start + wordLength)))
        noteUnderstood();
    return Got::Bytes;
}

void ArdoSerialPort::noteUnderstood() {
    if (answered < 255)
        ++answered;
}

int ArdoSerialPort::errorResult(const QByteArray &reply, const QByteArray &namedCmd) {
    static const QRegularExpression re(QStringLiteral("ERR\\s+(\\d+)"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(reply));
    int code = -1;
    if (m.hasMatch()) {
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        // "ERR 0" or a number no int holds is still a refusal, never 0.
        if (ok && n != 0) {
            code = n;
            qDebug() << "错误码:" << code;
        }
    }
    logging::Logging::instance()->warn(
        QStringLiteral("错误：%1: %2")
            .arg(QString::fromUtf8(errorText(code)), QString::fromLatin1(maskedCommand(namedCmd))));
    return code;
}

int ArdoSerialPort::query(const QByteArray &cmd, QByteArray &value, int timeoutMs, bool exact) {
    QMutexLocker lock(&cmdMutex);
    QByteArray reply;
    switch (exchange(cmd, timeoutMs, Rule{10, true, false}, reply)) {
    case Got::WriteFailed: return -1;
    case Got::Nothing: return 1001;
    case Got::Bytes: break;
    }
    reply = cutAtNul(reply);
    if (reply.contains("ERR "))
        return errorResult(reply, cmd);
    if (reply.contains(echoOf(cmd)))
        valueLine(reply, value, exact);
    return 0;
}

int ArdoSerialPort::bodyRead(const QByteArray &cmd, int timeoutMs, int stepMs, QByteArray &value) {
    QByteArray reply;
    switch (exchange(cmd, timeoutMs, Rule{stepMs, true, false}, reply)) {
    case Got::WriteFailed: value.clear(); return -1;
    case Got::Nothing: value.clear(); return 1001;
    case Got::Bytes: break;
    }
    reply = cutAtNul(reply);
    if (reply.contains("ERR ")) {
        value = reply;
        return errorResult(reply, cmd);
    }
    value = reply.contains(echoOf(cmd)) ? body(reply) : QByteArray();
    return 0;
}

int ArdoSerialPort::queryBlock(const QByteArray &cmd, QByteArray &value) {
    QMutexLocker lock(&cmdMutex);
    const QByteArray word = aliasLookup(cmd);
    return bodyRead(word, replyTimeout(word), 30, value);
}

int ArdoSerialPort::plainCommand(const QByteArray &cmd, QByteArray &value) {
    QByteArray reply;
    qDebug() << "已发送：" << maskedCommand(cmd);
    const Got got = exchange(cmd, replyTimeout(cmd), Rule{20, false, answersWithoutPrompt(cmd)}, reply);
    value.clear();
    if (got == Got::WriteFailed)
        return -1;
    if (got == Got::Nothing) {
        // Silence is not success: the request may never have reached a drive.
        qDebug() << "串口响应超时";
        return 1001;
    }
    const QByteArray masked = maskedCommand(cmd);
    QByteArray traced = reply;
    if (masked != cmd)
        traced.replace(cmd.trimmed(), masked);
    qDebug() << "串口返回数据:" << traced;
    value = cutAtNul(reply);
    if (value.contains("ERR "))
        return errorResult(value, cmd);
    return 0;
}

void ArdoSerialPort::beginRequest(quint64 id) {
    int queued = queued_.load();
    while (queued > 0 && !queued_.compare_exchange_weak(queued, queued - 1)) {
    }
    emit signRequestStarted(id);
}

void ArdoSerialPort::sendServoCommand(quint64 id, const QByteArray &cmd) {
    beginRequest(id);
    QByteArray value;
    const int result = plainCommand(cmd, value);
    emit signResult(id, result, value);
}

void ArdoSerialPort::sendServoCommandByFunc(quint64 id, const QByteArray &cmd, const QByteArray &value) {
    beginRequest(id);
    const QByteArray word = aliasLookup(cmd);
    // One CR ends the line: a second, empty line would only make the drive
    // print an extra prompt that ends the next read early.
    const QByteArray line = value.isEmpty() ? word : word + ' ' + value;
    QByteArray reply;
    const int result = plainCommand(line, reply);
    emit signResult(id, result, reply);
}

void ArdoSerialPort::getParamCmd(quint64 id, const QByteArray &cmd) {
    beginRequest(id);
    QByteArray value;
    const int result = query(cmd, value, readTimeout(cmd));
    emit signResult(id, result, value);
}

void ArdoSerialPort::getParamFunc(quint64 id, const QByteArray &cmd, bool exact) {
    beginRequest(id);
    QByteArray value;
    const int result = query(aliasLookup(cmd), value, 1000, exact);
    emit signResult(id, result, value);
}

void ArdoSerialPort::getParamMulit(quint64 id, const QByteArray &cmd) {
    beginRequest(id);
    QMutexLocker lock(&cmdMutex);
    const QByteArray word = aliasLookup(cmd);
    QByteArray value;
    int result = bodyRead(word, replyTimeout(word), 100, value);
    if (result == 0 && !(lastEchoed && lastPrompted))
        result = 1001;  // silence, no echo or a listing cut short: no (empty) listing
    lock.unlock();
    emit signResult(id, result, value);
}

void ArdoSerialPort::getParamDump(quint64 id, const QByteArray &cmd) {
    beginRequest(id);
    QMutexLocker lock(&cmdMutex);
    const QByteArray word = aliasLookup(cmd);
    QByteArray value;
    int result = bodyRead(word, 3000, 20, value);
    if (result == 1001) {
        result = 0;
    } else if (result == 0 && lastEchoed && !lastPrompted) {
        // Still arriving when the time was up: a list cut short is no list.
        // The caller gets what came, for display only.
        qDebug() << "串口响应超时";
        result = 1001;
    }
    lock.unlock();
    emit signResult(id, result, value);
}

void ArdoSerialPort::getSelectValue(quint64 id, const QByteArray &cmd, int mode, int channels) {
    beginRequest(id);
    QMutexLocker lock(&cmdMutex);
    QByteArray reply;
    captureRead_ = true;
    const Got got =
        exchange(cmd, replyTimeout(cmd), Rule{30, true, false, channels > 0 ? channels : -1}, reply);
    captureRead_ = false;
    lock.unlock();
    if (got == Got::WriteFailed || captureStop_) {
        emit signResult(id, -1, QByteArray());
        return;
    }
    if (got == Got::Nothing) {
        qDebug() << "串口响应超时";
        emit signResult(id, -1, QByteArray());
        return;
    }
    // Capture data is binary: NUL bytes are data here.
    if (mode == 1) {
        if (reply.right(5).contains("GET"))
            reply.remove(0, 5);
        if (reply.right(5).contains("-->"))
            reply.chop(5);
        emit signResult(id, 0, reply);
        return;
    }
    if (!reply.right(5).contains("-->")) {
        qDebug() << "串口响应超时";
        emit signResult(id, -1, QByteArray());
        return;
    }
    const QByteArray value = reply.size() > 10 ? reply.mid(5, reply.size() - 10) : QByteArray();
    emit signResult(id, 0, value);
}

void ArdoSerialPort::onGetStatusTimer() {
    // A request that waits for the port goes first: a poll cycle holds the
    // port for five exchanges, which on a slow drive take seconds.
    if (!port->isOpen() || queued_ > 0)
        return;
    QByteArray st;
    queryBlock("ST", st);
    if (st.isEmpty())
        return;
    feedBack.warning = st.contains("Warnings Exi") ? 1 : 0;
    feedBack.fault = st.contains("Fault exists") ? 1 : 0;
    if (st.contains("Drive Active"))
        feedBack.driveState = 1;
    else if (st.contains("Drive Inactive"))
        feedBack.driveState = 0;
    else
        feedBack.driveState = 2;
    feedBack.e161 = st.contains("E161") ? 1 : 0;

    // A value this poll did not get is unknown, not the last one answered.
    feedBack.pos.clear(), feedBack.vel.clear(), feedBack.cur.clear();
    query("PFB", feedBack.pos, 1000);
    query("V", feedBack.vel, 1000);
    query("I", feedBack.cur, 1000);
    // So is a mode this poll did not get: empty (unknown), never the last
    // one, which the runs would take for the drive's.
    QByteArray opModeNumber;
    query("OPMODEST", opModeNumber, 1000);
    int mode = -1;
    feedBack.opMode = opModeNumber.isEmpty()           ? QByteArray()
                      : leadingInt(opModeNumber, mode) ? opModeName(mode)
                                                       : opModeName(-1);
    emit signStatusData(feedBack);
}

void ArdoSerialPort::onCheckConnTimer() {
    // A check that came due during a long exchange runs right after it, and
    // the timer keeps its rhythm: its next tick may follow within a few
    // hundred ms, before a poll has even been asked. Nothing asked, nothing
    // to judge: that tick leaves the count to the next one. (A lost drive
    // leaves every poll unanswered, so it is still reported in time; a port
    // that is no longer open asks nothing and is reported as before.)
    if (connCheckTimer->isActive() && asked == 0 && port->isOpen())
        return;
    asked = 0;
    // Capture data still arriving is a sign of life too: a long reply holds
    // the thread, and no other request can be answered meanwhile.
    const bool alive = answered > 0 || captureBytes_;
    answered = 0;
    captureBytes_ = false;
    if (!alive)
        emit signCommAbort();
}
