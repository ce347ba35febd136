#include "trigmove.h"

#include "commumanage.h"
#include "dialogflags.h"

#include <QTimer>

TrigMove::TrigMove(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TrigMove"));
    noHelpButton(this);
}

void TrigMove::sendJogMode(bool on) {
    // Queued, so that showing or hiding never waits for the drive inside the
    // show or hide itself.
    QTimer::singleShot(0, this, [on] {
        CommuManage::instance()->sendServoCommand(on ? QByteArrayLiteral("jogen 1")
                                                     : QByteArrayLiteral("jogen 0"));
    });
}

void TrigMove::showEvent(QShowEvent *e) {
    QDialog::showEvent(e);
    sendJogMode(true);
}

void TrigMove::hideEvent(QHideEvent *e) {
    QDialog::hideEvent(e);
    sendJogMode(false);
}
