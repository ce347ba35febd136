#pragma once
// Window flags shared by the drive-tool dialogs.

#include <QDialog>

// The dialogs have no context-help button in their title bar.
inline void noHelpButton(QDialog *d) {
    d->setWindowFlags(d->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}
