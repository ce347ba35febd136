#pragma once
// The three description panes of a fault or alarm code: its causes, the ways
// to confirm each cause and the handling measures.

#include <QWidget>

class QTextEdit;

class AlarmDetail : public QWidget {
    Q_OBJECT
public:
    explicit AlarmDetail(QWidget *parent = nullptr);

    // Each text is one pane's whole content; every pane is scrolled to its start.
    void setDetail(const QString &causes, const QString &ways, const QString &handling);
    void clearDetail();

private:
    QTextEdit *textE_reason;
    QTextEdit *textE_way;
    QTextEdit *textE_handle;
};
