#pragma once
// The studio's single entry to the drive. It owns the communication thread and
// the serial port object, and offers blocking calls: each sends one request
// through a queued signal and waits in a local event loop for the result of
// that very request, or for its wait to run out. The GUI thread never touches
// the port. It also runs the oscilloscope captures (capture.cpp).

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>

#include "types.h"

class ArdoSerialPort;

class CommuManage : public QObject {
    Q_OBJECT
public:
    static CommuManage *instance();
    ~CommuManage() override;

    // Blocking calls. Results: 0 success, the drive's error number, -1 send
    // failure / refused text / no result within the wait, 1001 no reply,
    // 2000 not connected.
    int sendServoCommand(const QByteArray &cmd);
    // The raw line of the terminal: sent as typed, control characters included.
    int sendServoCommandReply(const QByteArray &cmd, QByteArray &reply);
    int sendServoCommandByFunc(const QByteArray &code, const QByteArray &value);
    int getParamCmd(const QByteArray &cmd, QByteArray &value);
    int getParamFunc(const QByteArray &code, QByteArray &value);
    int getParamMulit(const QByteArray &cmd, QByteArray &value);
    int getParamDump(const QByteArray &cmd, QByteArray &value);
    int getSelectValue(const QByteArray &cmd, QByteArray &value);

    int enableServo();
    int disableServo();
    int saveParams();
    int configParams();

    void openSerialPort(const QString &portName, int baudRate = 115200);
    void closeSerialPort();
    void startStatusTimer();
    bool isConnected() const { return connected; }
    bool isServoEnabled() const { return servoEnabled; }
    void setServoEnabled(bool enabled) { servoEnabled = enabled; }
    static QStringList availablePorts();
    static QString errorString(int code);

    // Oscilloscope captures; the tasks run on Qt's global thread pool.
    void startSampling(const QStringList &codes);
    void runTriggerCapture(const QStringList &codes);
    void runContinuousCapture(const QStringList &codes);
    void stopSampling();
    quint8 takeContinuousData(CaptureData &out);
    int parseTriggerData(const QByteArray &reply, CaptureData &out);
    // Call with captureMutex held (the capture task does).
    int parseContinuousData(const QByteArray &reply);
    bool isCaptureRunning() const { return captureRunning; }
    SamplingParams currentSamplingParams() const;

    // Longest time a blocking call waits, from the start of its exchange on the
    // port, for a request whose port-side reply time-out is `replyMs`.
    static int waitFor(int replyMs, int floorMs = 3000);

    QMutex captureMutex;  // guards continuousData

public slots:
    void slotOpenResult(bool ok);
    void slotSetSamplingParams(const SamplingParams &params);

signals:
    void signStartStatusTimer();
    void signRecvStatusData(const FeedBkData &data);
    void signOpenSerialPort(const QString &portName, int baudRate);
    void signCloseSerialPort();
    void signOpenResult(bool ok);
    void signSendServoCommand(quint64 id, const QByteArray &cmd);
    void signSendServoCommandByFunc(quint64 id, const QByteArray &cmd, const QByteArray &value);
    void signGetParamCmd(quint64 id, const QByteArray &cmd);
    void signGetParamFunc(quint64 id, const QByteArray &cmd);
    void signGetParamMulit(quint64 id, const QByteArray &cmd);
    void signGetParamDump(quint64 id, const QByteArray &cmd);
    void signGetSelectValue(quint64 id, const QByteArray &cmd, int mode, int channels);
    void signCommAbort();
    void signEncmodeChanged(int mode);

    void signTrigUpdateData(const CaptureData &dataList);
    void signRunContinuousStart();
    void signRunContinuousStop();
    void signReadyToGet();
    void signAA90ParseError();
    // A capture task ended without its data: `result` is the code of the step
    // that failed (the drive's error number, or -1 when the drive never
    // finished the recording or its data could not be read).
    void signCaptureFailed(int result);

private:
    CommuManage();

    struct PendingCall;
    // Set on a capture task's thread, so that stopping the capture can end
    // the waits of that task at once.
    static thread_local bool inCaptureTask;
    struct CaptureTaskScope {
        CaptureTaskScope() { inCaptureTask = true; }
        ~CaptureTaskScope() { inCaptureTask = false; }
    };
    struct ChannelRecord {
        quint16 type = 0;
        quint32 multiplier = 0;
        quint16 shift = 0;
        int sampleSize() const { return 1 << (type & 0x7); }
        bool readable() const { return sampleSize() == 2 || sampleSize() == 4 || sampleSize() == 8; }
    };

    int call(const std::function<void(quint64)> &request, int waitMs, QByteArray *value);
    void deliver(quint64 id, int result, const QByteArray &value);
    void markStarted(quint64 id);
    void abortPending(bool captureCallsOnly);
    // 0 when a request may go out; else its result: 2000 when not connected,
    // -1 (logged) when one of the texts holds CR, LF or NUL, which would end
    // the console line early or cut it.
    int refusal(std::initializer_list<QByteArray> texts) const;

    // capture.cpp
    QByteArray recordLine(const SamplingParams &p, const QStringList &codes, int points) const;
    QByteArray triggerLine(const SamplingParams &p, bool immediate) const;
    bool captureStep(int result, const char *what);
    void captureFailed(bool continuous, int result);
    static QVector<ChannelRecord> channelRecords(const QByteArray &frame, int count);
    static double sampleValue(const ChannelRecord &rec, const char *p);

    ArdoSerialPort *port = nullptr;
    QThread *commThread = nullptr;
    std::atomic<bool> connected{false};
    bool servoEnabled = false;

    QMutex pendingMutex;
    QHash<quint64, std::shared_ptr<PendingCall>> pending;
    std::atomic<quint64> nextId{1};

    mutable QMutex paramsMutex;
    SamplingParams samplingParams;
    std::atomic<bool> captureRunning{false};
    int channelCountAsked = 0;
    quint8 channelCountRead = 0;
    QVector<ChannelRecord> channelInfo;
    bool refusalLogged = false;  // an unreadable sample size was logged for this capture
    QVector<QVector<double>> triggerChannels;
    CaptureData continuousData;
    QByteArray lastPacket;
};
