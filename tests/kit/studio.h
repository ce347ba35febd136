#pragma once
// The studio's side of the tests against the simulated serial drive: a
// private application folder for the studio's log and database, the drive
// started and named to the link, its control channel, and bounded waits on
// its line log.

#include <QRegularExpression>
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

// The drive writes a line into its log when it reads it, before it answers,
// but the log reaches the test through a pipe of its own that may lag behind
// the answers. Look at it through these bounded waits:
//
// until at least `times` log lines match `line` (a whole-line pattern);
bool waitForLogLine(Simulator &sim, const QRegularExpression &line, int times = 1, int timeoutMs = 5000);
// until the log shows `line` received at least `times` times;
bool waitForReceived(Simulator &sim, const QString &line, int times = 1, int timeoutMs = 5000);
// until every line answered before the call is in the log (a mark sent now
// comes back behind them).
bool syncDriveLog(Simulator &sim, int timeoutMs = 5000);

// The value the drive holds for a parameter word: "ram", "saved" or "factory"
// (its "show" control command); "<no answer>" when it does not answer.
QString driveValue(Simulator &sim, const QString &word, const QString &which = QStringLiteral("ram"));

// The lines the drive's log shows received so far, in order.
QStringList received(Simulator &sim);

// Until every open of the drive's terminal has been closed again: the studio
// closes its port in its own thread, and the drive must not vanish under a
// port still open (the link would report the loss into the next test).
bool waitPeerClosed(Simulator &sim, int timeoutMs = 10000);

}  // namespace kdtest
