#include "kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#if !defined(KD_BUNDLE_DIR) || !defined(KD_SHIPPED_DIR)
#error "KD_BUNDLE_DIR and KD_SHIPPED_DIR must be defined by the build"
#endif

namespace kdtest {

namespace {

// The folder that stands in for the user's home and temporary folder while
// this process runs, and the process that made it (a forked child that calls
// exit() must not take it away from its parent). Plain data, so that it holds
// whatever order static initialisers run in.
char gScratchRoot[4096];
pid_t gScratchOwner = 0;

void removeScratchHome() {
    if (!gScratchRoot[0] || ::getpid() != gScratchOwner)
        return;
    std::error_code ec;
    std::filesystem::remove_all(gScratchRoot, ec);
}

bool makeDir(const std::string &path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Points HOME, the XDG folders and TMPDIR of this process (and of every child
// it starts) into one fresh folder that goes when the process exits, so that
// nothing a test, a simulator or the program under test writes there (Qt's
// file dialog history, settings, runtime files, temporary folders) lands in
// the user's home or stays behind in /tmp.
void useScratchHome() {
    if (gScratchRoot[0])
        return;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kdtest-XXXXXX";
    if (pattern.size() >= sizeof gScratchRoot || !::mkdtemp(pattern.data())) {
        pattern = "/tmp/kdtest-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;  // no scratch folder: the tests run in the environment they were given
    }
    std::snprintf(gScratchRoot, sizeof gScratchRoot, "%s", pattern.c_str());
    gScratchOwner = ::getpid();
    std::atexit(removeScratchHome);
    const std::string root = gScratchRoot;
    const std::string home = root + "/home";
    const struct {
        const char *var;
        std::string path;
        mode_t mode;
    } dirs[] = {
        {"HOME", home, 0700},
        {nullptr, home + "/.local", 0700},
        {"XDG_CONFIG_HOME", home + "/.config", 0700},
        {"XDG_DATA_HOME", home + "/.local/share", 0700},
        {"XDG_CACHE_HOME", home + "/.cache", 0700},
        // Qt insists on a private runtime folder, else it makes /tmp/runtime-<user>.
        {"XDG_RUNTIME_DIR", root + "/runtime", 0700},
        {"TMPDIR", root + "/tmp", 0700},
    };
    for (const auto &d : dirs) {
        if (makeDir(d.path, d.mode) && ::chmod(d.path.c_str(), d.mode) == 0 && d.var)
            ::setenv(d.var, d.path.c_str(), 1);
    }
}

}  // namespace

void initProcess() {
    useScratchHome();
    ::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
}

QString bundleDir() { return QStringLiteral(KD_BUNDLE_DIR); }
QString toolsDir() { return bundleDir() + QStringLiteral("/bin"); }
QString toolPath(const QString &name) { return toolsDir() + QLatin1Char('/') + name; }

static void copyTree(const QString &from, const QString &to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        const QString rel = QDir(from).relativeFilePath(src);
        const QString dst = to + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(dst).path());
        QFile::copy(src, dst);
    }
}

TempAppDir::TempAppDir() : dir_(QDir::tempPath() + QStringLiteral("/kdapp-XXXXXX")) {
    if (!dir_.isValid())
        return;
    // The shipped data as built; folders that only the bundle holds (files
    // copied there by other parts of the build) come from the bundle.
    for (const char *sub : {"database", "resources", "config", "help", "translations"}) {
        const QString s = QString::fromLatin1(sub);
        const QString shipped = QStringLiteral(KD_SHIPPED_DIR "/") + s;
        const bool built = !QDir(shipped).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty();
        copyTree(built ? shipped : bundleDir() + QLatin1Char('/') + s, dir_.filePath(s));
    }
}

namespace {

// A child process that the kernel kills when its parent goes, so that an
// aborted or killed test leaves no simulator bound to its port or terminal.
class OrphanFreeProcess : public QProcess {
public:
    OrphanFreeProcess() : parent_(::getpid()) {}

protected:
    // Runs in the child between fork and exec: async-signal-safe calls only.
    void setupChildProcess() override {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent_)
            ::_exit(127);  // the parent died before the request took hold
    }

private:
    pid_t parent_;
};

}  // namespace

Simulator::~Simulator() { stop(); }

bool Simulator::start(const QString &program, const QStringList &args, int readyTimeoutMs,
                      const QProcessEnvironment &env) {
    stop();
    error_.clear();
    ready_.clear();
    out_.clear();
    QString prog = program;
    if (!prog.contains(QLatin1Char('/')))
        prog = toolPath(prog);
    if (!QFileInfo(prog).isExecutable()) {
        error_ = QStringLiteral("not an executable: ") + prog;
        return false;
    }
    proc_ = std::make_unique<OrphanFreeProcess>();
    proc_->setProcessEnvironment(env);
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    proc_->start(prog, args);
    // A start that fails fails at once; a loaded machine may take seconds
    // to start one that works.
    if (!proc_->waitForStarted(30000)) {
        error_ = QStringLiteral("could not start ") + prog + QStringLiteral(": ") + proc_->errorString();
        proc_.reset();
        return false;
    }
    QElapsedTimer t;
    t.start();
    QByteArray pending;
    while (t.elapsed() < readyTimeoutMs) {
        proc_->waitForReadyRead(50);
        const QByteArray chunk = proc_->readAllStandardOutput();
        out_ += chunk;
        out_ += proc_->readAllStandardError();
        pending += chunk;
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl)).trimmed();
            pending.remove(0, nl + 1);
            if (line.startsWith(QLatin1String("READY"))) {
                ready_ = line.mid(5).trimmed();
                return true;
            }
        }
        if (proc_->state() == QProcess::NotRunning) {
            error_ = QStringLiteral("exited before it was ready: ") + QString::fromUtf8(out_);
            return false;
        }
    }
    error_ = QStringLiteral("no READY line within %1 ms: ").arg(readyTimeoutMs) + QString::fromUtf8(out_);
    stop();
    return false;
}

void Simulator::stop(int graceMs) {
    if (!proc_)
        return;
    if (proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(graceMs)) {
            proc_->kill();
            proc_->waitForFinished(2000);
        }
    }
    out_ += proc_->readAllStandardOutput();
    out_ += proc_->readAllStandardError();
    proc_.reset();
}

bool Simulator::isRunning() const { return proc_ && proc_->state() == QProcess::Running; }

QString Simulator::output() {
    if (proc_) {
        out_ += proc_->readAllStandardOutput();
        out_ += proc_->readAllStandardError();
    }
    return QString::fromUtf8(out_);
}

qint64 Simulator::pid() const { return proc_ ? proc_->processId() : -1; }

bool Simulator::sendControl(const QString &line) {
    if (!isRunning())
        return false;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (proc_->write(bytes) != bytes.size())
        return false;
    return proc_->waitForBytesWritten(2000);
}

QString Simulator::command(const QString &line, int timeoutMs) {
    const int from = output().size();
    if (!sendControl(line))
        return QString();
    QString answer;
    waitUntil(
        [&] {
            const QString out = output().mid(from);
            const int end = out.lastIndexOf(QLatin1Char('\n'));  // complete lines only
            for (const QString &l : out.left(std::max(end, 0)).split(QLatin1Char('\n')))
                if (l.startsWith(QLatin1String("OK ")) || l.startsWith(QLatin1String("ERR "))) {
                    answer = l.trimmed();
                    return true;
                }
            return false;
        },
        timeoutMs);
    return answer;
}

void Simulator::closeControl() {
    if (proc_)
        proc_->closeWriteChannel();
}

bool Simulator::waitForExit(int timeoutMs) {
    if (!proc_)
        return true;
    if (proc_->state() != QProcess::NotRunning && !proc_->waitForFinished(timeoutMs))
        return false;
    out_ += proc_->readAllStandardOutput();
    out_ += proc_->readAllStandardError();
    return true;
}

int Simulator::exitCode() const {
    return proc_ && proc_->exitStatus() == QProcess::NormalExit ? proc_->exitCode() : -1;
}

static bool udpPortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

int freeVbusPort() {
    static std::atomic<int> counter{0};
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + static_cast<int>((rng() + 7919u * counter++) % 30000u);
        if (udpPortFree(port))
            return port;
    }
    return 0;
}

DialogPilot::DialogPilot(QObject *parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &DialogPilot::poll);
    timer_.start(20);
}

DialogPilot::~DialogPilot() { timer_.stop(); }

void DialogPilot::answerMessage(int standardButton) {
    Answer a;
    a.button = standardButton;
    answers_ << a;
}

void DialogPilot::answerMessageText(const QString &buttonText) {
    Answer a;
    a.text = buttonText;
    answers_ << a;
}

void DialogPilot::answerFile(const QString &path, const QString &nameFilter) {
    Answer a;
    a.file = true;
    a.text = path;
    a.filter = nameFilter;
    answers_ << a;
}

void DialogPilot::answerFileReplacing(const QString &path) {
    answerFile(path);
    answers_.last().replace = true;
}

void DialogPilot::cancelFile() {
    Answer a;
    a.file = true;
    a.cancel = true;
    answers_ << a;
}

QStringList DialogPilot::seenTexts() const {
    QStringList out;
    for (const Seen &s : seen_)
        out << s.text;
    return out;
}

bool DialogPilot::waitForSeen(int count, int timeoutMs) {
    return waitUntil([&] { return seen_.size() >= count; }, timeoutMs);
}

void DialogPilot::poll() {
    QWidget *w = QApplication::activeModalWidget();
    if (w) {
        handle(w);
        return;
    }
    // Boxes shown with show() instead of exec() are not modal but still wait for a click.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && (qobject_cast<QMessageBox *>(top) || qobject_cast<QFileDialog *>(top))) {
            handle(top);
            return;
        }
    }
}

bool DialogPilot::handle(QWidget *w) {
    if (auto *box = qobject_cast<QMessageBox *>(w)) {
        Seen s{QStringLiteral("message"), box->windowTitle(), box->text(), QString(), {}};
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *other = qobject_cast<QMessageBox *>(top))
                if (other != box && other->isVisible())
                    s.behind << other->text();
        QAbstractButton *pick = nullptr;
        int idx = -1;
        for (int i = 0; i < answers_.size(); ++i)
            if (!answers_[i].file) {
                idx = i;
                break;
            }
        if (idx >= 0) {
            const Answer a = answers_.takeAt(idx);
            if (!a.text.isEmpty()) {
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == a.text)
                        pick = b;
            } else {
                pick = box->button(static_cast<QMessageBox::StandardButton>(a.button));
            }
        }
        if (!pick)
            pick = box->defaultButton();
        if (!pick && !box->buttons().isEmpty())
            pick = box->buttons().first();
        s.answer = pick ? pick->text() : QString();
        seen_ << s;
        if (pick)
            pick->click();
        else
            box->close();
        return true;
    }
    if (auto *dlg = qobject_cast<QFileDialog *>(w)) {
        Seen s{QStringLiteral("file"), dlg->windowTitle(), dlg->directory().path(), QString()};
        int idx = -1;
        for (int i = 0; i < answers_.size(); ++i)
            if (answers_[i].file) {
                idx = i;
                break;
            }
        if (idx < 0) {
            s.answer = QStringLiteral("cancel");
            seen_ << s;
            dlg->reject();
            return true;
        }
        const Answer a = answers_.takeAt(idx);
        if (a.cancel) {
            s.answer = QStringLiteral("cancel");
            seen_ << s;
            dlg->reject();
            return true;
        }
        s.answer = a.text;
        seen_ << s;
        if (!a.filter.isEmpty())
            dlg->selectNameFilter(a.filter);
        dlg->selectFile(a.text);
        // selectFile leaves the name field alone while it has the keyboard
        // focus, which it gets once the dialog is active.
        if (auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(a.text);
        // The dialog's own question about replacing a file would open inside
        // this handler, where no one answers it: answered in advance.
        if (a.replace)
            dlg->setOption(QFileDialog::DontConfirmOverwrite);
        static_cast<QDialog *>(dlg)->accept();  // QFileDialog::accept is protected
        return true;
    }
    return false;
}

UrlRecorder::UrlRecorder(QObject *parent) : QObject(parent) {
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

UrlRecorder::~UrlRecorder() {
    for (const char *scheme : {"file", "http", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlRecorder::openUrl(const QUrl &url) { urls_ << url; }

bool waitUntil(const std::function<bool()> &cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() >= timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    oldSoft_ = limit.rlim_cur;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = oldSoft_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

void passTimers(int ms) {
    QObject context;  // no late call into this frame if the wait gives up
    bool fired = false;
    QTimer::singleShot(ms, Qt::PreciseTimer, &context, [&fired] { fired = true; });
    // Only a blocked event loop keeps it from firing; then the caller's
    // assertion runs anyway and shows what happened.
    waitUntil([&fired] { return fired; }, ms + 60000);
}

}  // namespace kdtest
