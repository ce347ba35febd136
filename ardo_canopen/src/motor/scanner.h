#pragma once
// The node scan in a thread of its own.

#include <QList>
#include <QThread>

#include <mutex>

// Finds the nodes on the bus in a thread of its own: a node-guard request to
// every id 1..127, 30 ms for the answers (timebudget::scanAnswersMs), then the ids whose entry in the
// master's node table changed.
class Scanner : public QThread {
    Q_OBJECT
public:
    explicit Scanner(QObject *parent = nullptr);
    ~Scanner() override;

    // Refused ("has running.") while a scan runs.
    void startScan(int deviceIndex);

    // The ids found by the last scan, ascending. Guarded: the scan thread
    // replaces the list while the GUI thread reads or clears it.
    QList<unsigned> idList() const;
    void clearIdList();

signals:
    void scanningStarted();
    void scanningProgress(int id);
    void scanningFinished(const QList<unsigned> &ids);

protected:
    void run() override;

private:
    int deviceIndex_ = 0;
    mutable std::mutex mutex_;
    QList<unsigned> ids_;
};
