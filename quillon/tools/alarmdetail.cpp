/*
 * Stacks three titled read-only text panes and replaces or empties them together. The constructor
 * creates the panes through addPane, and setDetail refills each one through showFromStart, so no
 * text of an earlier code stays behind.
 */
#include "alarmdetail.h"

#include "boundparam.h"

#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The returned edit is owned by the parent widget; the caller keeps the pointer just to fill it
// later.
QTextEdit *addPane(QVBoxLayout *layout, QWidget *parent, const char *labelName, const QString &title,
                   const char *editName) {
    auto *label = new QLabel(title, parent);
    label->setObjectName(QLatin1String(labelName));
    auto *edit = new QTextEdit(parent);
    edit->setObjectName(QLatin1String(editName));
    edit->setReadOnly(true);
    layout->addWidget(label);
    layout->addWidget(edit);
    return edit;
}

// Appending leaves a long text scrolled to its end, so the cursor is moved back to bring the first
// line into view. The clear must come first, as append keeps what is there.
void showFromStart(QTextEdit *edit, const QString &text) {
    edit->clear();
    edit->append(text);
    edit->moveCursor(QTextCursor::Start);
}

}  // namespace

AlarmDetail::AlarmDetail(QWidget *parent) : QWidget(parent) {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("AlarmDetail"));
    setWindowTitle(QStringLiteral("Form"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    textE_reason = addPane(layout, this, "label", QStringLiteral("故障原因"), "textE_reason");
    textE_way = addPane(layout, this, "label_2", QStringLiteral("确定方法"), "textE_way");
    textE_handle = addPane(layout, this, "label_3", QStringLiteral("处理措施"), "textE_handle");
    setAutoFillBackground(true);
    boundparam::loadStyle(this, QStringLiteral(":/ardo/qss/alarmDetail.qss"));
}

void AlarmDetail::setDetail(const QString &causes, const QString &ways, const QString &handling) {
    showFromStart(textE_reason, causes);
    showFromStart(textE_way, ways);
    showFromStart(textE_handle, handling);
}

void AlarmDetail::clearDetail() {
    textE_reason->clear();
    textE_way->clear();
    textE_handle->clear();
}
