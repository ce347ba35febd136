#pragma once
// Test kit shared by every test executable of the suite.

#include <QDir>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QWidget;

namespace kdtest {

// Call first thing in every test main: gives the process (and the children it
// starts) a private HOME, XDG folders and TMPDIR, all removed at exit, so a
// run leaves nothing in the user's home or in /tmp; ignores SIGPIPE (a closed
// pipe must not kill a test), selects the offscreen platform unless one is
// set, and asks Qt for its own (scriptable) file dialogs.
void initProcess();

// Folder of the bundle built next to the tests (programs, database/, ...), and
// its bin/ folder of simulators and tools.
QString bundleDir();
QString toolsDir();
QString toolPath(const QString &name);

// A throw-away application folder laid out like the shipped bundle. The data
// folders are copied in as built (never from the bundle, whose database a user
// run may have changed), so a test may change them freely.
class TempAppDir {
public:
    TempAppDir();
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString &rel) const { return dir_.filePath(rel); }

private:
    QTemporaryDir dir_;
};

// A simulator (or any tool) run as a child process. It is ready once it prints a
// line starting with "READY " on its standard output; the rest of that line is
// what it offers (a pseudo-terminal path, a bus port, ...). Everything the child
// prints is kept for assertions and shown when a test fails.
//
// The child never outlives the test: the kernel kills it when the thread that
// started it ends (start it from the test's main thread), even when the test
// process is killed or aborts, and the simulators end by themselves when their
// control channel (standard input) closes.
class Simulator {
public:
    Simulator() = default;
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Starts `program` (a path, or a tool name looked up in toolsDir()) and waits
    // for its READY line. Returns false, with a reason in error(), on failure.
    bool start(const QString &program, const QStringList &args, int readyTimeoutMs = 30000,
               const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    void stop(int graceMs = 2000);
    bool isRunning() const;

    QString readyValue() const { return ready_; }
    QString output();  // everything printed so far (stdout and stderr)
    QString error() const { return error_; }
    qint64 pid() const;
    // Writes one line to the child's standard input (a control channel).
    bool sendControl(const QString &line);
    // Sends one control line and waits (processing events) for the child's
    // answer, the first later output line starting with "OK " or "ERR ";
    // empty when none came in time.
    QString command(const QString &line, int timeoutMs = 3000);
    // Closes the child's standard input: the end of its control channel.
    void closeControl();
    // Waits until the child has ended by itself; true when it did in time.
    bool waitForExit(int timeoutMs);
    int exitCode() const;  // -1 when it crashed or was killed

private:
    std::unique_ptr<QProcess> proc_;
    QString ready_;
    QString error_;
    QByteArray out_;
};

// A UDP port for a private virtual CAN bus: not bound by anyone right now and
// different on every call within this process.
int freeVbusPort();

// Answers modal message boxes and file dialogs while a test drives the GUI,
// recording what each one said. Answers are used in the order queued; a box
// with no queued answer is accepted with its default button, a file dialog
// with no queued answer is cancelled, so a test never hangs on a dialog.
class DialogPilot : public QObject {
    Q_OBJECT
public:
    struct Seen {
        QString kind;  // "message" or "file"
        QString title;
        QString text;
        QString answer;
        // The texts of the other message boxes still shown when this one
        // was answered (a box left behind it).
        QStringList behind;
    };

    explicit DialogPilot(QObject *parent = nullptr);
    ~DialogPilot() override;

    // Next message box: press the button with this standard-button value
    // (QMessageBox::StandardButton), or with this text when `buttonText` is set.
    void answerMessage(int standardButton);
    void answerMessageText(const QString &buttonText);
    // Next file dialog: choose this path (accept), or cancel it. A name
    // filter, when given, is selected first, as a user picks a file type.
    void answerFile(const QString &path, const QString &nameFilter = QString());
    // The same for a file that exists: chosen as the user who confirms
    // replacing it (the dialog's own question is not asked).
    void answerFileReplacing(const QString &path);
    void cancelFile();

    const QList<Seen> &seen() const { return seen_; }
    QStringList seenTexts() const;
    void clear() { seen_.clear(); }
    // Waits (processing events) until `count` dialogs were seen in total.
    bool waitForSeen(int count, int timeoutMs = 5000);

private slots:
    void poll();

private:
    struct Answer {
        bool file = false;
        bool cancel = false;
        bool replace = false;
        int button = 0;
        QString text;
        QString filter;
    };
    bool handle(QWidget *w);
    QTimer timer_;
    QList<Answer> answers_;
    QList<Seen> seen_;
};

// Records every URL the program asks the desktop to open instead of opening it.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(QObject *parent = nullptr);
    ~UrlRecorder() override;
    const QList<QUrl> &urls() const { return urls_; }

public slots:
    void openUrl(const QUrl &url);

private:
    QList<QUrl> urls_;
};

// While it lives, no file of this process may grow beyond `bytes`: a write
// past it fails (EFBIG) as on a full disk, instead of ending the process. For
// tests of what a program does when a write fails, on a file of its own
// choice. Start no child process meanwhile: it would inherit the limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long oldSoft_;
    void (*oldHandler_)(int);
};

// Processes events until `cond` holds or the time runs out; returns cond().
bool waitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

// Processes events until a precise single shot of `ms`, started now, has
// fired. A thread runs its timers in the order they fall due, so by then every
// timer of the calling thread that was due within `ms` (a deferred read, a
// refresh tick) has had its turn, however busy the machine is: the sync point
// before asserting that such a timer did nothing. Leave room for coarse timers
// (QTimer's default), which may fire up to 5 % late.
void passTimers(int ms);

}  // namespace kdtest
