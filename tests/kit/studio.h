#pragma once
// The studio's side of the tests against the simulated serial drive: a
// private application folder for the studio's log and database, the drive
// started and named to the link, its control channel and its line log.

#include <QString>
#include <QStringList>

#include "kit.h"

namespace kdtest {

// Once per process: a private application folder as the working folder
// (logs/), the studio log started and the database of that folder opened.
void initStudio();

// Starts the simulated serial drive and makes its terminal the only port the
// studio lists.
bool startSim(Simulator &sim, const QStringList &args = {});

// Sends one control line and waits until the drive has confirmed this very
// line ("OK <line>") once more than before.
bool control(Simulator &sim, const QString &line, int timeoutMs = 3000);

// The lines the drive's log shows received so far, in order.
QStringList received(Simulator &sim);

}  // namespace kdtest
