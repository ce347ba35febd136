#include "commumanage.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QTimer>

#include "ardoserialport.h"
#include "commanddictionary.h"
#include "linetext.h"
#include "logging.h"
#include "platform/os/serial/serialports.h"

namespace {

// Added to a command's reply time-out for the hop to the port and back.
constexpr int kWaitMarginMs = 1000;
// How long a request may wait in the port's queue before its exchange starts,
// beyond its own wait: room for the longest exchange ahead of it (a "save"
// takes up to 17 s) and a status poll of a slow drive.
constexpr int kQueueBoundMs = 20000;

// One clock for the waiting thread and the communication thread.
qint64 linkClockMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

}  // namespace

// The state of one waiting call, shared by the waiting thread and the
// communication thread, so a late result never touches a returned call.
struct CommuManage::PendingCall {
    QEventLoop *loop = nullptr;  // guarded by pendingMutex
    bool done = false;
    bool capture = false;
    qint64 startedAt = -1;  // linkClockMs() when the port began the exchange
    int result = -1;
    QByteArray value;
};

thread_local bool CommuManage::inCaptureTask = false;

CommuManage *CommuManage::instance() {
    static CommuManage manager;
    return &manager;
}

CommuManage::CommuManage() {
    qRegisterMetaType<FeedBkData>("FeedBkData");
    qRegisterMetaType<SamplingParams>("SamplingParams");
    qRegisterMetaType<CaptureData>("CaptureData");
    qRegisterMetaType<CaptureData>("QPair<QVector<QVector<double>>,QVector<double>>");

    commThread = new QThread(this);
    port = new ArdoSerialPort();
    port->moveToThread(commThread);
    connect(commThread, &QThread::finished, port, &QObject::deleteLater);

    connect(this, &CommuManage::signStartStatusTimer, port, &ArdoSerialPort::slotStartStatusTimer);
    connect(port, &ArdoSerialPort::signStatusData, this, &CommuManage::signRecvStatusData);
    connect(this, &CommuManage::signOpenSerialPort, port, &ArdoSerialPort::openSerialPort);
    connect(this, &CommuManage::signCloseSerialPort, port, &ArdoSerialPort::close);
    connect(port, &ArdoSerialPort::signOpenResult, this, &CommuManage::slotOpenResult);
    connect(this, &CommuManage::signSendServoCommand, port, &ArdoSerialPort::sendServoCommand);
    connect(this, &CommuManage::signSendServoCommandByFunc, port, &ArdoSerialPort::sendServoCommandByFunc);
    connect(this, &CommuManage::signGetParamCmd, port, &ArdoSerialPort::getParamCmd);
    connect(this, &CommuManage::signGetParamFunc, port, &ArdoSerialPort::getParamFunc);
    connect(this, &CommuManage::signGetParamMulit, port, &ArdoSerialPort::getParamMulit);
    connect(this, &CommuManage::signGetParamDump, port, &ArdoSerialPort::getParamDump);
    connect(this, &CommuManage::signGetSelectValue, port, &ArdoSerialPort::getSelectValue);
    connect(port, &ArdoSerialPort::signCommAbort, this, &CommuManage::signCommAbort);

    // Results are matched to their calls in the communication thread; the
    // waiting call is then woken in its own thread.
    connect(port, &ArdoSerialPort::signResult, this, &CommuManage::deliver, Qt::DirectConnection);
    connect(port, &ArdoSerialPort::signRequestStarted, this, &CommuManage::markStarted, Qt::DirectConnection);
    connect(commThread, &QThread::started, [] { qDebug() << "thread started"; });

    continuousData.first.resize(6);
    triggerChannels.resize(6);
    commThread->start(QThread::InheritPriority);
}

CommuManage::~CommuManage() {
    emit signCloseSerialPort();
    captureRunning = false;
    port->requestAbort();
    abortPending(false);
    commThread->quit();
    commThread->wait();
}

int CommuManage::waitFor(int replyMs, int floorMs) { return qMax(floorMs, replyMs + kWaitMarginMs); }

int CommuManage::refusal(const QByteArray &line, bool controlAllowed) const {
    if (!connected)
        return 2000;
    const QString problem = linetext::lineProblem(line, controlAllowed);
    if (problem.isEmpty())
        return 0;
    QByteArray shown = ArdoSerialPort::maskedCommand(line);
    shown.replace('\r', "\\r").replace('\n', "\\n").replace('\0', "\\0");
    logging::Logging::instance()->warn(
        linetext::refusal(QStringLiteral("命令“%1”").arg(linetext::fromDrive(shown)), problem));
    return -1;
}

void CommuManage::deliver(quint64 id, int result, const QByteArray &value) {
    QMutexLocker lock(&pendingMutex);
    const auto it = pending.constFind(id);
    if (it == pending.constEnd()) {
        qDebug() << "result of an ended request dropped:" << id << result;
        return;
    }
    PendingCall &call = **it;
    call.done = true;
    call.result = result;
    call.value = value;
    if (call.loop)
        QMetaObject::invokeMethod(call.loop, "quit", Qt::QueuedConnection);
}

void CommuManage::markStarted(quint64 id) {
    QMutexLocker lock(&pendingMutex);
    const auto it = pending.constFind(id);
    if (it == pending.constEnd())
        return;
    PendingCall &call = **it;
    call.startedAt = linkClockMs();
    // The waiting call sets its deadline from this moment.
    if (call.loop)
        QMetaObject::invokeMethod(call.loop, "quit", Qt::QueuedConnection);
}

void CommuManage::abortPending(bool captureCallsOnly) {
    QMutexLocker lock(&pendingMutex);
    for (const auto &call : qAsConst(pending)) {
        if (call->done || (captureCallsOnly && !call->capture))
            continue;
        call->done = true;
        call->result = -1;
        if (call->loop)
            QMetaObject::invokeMethod(call->loop, "quit", Qt::QueuedConnection);
    }
}

int CommuManage::call(const QByteArray &line, bool controlAllowed,
                      const std::function<void(quint64)> &request, int waitMs, QByteArray *value) {
    // Every request passes here on its way to the port, whoever typed it.
    if (const int refused = refusal(line, controlAllowed))
        return refused;
    auto state = std::make_shared<PendingCall>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may end the wait 5 % early
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const quint64 id = nextId++;
    {
        QMutexLocker lock(&pendingMutex);
        state->loop = &loop;
        state->capture = inCaptureTask;
        pending.insert(id, state);
    }
    const qint64 queuedAt = linkClockMs();
    port->requestQueued();
    request(id);
    // The wait runs from the start of the exchange on the port: time spent
    // queued behind other exchanges (a status poll of a slow drive) does not
    // count against it, up to its own bound.
    for (;;) {
        qint64 deadline;
        {
            QMutexLocker lock(&pendingMutex);
            if (state->done)
                break;
            deadline = state->startedAt >= 0 ? state->startedAt + waitMs : queuedAt + waitMs + kQueueBoundMs;
        }
        const qint64 left = deadline - linkClockMs();
        if (left <= 0)
            break;
        timer.start(int(left));
        loop.exec();
    }
    QMutexLocker lock(&pendingMutex);
    pending.remove(id);
    state->loop = nullptr;
    if (!state->done)
        return -1;
    if (value)
        *value = state->value;
    return state->result;
}

int CommuManage::sendServoCommand(const QByteArray &cmd) {
    return call(
        cmd, false, [&](quint64 id) { emit signSendServoCommand(id, cmd); }, waitFor(replyTimeout(cmd)),
        nullptr);
}

int CommuManage::sendServoCommandReply(const QByteArray &cmd, QByteArray &reply) {
    return call(
        cmd, true, [&](quint64 id) { emit signSendServoCommand(id, cmd); }, waitFor(replyTimeout(cmd)),
        &reply);
}

int CommuManage::sendServoCommandByFunc(const QByteArray &code, const QByteArray &value) {
    if (!connected)
        return 2000;
    if (code.isEmpty())
        return -1;
    const QByteArray word = aliasLookup(code);
    const QByteArray line = value.isEmpty() ? word : word + ' ' + value;
    return call(
        line, false, [&](quint64 id) { emit signSendServoCommandByFunc(id, code, value); },
        waitFor(replyTimeout(line)), nullptr);
}

int CommuManage::getParamCmd(const QByteArray &cmd, QByteArray &value) {
    return call(
        cmd, false, [&](quint64 id) { emit signGetParamCmd(id, cmd); }, waitFor(readTimeout(cmd)), &value);
}

int CommuManage::getParamFunc(const QByteArray &code, QByteArray &value) {
    return call(
        aliasLookup(code), false, [&](quint64 id) { emit signGetParamFunc(id, code, false); }, waitFor(1000),
        &value);
}

int CommuManage::getParamText(const QByteArray &code, QByteArray &value) {
    return call(
        aliasLookup(code), false, [&](quint64 id) { emit signGetParamFunc(id, code, true); }, waitFor(1000),
        &value);
}

int CommuManage::getParamMulit(const QByteArray &cmd, QByteArray &value) {
    const QByteArray word = aliasLookup(cmd);
    return call(
        word, false, [&](quint64 id) { emit signGetParamMulit(id, cmd); }, waitFor(replyTimeout(word)),
        &value);
}

int CommuManage::getParamDump(const QByteArray &cmd, QByteArray &value) {
    return call(
        aliasLookup(cmd), false, [&](quint64 id) { emit signGetParamDump(id, cmd); }, waitFor(3000), &value);
}

int CommuManage::getSelectValue(const QByteArray &cmd, QByteArray &value) {
    const int mode = currentSamplingParams().mode;
    // The port tells the end of the reply by its frames, whose description
    // frame's length follows from the channels asked for.
    const int channels = channelCountAsked;
    return call(
        cmd, false, [&](quint64 id) { emit signGetSelectValue(id, cmd, mode, channels); },
        waitFor(replyTimeout(cmd), 30000), &value);
}

int CommuManage::enableServo() {
    if (!connected)
        return 2000;
    const int result = sendServoCommand("en");
    if (result == 0)
        servoEnabled = true;
    return result;
}

int CommuManage::disableServo() {
    if (!connected)
        return 2000;
    const int result = sendServoCommand("k");
    if (result == 0)
        servoEnabled = false;
    return result;
}

int CommuManage::saveParams() { return sendServoCommand("save"); }

int CommuManage::configParams() { return sendServoCommand("config"); }

void CommuManage::openSerialPort(const QString &portName, int baudRate) {
    emit signOpenSerialPort(portName, baudRate);
}

void CommuManage::slotOpenResult(bool ok) {
    connected = ok;
    emit signOpenResult(ok);
}

void CommuManage::closeSerialPort() {
    if (captureRunning)
        stopSampling();
    connected = false;
    emit signCloseSerialPort();
}

void CommuManage::startStatusTimer() { emit signStartStatusTimer(); }

QStringList CommuManage::availablePorts() { return platform::availablePorts(); }

QString CommuManage::errorString(int code) { return QString::fromUtf8(errorText(code)); }

SamplingParams CommuManage::currentSamplingParams() const {
    QMutexLocker lock(&paramsMutex);
    return samplingParams;
}

void CommuManage::slotSetSamplingParams(const SamplingParams &params) {
    if (captureRunning)
        stopSampling();
    QMutexLocker lock(&paramsMutex);
    samplingParams = params;
}
