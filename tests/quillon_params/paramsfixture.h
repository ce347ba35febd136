#pragma once
// Shared helpers of the parameter page tests: the simulated drive's values and
// received lines, a pilot for context menus and the user level dialog, and
// clicks on table cells and tree items.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "logging.h"
#include "shellfixture.h"

namespace paramstest {

// The value the simulator holds for WORD: "ram", "saved" or "factory".
inline QString simValue(kdtest::Simulator &sim, const QString &word,
                        const QString &which = QStringLiteral("ram")) {
    return kdtest::driveValue(sim, word, which);
}

// Lines the simulator received, in order, up to now: every line it answered
// so far is in its log.
inline QStringList receivedLines(kdtest::Simulator &sim) {
    kdtest::syncDriveLog(sim);
    return shelltest::received(sim);
}

inline int countReceived(kdtest::Simulator &sim, const QString &line) {
    return receivedLines(sim).count(line);
}

// True when the words were received in this order (first match of each after
// the previous one).
inline bool receivedInOrder(kdtest::Simulator &sim, const QStringList &lines) {
    const QStringList got = receivedLines(sim);
    int from = 0;
    for (const QString &l : lines) {
        const int at = got.indexOf(l, from);
        if (at < 0)
            return false;
        from = at + 1;
    }
    return true;
}

inline bool logged(const QString &text) {
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        if (r.msg() == text)
            return true;
    return false;
}

inline bool loggedStartingWith(const QString &text) {
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        if (r.msg().startsWith(text))
            return true;
    return false;
}

inline QTreeWidgetItem *treeItem(QTreeWidget *tree, const QString &text) {
    const QList<QTreeWidgetItem *> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

inline void clickTreeItem(QTreeWidget *tree, QTreeWidgetItem *item) {
    tree->scrollToItem(item);
    const QRect rect = tree->visualItemRect(item);  // may be wider than a narrow tree
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
}

inline int rowOf(QTableWidget *table, const QString &code) {
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == code)
            return r;
    return -1;
}

inline QPoint cellCentre(QTableWidget *table, int row, int col) {
    table->scrollToItem(table->item(row, col));
    return table->visualItemRect(table->item(row, col)).center();
}

inline void clickCell(QTableWidget *table, int row, int col, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(table->viewport(), button, {}, cellCentre(table, row, col));
}

// Opens the cell's editor the way a user does (double-click) and returns it.
inline QWidget *openEditor(QTableWidget *table, int row, int col) {
    const QPoint p = cellCentre(table, row, col);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, p);
    QWidget *editor = nullptr;
    kdtest::waitUntil(
        [&] {
            const QList<QWidget *> children = table->viewport()->findChildren<QWidget *>();
            for (QWidget *w : children)
                if (w->isVisible() && (qobject_cast<QComboBox *>(w) || qobject_cast<QPushButton *>(w)))
                    return (editor = w) != nullptr;
            for (QWidget *w : children)
                if (w->isVisible() && qobject_cast<QLineEdit *>(w) &&
                    !qobject_cast<QComboBox *>(w->parentWidget()))
                    return (editor = w) != nullptr;
            return false;
        },
        2000);
    return editor;
}

// Types a value into a cell's line editor; Return confirms it when asked.
inline bool typeIntoCell(QTableWidget *table, int row, int col, const QString &text, bool pressReturn) {
    auto *edit = qobject_cast<QLineEdit *>(openEditor(table, row, col));
    if (!edit)
        return false;
    edit->selectAll();
    QTest::keyClicks(edit, text);
    if (pressReturn)
        QTest::keyClick(edit, Qt::Key_Return);
    return true;
}

// Chooses entries of the next context menus by their texts, a submenu entry
// after its menu's entry ("添加到示波器", "CH3").
class MenuPilot : public QObject {
public:
    explicit MenuPilot(const QStringList &path) : steps(path) {
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(20);
    }
    bool done() const { return steps.isEmpty(); }

private:
    void poll() {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || steps.isEmpty() || menu == lastMenu)
            return;
        for (QAction *a : menu->actions()) {
            if (a->text() != steps.first())
                continue;
            steps.removeFirst();
            lastMenu = menu;
            menu->setActiveAction(a);
            QTest::keyClick(menu, a->menu() ? Qt::Key_Right : Qt::Key_Return);
            return;
        }
    }
    QStringList steps;
    QTimer timer;
    QMenu *lastMenu = nullptr;
};

}  // namespace paramstest
