#pragma once
// Widgets of the hand-built drive-tool forms, created with the object names
// the pages and their tests look them up by.

#include <QLabel>
#include <QLatin1String>
#include <QPushButton>
#include <QString>

namespace formparts {

template <typename W>
W *named(QWidget *parent, const char *name) {
    auto *w = new W(parent);
    w->setObjectName(QLatin1String(name));
    return w;
}

// `name` may be nullptr for a label nothing looks up.
inline QLabel *newLabel(QWidget *parent, const char *name, const QString &text) {
    auto *label = new QLabel(text, parent);
    if (name)
        label->setObjectName(QLatin1String(name));
    return label;
}

// The same, in the argument order of the older dialogs.
inline QLabel *label(const char *name, const QString &text, QWidget *parent) {
    return newLabel(parent, name, text);
}

// Lets the page's own painted background show through.
inline void noBackground(QWidget *w) {
    w->setAutoFillBackground(false);
    w->setAttribute(Qt::WA_TranslucentBackground);
}

inline QPushButton *newButton(QWidget *parent, const char *name, const QString &text) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    return button;
}

}  // namespace formparts
