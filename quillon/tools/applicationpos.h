#pragma once
// The position task page. Each activation re-reads the drive 200 ms later, and
// only when the page is still the current one and no task of it runs.

#include <QWidget>

class ApplicationPos : public QWidget {
    Q_OBJECT
public:
    explicit ApplicationPos(QWidget *parent = nullptr);
    void activatePage();
    bool isTaskRunning() const { return taskRunning; }

signals:
    void signTrigMoveShow();

private:
    bool taskRunning = false;
};
