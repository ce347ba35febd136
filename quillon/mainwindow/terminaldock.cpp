/*
 * Runs the console: TerminalEdit handles the keys and emits lineEntered, and ArdoTerminalDock
 * checks the line, sends it to the drive and prints the reply. The signal is handled directly,
 * inside the key press, so the reply is in the text before the next prompt is appended. The last
 * block is the input line, and the caret is kept behind its prompt. Input is blocked while a
 * request waits, and the line joins the history when it has been answered or refused.
 */
#include "terminaldock.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDebug>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include "commanddictionary.h"
#include "commumanage.h"
#include "globalinstance.h"
#include "linetext.h"
#include "logging.h"

const QString TerminalEdit::prompt = QStringLiteral("-->");

TerminalEdit::TerminalEdit(QWidget *parent) : QPlainTextEdit(parent) {
    setStyleSheet(QStringLiteral("font-family: Consolas; font-size: 12px;"));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    appendPlainText(prompt);
    moveToEnd();
    for (const QByteArray &w : aliasCmdList())
        words.append(QString::fromUtf8(w));
    completer = new QCompleter(words, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setWidget(this);
    // highlighted fires on each step through the popup, so the word in the line follows the
    // selection without a confirming key.
    connect(completer, QOverload<const QString &>::of(&QCompleter::highlighted), this,
            &TerminalEdit::insertCompletion);
    // Catches caret moves that do not come through keyPressEvent, such as mouse clicks.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TerminalEdit::keepOffPrompt);
}

bool TerminalEdit::cursorInLastBlock() const { return textCursor().block() == document()->lastBlock(); }

int TerminalEdit::positionInBlock() const { return textCursor().positionInBlock(); }

void TerminalEdit::moveToEnd() {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

// Guards the last block alone, so older lines can still be clicked and selected. moveToEnd raises
// the signal again, but the caret is then behind the prompt and the second call does nothing.
void TerminalEdit::keepOffPrompt() {
    if (cursorInLastBlock() && positionInBlock() < prompt.size())
        moveToEnd();
}

// Replaces the whole word at the caret, so the next highlighted entry overwrites the one inserted
// before it.
void TerminalEdit::insertCompletion(const QString &completion) {
    QTextCursor c = textCursor();
    c.select(QTextCursor::WordUnderCursor);
    c.removeSelectedText();
    c.insertText(completion);
    setTextCursor(c);
}

// Works on the block that holds the caret, so the caret must be in the input line: Up and Down
// call moveToEnd first. The prompt is stepped over and only the text behind it is replaced.
void TerminalEdit::replaceInput(const QString &text) {
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::StartOfBlock);
    c.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, prompt.size());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.insertText(text);
    setTextCursor(c);
}

// A line equal to the last one is not stored twice. The index then points one past the newest
// entry, so the next Up shows that entry.
void TerminalEdit::addHistory(const QString &line) {
    if (!line.isEmpty() && (history.isEmpty() || history.last() != line))
        history.append(line);
    historyIndex = history.size();
}

void TerminalEdit::keyPressEvent(QKeyEvent *e) {
    if (inputBlocked) {
        e->accept();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (completer->popup()->isVisible())
            completer->popup()->hide();
        // Takes the whole block wherever the caret stands in it, so Enter in an older prompt line
        // sends that line again. A block without a prompt, such as a reply, sends nothing and just
        // gets a new prompt.
        const QString block = textCursor().block().text();
        const int at = block.indexOf(prompt);
        if (at >= 0)
            emit lineEntered(block.mid(at + prompt.size()));
        appendPlainText(prompt);
        moveToEnd();
        return;
    }
    case Qt::Key_Escape:
        if (completer->popup()->isVisible())
            completer->popup()->hide();
        return;
    case Qt::Key_Tab: {
        if (!cursorInLastBlock())
            moveToEnd();
        QTextCursor c = textCursor();
        c.select(QTextCursor::WordUnderCursor);
        // The word at the caret is the prefix; with PopupCompletion the matching words are offered
        // in a list.
        completer->setCompletionPrefix(c.selectedText());
        QRect rect = cursorRect();
        // The popup takes its width from this rectangle, so it must hold the longest word and the
        // scroll bar.
        rect.setWidth(completer->popup()->sizeHintForColumn(0) +
                      completer->popup()->verticalScrollBar()->sizeHint().width());
        completer->complete(rect);
        return;
    }
    case Qt::Key_Up:
        if (!cursorInLastBlock())
            moveToEnd();
        // With two entries the index starts at 2: Up shows entry 1, then entry 0, and a third Up
        // changes nothing.
        if (!history.isEmpty() && historyIndex > 0) {
            --historyIndex;
            replaceInput(history.at(historyIndex));
        }
        return;
    case Qt::Key_Down:
        if (!cursorInLastBlock())
            moveToEnd();
        if (history.isEmpty()) {
            historyIndex = 0;
            replaceInput(QString());
        } else if (historyIndex < history.size() - 1) {
            ++historyIndex;
            replaceInput(history.at(historyIndex));
        } else {
            // Past the newest entry the index returns to the end and the input is emptied.
            historyIndex = history.size();
            replaceInput(QString());
        }
        return;
    default: break;
    }
    const int key = e->key();
    const int pos = positionInBlock();
    // The prompt has 3 characters, so at column 3 Backspace or Left would reach into it.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete || key == Qt::Key_Left) && pos <= prompt.size())
        return;
    if (pos < prompt.size())
        return;
    // Typing behind the prompt of an older line goes to the input line and leaves the old text
    // unchanged.
    if (!cursorInLastBlock())
        moveToEnd();
    QPlainTextEdit::keyPressEvent(e);
}

ArdoTerminalDock::ArdoTerminalDock(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    setObjectName(QStringLiteral("terminalDock"));
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    terminal = new TerminalEdit(content);
    terminal->setObjectName(QStringLiteral("terminalEdit"));
    layout->addWidget(terminal);
    setWidget(content);
    connect(terminal, &TerminalEdit::lineEntered, this, &ArdoTerminalDock::slotLineEntered);
}

// Blank lines end here, neither sent nor kept in the history. A refused line is kept, so the user
// can fetch it with Up and correct it.
void ArdoTerminalDock::slotLineEntered(const QString &line) {
    if (line.trimmed().isEmpty())
        return;
    qDebug() << "用户输入了命令:" << line;
    logging::Logging *log = logging::Logging::instance();
    // The line goes to the drive as typed, so it must be one the drive's
    // line carries: ASCII, and not longer than the drive takes.
    const QString problem = linetext::problem(line, line);
    if (!problem.isEmpty()) {
        const QString refusal = linetext::refusal(QStringLiteral("终端命令"), problem);
        log->info(refusal);
        terminal->appendPlainText(refusal);
        terminal->addHistory(line);
        return;
    }
    CommuManage *link = CommuManage::instance();
    QByteArray reply;
    terminal->setInputBlocked(true);
    // A dump has its own request; upper or lower case makes no difference.
    const int result = line.toLower() == QStringLiteral("dump")
                           ? link->getParamDump(linetext::toLine(line), reply)
                           : link->sendServoCommandReply(linetext::toLine(line), reply);
    terminal->setInputBlocked(false);
    // The drive's prompt is cut out, because the edit appends its own after this slot returns.
    reply.replace("\r\n-->", "");
    const QString shown = linetext::fromDrive(reply);
    if (result != 0) {
        log->info(QStringLiteral("终端下发命令失败: %1").arg(line));
        terminal->appendPlainText(QStringLiteral("failed: %1").arg(result));
        terminal->appendPlainText(shown);
    } else {
        log->info(QStringLiteral("终端下发命令成功: %1").arg(line));
        terminal->appendPlainText(shown);
        // The trailing space selects the form with a value: "COMMODE 1" raises the signal, a bare
        // "COMMODE" does not.
        if (line.contains(QStringLiteral("COMMODE "), Qt::CaseInsensitive))
            emit GlobalInstance::instance()->signUpdateComMode();
    }
    terminal->addHistory(line);
}
