/*
 * Plays the far end of a serial line on a pseudo-terminal. The constructor opens the pair and
 * starts one thread, which cuts the incoming bytes at carriage returns, asks the handler for a
 * reply and writes its chunks after their delays. Other threads swap the handler and read the logs
 * under the same mutex. An inotify watch on the slave counts opens and closes, from which
 * waitClosed() tells whether outside users have let go.
 */
#include "ptypeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstring>

namespace linktest {

// For line "PFB" and answer "77" the result is "PFB\r\n77\r\n-->"; an empty answer gives
// "PFB\r\n-->", the echo and the prompt alone.
QByteArray consoleReply(const QByteArray &line, const QByteArray &answer) {
    QByteArray out = line + "\r\n";
    if (!answer.isEmpty())
        out += answer + "\r\n";
    return out.left(out.size() - 2) + "\r\n-->";
}

PtyPeer::PtyPeer() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        // With both ends at -1 no thread is started, and the destructor skips what was never
        // opened.
        master_ = slave_ = -1;
        return;
    }
    termios tio{};
    tcgetattr(slave_, &tio);
    // Raw mode turns off the terminal's echo and its translation of CR and LF, which would alter
    // the bytes under test.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // slave_ stays open for the life of the object, so on Linux the master reports no hang-up when
    // the port closes its own end.
    path_ = QString::fromLocal8Bit(ttyname(slave_));
    // Watched after our own open, so only others' opens count.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, ttyname(slave_), IN_OPEN | IN_CLOSE) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer() {
    // The thread is stopped and joined before the descriptors are closed, because run() polls them
    // until it ends.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
    if (watch_ >= 0)
        ::close(watch_);
}

void PtyPeer::setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void PtyPeer::answerAll(const QByteArray &answer, int delayMs) {
    setHandler([answer, delayMs](const QByteArray &line) {
        return Reply{{delayMs, consoleReply(line, answer)}};
    });
}

QList<QByteArray> PtyPeer::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

QByteArray PtyPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

QList<qint64> PtyPeer::lineTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

void PtyPeer::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    times_.clear();
    received_.clear();
}

// Processes Qt events while waiting, so objects of the calling thread can go on working. The
// condition gets a last check at the time-out.
static bool waitFor(const std::function<bool()> &cond, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() >= timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PtyPeer::waitAnswered(int timeoutMs) const {
    return waitFor(
        [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return unanswered_ == 0;
        },
        timeoutMs);
}

bool PtyPeer::waitClosed(int timeoutMs) const {
    if (watch_ < 0)
        return false;
    return waitFor(
        [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            // Also true when nobody else has opened the slave yet.
            return closed_ >= opened_;
        },
        timeoutMs);
}

void PtyPeer::run() {
    const auto start = std::chrono::steady_clock::now();
    QByteArray pending;
    while (!stop_) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {watch_, POLLIN, 0}};
        // The 20 ms limit lets an idle thread notice stop_ soon.
        if (poll(fds, watch_ >= 0 ? 2 : 1, 20) <= 0)
            continue;
        if (watch_ >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char ev[4096];
            const ssize_t len = ::read(watch_, ev, sizeof ev);
            // One read may return several events, each a header followed by e.len bytes of name,
            // so the offset moves by both.
            for (ssize_t at = 0; len > 0 && at + ssize_t(sizeof(inotify_event)) <= len;) {
                inotify_event e;
                std::memcpy(&e, ev + at, sizeof e);
                at += ssize_t(sizeof e + e.len);
                std::lock_guard<std::mutex> lock(mutex_);
                if (e.mask & IN_OPEN)
                    ++opened_;
                if (e.mask & IN_CLOSE)
                    ++closed_;
            }
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            continue;
        pending.append(buf, int(n));
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(buf, int(n));
        }
        int cr;
        // A read may end inside a line or hold several. "KPBW 10\rk\r" gives two lines; an
        // unfinished rest waits in pending.
        while ((cr = pending.indexOf('\r')) >= 0) {
            const QByteArray line = pending.left(cr);
            pending.remove(0, cr + 1);
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.append(line);
                ++unanswered_;
                times_.append(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
                // Copied under the lock but called outside it, so a slow handler does not block
                // the other calls. A handler set meanwhile applies from the next line on.
                handler = handler_;
            }
            // Counted as answered once its whole reply is written (no handler: at once).
            struct Answered {
                PtyPeer *peer;
                // Done in a destructor, so that the continue and the return below are counted too.
                ~Answered() {
                    std::lock_guard<std::mutex> lock(peer->mutex_);
                    --peer->unanswered_;
                }
            } answered{this};
            if (!handler)
                continue;
            for (const Chunk &chunk : handler(line)) {
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(chunk.delayMs);
                // A delay starts when the chunk before it has been written. Sleeping in 5 ms steps
                // lets stop_ cut a long one short.
                while (!stop_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (stop_)
                    return;
                const char *p = chunk.bytes.constData();
                qint64 left = chunk.bytes.size();
                // write() may take fewer bytes than offered, so the loop goes on from where it
                // stopped.
                while (left > 0) {
                    const ssize_t w = ::write(master_, p, size_t(left));
                    if (w <= 0)
                        break;
                    p += w;
                    left -= w;
                }
            }
        }
    }
}

}  // namespace linktest
