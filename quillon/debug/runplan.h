#pragma once
// What a test run of the debug panel sends, composed from the texts of its
// fields: the run lines, the lines of its timed stop and when that stop is due,
// or the reason the run must not be sent at all. Each field the run uses must
// hold one value of its kind (a number; a whole number for positions and
// distances; a whole number of at least 0 for durations), sent as typed
// without surrounding blanks: an empty field, or one with a second word,
// would shift the other arguments into the wrong place on the drive's command
// line or add one of its own, and a negative duration would never end.

#include <QByteArray>
#include <QList>
#include <QString>

namespace runplan {

struct Plan {
    QList<QByteArray> run;  // lines of the run, in sending order
    // For each run line, the line that takes it back once the drive may have
    // carried it out ("stop", "t 0", "CLVQ 0"...); empty for a line that
    // only sets up and starts nothing.
    QList<QByteArray> undo;
    QList<QByteArray> stop;  // lines of the timed stop, in sending order
    int stopAfterMs = 0;     // > 0: the timed stop is due this long after the run
    QString refusal;         // set: refuse the run with this text, send nothing

    bool refused() const { return !refusal.isEmpty(); }
};

// A whole decimal integer, blanks around it allowed ("100", " -5 ").
bool parseInteger(const QString &text, int &value);

// Velocity page: single ("j v t", or "j v" for a duration of exactly "0") or
// reciprocating ("step t1 v1 t2 v2").
Plan velocity(bool single, const QString &vel1, const QString &time1, const QString &vel2,
              const QString &time2);
// Current page: "t x"; a pulse is stopped with "t 0" after its duration.
Plan current(bool pulse, const QString &value, const QString &time);
// Voltage page: "CLVQ q", "CLVD d"; stopped with "CLVQ 0", "CLVD 0" after a
// positive duration.
Plan voltage(const QString &q, const QString &d, const QString &time);
// Force-control page: "TORCMD x"; stopped with "TORCMD 0" after a positive
// duration.
Plan force(const QString &value, const QString &time);
// Position and MIT pages: "moveinc d v" or "moveabs p v".
Plan move(bool incremental, const QString &dist, const QString &vel);
// Position and MIT pages, reciprocating between the last polled position (the
// first blank-separated piece of its text) and the target, at one speed.
Plan reciprocating(const QByteArray &polledPos, const QString &target, const QString &vel);

}  // namespace runplan
