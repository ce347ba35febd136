#pragma once
// The studio's only owner of the serial port: speaks the drive's ASCII command
// console, polls the drive's status every 500 ms and watches the link every
// 2000 ms. It lives in the communication thread; every request arrives as a
// queued slot call and runs to its end inside that call, so the drive sees one
// request at a time. Each request carries an identity that its result signal
// repeats, so a caller can tell its own result from a late one.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

#include "types.h"

class QSerialPort;
class QTimer;

class ArdoSerialPort : public QObject {
    Q_OBJECT
public:
    explicit ArdoSerialPort(QObject *parent = nullptr);
    ~ArdoSerialPort() override;

    // Name of an operating-mode number of "OPMODEST".
    static QByteArray opModeName(int mode);
    // The command as it may appear in the log and the traces: the arguments
    // of "PASSWORD" and "flthist" are replaced by "****".
    static QByteArray maskedCommand(const QByteArray &line);

    // Thread-safe: makes a running exchange end at its next step and every
    // later one fail at once (used while the studio shuts down).
    void requestAbort() { abort_ = true; }
    // Thread-safe: a request slot call has been queued for this port. The
    // status poll starts no cycle while one waits; the slot's start takes it
    // back and reports `signRequestStarted`.
    void requestQueued() { ++queued_; }
    // Thread-safe: capture-data reads ("get") end at their next step and fail
    // at once until allowed again (a stopped capture).
    void stopCaptureReads() { captureStop_ = true; }
    void allowCaptureReads() { captureStop_ = false; }

    // The single-value read (value untouched on failure; `exact`: the value
    // line as the drive sent it, see consolereply::valueLine) and the "ST" read.
    int query(const QByteArray &cmd, QByteArray &value, int timeoutMs, bool exact = false);
    int queryBlock(const QByteArray &cmd, QByteArray &value);

public slots:
    void openSerialPort(const QString &portName, int baudRate = 115200);
    void close();
    void slotStartStatusTimer();
    void sendServoCommand(quint64 id, const QByteArray &cmd);
    void sendServoCommandByFunc(quint64 id, const QByteArray &cmd, const QByteArray &value);
    void getParamCmd(quint64 id, const QByteArray &cmd);
    void getParamFunc(quint64 id, const QByteArray &cmd, bool exact = false);
    void getParamMulit(quint64 id, const QByteArray &cmd);
    void getParamDump(quint64 id, const QByteArray &cmd);
    // `channels`: the channel count of the running capture, which gives the
    // length of the description frame (0: unknown, the prompt ends the reply).
    void getSelectValue(quint64 id, const QByteArray &cmd, int mode, int channels = 0);
    void onGetStatusTimer();
    void onCheckConnTimer();

signals:
    void signOpenResult(bool ok);
    // A request slot starts its exchange: its wait for the drive begins now.
    void signRequestStarted(quint64 id);
    // The end of every request slot: its identity, result code and value.
    void signResult(quint64 id, int result, const QByteArray &value);
    void signStatusData(const FeedBkData &data);
    void signCommAbort();

private:
    enum class Got { WriteFailed, Nothing, Bytes };
    // How a reply ends: at its prompt (at once, or after a silent step) or
    // at the time-out; `promptless` words end at their first silent step.
    struct Rule {
        int stepMs;
        bool promptEnds;
        bool promptless;
        // > 0 or -1: a capture-data reply, ended by its frames (see
        // captureReplyEnd); the value is the channel count, -1 when unknown.
        int captureChannels = 0;
    };

    void beginRequest(quint64 id);
    Got exchange(const QByteArray &text, int timeoutMs, const Rule &rule, QByteArray &reply);
    void discardLateBytes();
    static void noteDiscarded(const QByteArray &bytes);
    // Bytes read that belong to no running exchange: a sign of life while an
    // echoed request's answer is still owed.
    void noteLateBytes(const QByteArray &bytes);
    // A reply that was understood (its echo, then its prompt or answer lines)
    // is a sign of life.
    void noteUnderstood();
    bool waitForBytes(int ms);
    // The connection check that came due while a capture-data read holds the
    // communication thread: run here, so that a long read never delays it.
    void checkConnDuringCapture();
    int bodyRead(const QByteArray &cmd, int timeoutMs, int stepMs, QByteArray &value);
    int plainCommand(const QByteArray &cmd, QByteArray &value);
    int errorResult(const QByteArray &reply, const QByteArray &namedCmd);

    QSerialPort *port = nullptr;
    QTimer *statusTimer = nullptr;
    QTimer *connCheckTimer = nullptr;
    FeedBkData feedBack;
    QMutex cmdMutex;
    int answered = 0;            // understood replies since the last connection check
    int asked = 0;               // requests written (or tried) since then
    bool lastEchoed = false;     // the last reply held its echo
    bool lastPrompted = false;   // ... and a prompt after it
    bool answerPending = false;  // an echoed request's prompt has not come yet
    std::atomic<bool> abort_{false};
    std::atomic<int> queued_{0};  // request slot calls queued, not yet started
    std::atomic<bool> captureStop_{false};
    bool captureRead_ = false;   // the running exchange reads capture data
    bool captureBytes_ = false;  // capture data arrived since the last connection check
    bool interrupted() const { return abort_ || (captureRead_ && captureStop_); }
};
