#pragma once
// The firmware upgrade worker: writes a .kam (processor) or .kfp (FPGA) image
// into the drive through its serial boot loader, on a port and a thread of its
// own, driven by queued signals from the upgrade dialog.
//
// Two state machines on the worker's timers: the main run (1000 ms: open the
// port, ask "st", the disable question, load the image, start the exchange,
// wait for the new firmware to answer, finish) and the boot-loader exchange
// (two 10 ms timers: one sends, one judges replies). The frames and the
// exchange are described in docs/serial-boot-loader.md.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>

class QSerialPort;
class QTimer;

class UpgradeWorker : public QObject {
    Q_OBJECT
public:
    enum RunState {
        RunOpen = 0,
        RunLoad = 1,
        RunStart = 2,
        RunExchange = 3,
        RunAskUser = 4,
        RunDone = 5,
        RunFinished = 6,
        RunCheckApp = 7,  // the image is written; waiting for the new firmware's console
        RunFailed = 100,
    };
    enum IapState {
        IapIdle = 0,
        IapEntry = 1,
        IapEntryWait = 2,
        IapHead = 3,
        IapHeadWait = 4,
        IapLength = 5,
        IapLengthWait = 6,
        IapBlock = 7,
        IapBlockWait = 8,
        IapEnd = 9,
        IapEndWait = 10,
        IapSuccess = 11,
        IapCheck1 = 12,
        IapCheck1Wait = 13,
        IapCheck2 = 14,
        IapCheck2Wait = 15,
        IapForce = 16,
        IapForceWait = 17,
        IapFpgaEntry = 101,
        IapFpgaEntryWait = 102,
        IapFailure = 200,
    };

    // The drive's flash as a failed run leaves it. The drive erases when it
    // takes the image's length and acknowledges once the erase is done; it
    // refuses a length it cannot take before erasing anything.
    enum FlashState {
        FlashUntouched = 0,     // the length never went out
        FlashEraseRefused = 1,  // the length was refused: the old image stays
        FlashMaybeErased = 2,   // the length went out, no answer came
        FlashErased = 3,        // the erase was acknowledged
    };

    static constexpr int kTickMs = 10;  // the exchange's two timers
    // The largest image the studio hands a drive's boot loader: far beyond
    // any drive's flash (a drive refuses a length beyond its own flash before
    // it erases anything). A larger file is no firmware image, and is
    // refused before anything is sent.
    static constexpr qint64 kMaxImageBytes = qint64(16) << 20;
    static constexpr int kBlockSize = 256;
    static constexpr int kRxBufferMax = 4096;
    static constexpr int kShortReplyMs = 30;  // silence that ends a short reply
    static constexpr int kResendGuardMs = 600;
    static constexpr int kAppCheckTries = 10;

    explicit UpgradeWorker(QObject *parent = nullptr);
    ~UpgradeWorker() override;

    // The check codes and the wire form of the image.
    static quint32 crc32Of(const QByteArray &data);    // CRC-32/ISO-HDLC
    static quint32 byteSumOf(const QByteArray &data);  // wrapping 32-bit sum
    static quint8 mirrored(quint8 byte);               // bit 0 <-> bit 7, ...
    static int blockCountOf(int length);
    // Percent after `done` of `count` blocks, truncated.
    static int progressOf(int done, int count);
    // Block `index` of the image as sent: zero-filled past the end, every byte
    // mirrored for an FPGA image (the fill stays zero).
    static QByteArray blockOf(const QByteArray &image, int index, bool fpga);
    // True when every byte (at least one) is printable ASCII, TAB, CR or LF: a
    // text file such as Intel HEX or S-records, which the boot loader would
    // write as it stands. A text header before binary data is an image. Pass
    // the whole file, or each piece it is read in (text only if all are).
    static bool isTextImage(const QByteArray &bytes);
    // 0 processor image, 1 FPGA image, -1 neither (by the extension, any case).
    static int imageTypeOf(const QString &path);
    static QString unknownTypeText();
    // The refusal of an image of `size` bytes beyond kMaxImageBytes.
    static QString tooLargeText(qint64 size);

    quint32 currentCheckCode() const { return checkCode; }

    // True from the moment the image's length goes out (the drive erases on
    // it) until the drive takes the image's end: a run stopped meanwhile
    // leaves the drive in its boot loader without firmware. Read from any
    // thread.
    bool flashOpen() const { return imageOpen; }

public slots:
    void setParams(const QString &port, int baurd, const QString &file, bool isForce);
    void run();
    void stop();
    void slotChooseDisPower(bool disable);

signals:
    void upgradeFinished();
    void signalNotifyStatus(int status, const QString &msg);
    void signalProccessValue(int value);
    void signalNeedDisPower();
    // A run failed after the image's length went out (the drive erases on
    // it): what is known of the drive's flash, a FlashState.
    void signalFlashLeft(int state);

private slots:
    void mainRun();
    void IapProc_10ms();
    void RxDataProc_10ms();
    void onReadyRead();

private:
    bool loadFirmwareFile(QString &failure);
    void computeCrc32();
    void computeByteSum();
    int sendCommand(const QString &command, int timeoutMs, QByteArray &value, QByteArray *reply = nullptr);
    void writeBytes(const char *data, int length);
    // Writes a request of the exchange. The first copy empties the receive
    // buffer: nothing that came before it can answer it.
    void sendRequest(const QByteArray &bytes, bool firstCopy);
    void status(int value, const QString &msg);
    void checkApplication();
    void failRun(const QString &text);
    void endRun();
    // Logs that a run was stopped by the user and what it left in the flash.
    void reportStopped();
    void stopExchange();
    void setReadyReadConnected(bool on);
    int expectedReplyLength() const;
    // True while the bytes so far may still grow into a reply the state
    // accepts.
    bool beginsAcceptedReply(const QByteArray &bytes) const;
    // Takes bytes the port already holds before a silence is judged.
    void readWaitingBytes();
    bool requestResends() const;
    void judgeReply(const QByteArray &reply);
    void acceptAck(int nextState, int replyLength);
    void traceBytes(const char *what, const QByteArray &bytes) const;

    QSerialPort *serialPort = nullptr;
    QString portName;
    QString filePath;
    int baudRate = 0;
    std::atomic<bool> runFlag{false};
    QByteArray image;
    int iapState = IapIdle;
    int tickBudget = 0;
    int resendCounter = 0;
    int blockCount = 0;
    int blockIndex = 0;
    int imageType = 0;
    int runState = RunOpen;
    QByteArray blockBuffer;
    QByteArray rxBuffer;
    QTimer *mainTimer = nullptr;
    QTimer *iapTimer = nullptr;
    QTimer *rxTimer = nullptr;
    quint32 checkCode = 0;
    bool forceUpdate = false;

    bool readyReadConnected = false;
    QElapsedTimer lastRx;      // since the last byte arrived
    QElapsedTimer lastCopy;    // since the last copy of the current request went out
    int copiesSent = 0;        // copies of the current request
    bool guardActive = false;  // dropping the acknowledgements of extra copies
    int guardBytesLeft = 0;
    bool guardAllCopies = false;  // every extra copy's acknowledgement is due
    int flashState = FlashUntouched;
    std::atomic<bool> imageOpen{false};
    int appTries = 0;
};
