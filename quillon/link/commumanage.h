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
#include <memory>

#include "types.h"

class ArdoSerialPort;

class CommuManage : public QObject {
    Q_OBJECT
public:
    static CommuManage *instance();
    ~CommuManage() override;

    // Blocking calls. Results: 0 success, the drive's error number, -1 send
    // failure / refused line / no result within the wait, 1001 no reply,
    // 2000 not connected. Every request line is checked on its way (see
    // `refusal`): one the drive's line cannot carry is logged and not sent.
    int sendServoCommand(const QByteArray &cmd);
    // The raw line of the terminal: sent as typed, control characters included.
    int sendServoCommandReply(const QByteArray &cmd, QByteArray &reply);
    int sendServoCommandByFunc(const QByteArray &code, const QByteArray &value);
    int getParamCmd(const QByteArray &cmd, QByteArray &value);
    int getParamFunc(const QByteArray &code, QByteArray &value);
    // A text parameter's value as the drive holds it: its whole value line,
    // blanks and inner quotes included (a '"' that begins the line only
    // introduces the value). getParamFunc trims what it reads.
    int getParamText(const QByteArray &code, QByteArray &value);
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
    // A capture task is about to wait for a thread of the pool: a stop that
    // comes before it begins (the page left at once, "停止") ends it as it
    // begins, before it sends anything.
    void markCaptureQueued();
    void stopSampling();
    quint8 takeContinuousData(CaptureData &out);
    int parseTriggerData(const QByteArray &reply, CaptureData &out);
    // Call with captureMutex held (the capture task does).
    int parseContinuousData(const QByteArray &reply);
    bool isCaptureRunning() const { return captureRunning; }
    // Why a triggered capture's trigger line cannot go out ("" when it can):
    // the source must be one parameter code the drive's line carries, the
    // level a number, the pre-trigger a whole number. The sampling settings
    // refuse the same at "确定"; a capture task checks it again (with
    // captureProblem) before it sends anything.
    static QString triggerProblem(const SamplingParams &p);
    // A positive interval and, for a triggered capture, a positive number of
    // points (0 points is a continuous recording to the drive) and the
    // trigger.
    static QString captureProblem(const SamplingParams &p, bool continuous);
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
    void signGetParamFunc(quint64 id, const QByteArray &cmd, bool exact);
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

    // The one road of a request to the port: `line` is what goes on the
    // wire (CR not counted), checked by `refusal` before anything is sent.
    int call(const QByteArray &line, bool controlAllowed, const std::function<void(quint64)> &request,
             int waitMs, QByteArray *value);
    void deliver(quint64 id, int result, const QByteArray &value);
    void markStarted(quint64 id);
    void abortPending(bool captureCallsOnly);
    // 0 when the request line may go out; else its result: 2000 when not
    // connected, -1 (logged with the reason) when the drive's line cannot
    // carry it: a character beyond ASCII, a line longer than the drive
    // takes, or CR, LF or NUL, which would end the line early or cut it
    // (`controlAllowed`: the terminal's raw lines).
    int refusal(const QByteArray &line, bool controlAllowed) const;

    // capture.cpp
    QByteArray recordLine(const SamplingParams &p, const QStringList &codes, int points) const;
    QByteArray triggerLine(const SamplingParams &p, bool immediate) const;
    bool captureStep(int result, const char *what);
    // Ends a failed capture task; `recording`: the drive took the RECORD
    // line, so its recording is stopped with "RECOFF".
    void captureFailed(bool continuous, int result, bool recording);
    // True (logged, and the task ended as failed) when the capture's lines
    // cannot go out; nothing has been sent then.
    bool refuseCapture(const SamplingParams &p, const QStringList &codes, bool continuous);
    // Starts a capture task: false (the task ends at once, nothing sent)
    // when a stop came while it waited for its thread.
    bool beginCaptureTask(bool continuous);
    // True when a stop came while the capture was being set up (`recording`:
    // the drive took the RECORD line, which is stopped again).
    bool stoppedBeforeStart(bool recording);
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
    std::atomic<bool> captureQueued{false};      // a task waits for its thread
    std::atomic<bool> queuedCaptureStop{false};  // and was stopped meanwhile
    int channelCountAsked = 0;
    quint8 channelCountRead = 0;
    QVector<ChannelRecord> channelInfo;
    bool refusalLogged = false;  // an unreadable sample size was logged for this capture
    QVector<QVector<double>> triggerChannels;
    CaptureData continuousData;
    QByteArray lastPacket;
};
