#pragma once
// The developer's console to the drive: a plain-text edit with a fixed
// "-->" prompt, completion of the drive's command words (Tab) and a history
// (Up/Down). Every entered line goes to the drive through the request
// service and the reply is printed below it.

#include <QDockWidget>
#include <QPlainTextEdit>
#include <QStringList>

class QCompleter;

class TerminalEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TerminalEdit(QWidget *parent = nullptr);

    void addHistory(const QString &line);
    void replaceInput(const QString &text);
    const QStringList &historyLines() const { return history; }
    QCompleter *wordCompleter() const { return completer; }
    // While a line waits for the drive, keys are not taken: a second line
    // must not start inside the first one's wait.
    void setInputBlocked(bool blocked) { inputBlocked = blocked; }
    bool isInputBlocked() const { return inputBlocked; }

    static const QString prompt;

signals:
    void lineEntered(const QString &line);

public slots:
    void insertCompletion(const QString &completion);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    bool cursorInLastBlock() const;
    int positionInBlock() const;
    void moveToEnd();
    void keepOffPrompt();

    QStringList words;
    QStringList history;
    int historyIndex = 0;
    QCompleter *completer = nullptr;
    bool inputBlocked = false;
};

class ArdoTerminalDock : public QDockWidget {
    Q_OBJECT
public:
    ArdoTerminalDock(const QString &title, QWidget *parent = nullptr);
    TerminalEdit *edit() const { return terminal; }

private slots:
    void slotLineEntered(const QString &line);

private:
    TerminalEdit *terminal = nullptr;
};
