#include "ptypeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace linktest {

QByteArray consoleReply(const QByteArray &line, const QByteArray &answer) {
    QByteArray out = line + "\r\n";
    if (!answer.isEmpty())
        out += answer + "\r\n";
    return out.left(out.size() - 2) + "\r\n-->";
}

PtyPeer::PtyPeer() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    path_ = QString::fromLocal8Bit(ttyname(slave_));
    thread_ = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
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

void PtyPeer::run() {
    const auto start = std::chrono::steady_clock::now();
    QByteArray pending;
    while (!stop_) {
        pollfd pfd{master_, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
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
        while ((cr = pending.indexOf('\r')) >= 0) {
            const QByteArray line = pending.left(cr);
            pending.remove(0, cr + 1);
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.append(line);
                times_.append(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
                handler = handler_;
            }
            if (!handler)
                continue;
            for (const Chunk &chunk : handler(line)) {
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(chunk.delayMs);
                while (!stop_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (stop_)
                    return;
                const char *p = chunk.bytes.constData();
                qint64 left = chunk.bytes.size();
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
