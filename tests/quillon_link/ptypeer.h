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

    // Waits (processing events) until every line received so far has been
    // answered in full, the last chunk written.
    bool waitAnswered(int timeoutMs = 10000) const;
    // Waits (processing events) until every open of the terminal by someone
    // else has been closed again: the link closes its port in its own thread.
    bool waitClosed(int timeoutMs = 10000) const;

private:
    void run();

    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;  // opens and closes of the terminal by others (inotify)
    QString path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    QList<QByteArray> lines_;
    QList<qint64> times_;
    QByteArray received_;
    int unanswered_ = 0;  // lines whose reply is not written in full yet
    int opened_ = 0;
    int closed_ = 0;
    std::thread thread_;
};

}  // namespace linktest
