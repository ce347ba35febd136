#pragma once
// A scripted drive on a pseudo-terminal: it reads the lines the studio sends
// (ended by CR) and answers each with bytes chosen by the test, optionally in
// chunks with gaps, so the link's timing rules can be played byte by byte.

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace linktest {

struct Chunk {
    int delayMs = 0;  // pause before these bytes are written
    QByteArray bytes;
};
using Reply = std::vector<Chunk>;

// The usual console answer: echo, CR LF, answer lines, prompt.
QByteArray consoleReply(const QByteArray &line, const QByteArray &answer = QByteArray());

class PtyPeer {
public:
    using Handler = std::function<Reply(const QByteArray &line)>;

    PtyPeer();
    ~PtyPeer();
    bool isValid() const { return master_ >= 0; }
    QString path() const { return path_; }

    // Called on the peer's thread for every line received (CR removed).
    void setHandler(Handler handler);
    // Answers every line with its echo and `answer`, after `delayMs`.
    void answerAll(const QByteArray &answer, int delayMs = 0);

    QList<QByteArray> lines() const;  // every line received so far
    QByteArray received() const;      // every byte received so far
    QList<qint64> lineTimes() const;  // ms since start, per line
    void clearLog();

private:
    void run();

    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    QList<QByteArray> lines_;
    QList<qint64> times_;
    QByteArray received_;
    std::thread thread_;
};

}  // namespace linktest
