#pragma once
// Shared set-up of the drive-tool dialog tests: a private application folder
// (log and database), the simulated serial drive with its line log, and the
// studio's log as the dialogs write it.

#include <QDir>
#include <QStringList>

#include "commumanage.h"
#include "datacenter.h"
#include "logging.h"
#include "studio.h"

namespace toolstest {

using kdtest::control;
using kdtest::initStudio;
using kdtest::startSim;

// The line log from the last "mark TEXT" on (everything when there is none).
inline QString since(kdtest::Simulator &sim, const QString &mark) {
    const QString out = sim.output();
    const int at = out.lastIndexOf(QStringLiteral(" ") + mark + QLatin1Char('\n'));
    return at < 0 ? out : out.mid(at);
}

// Tags and texts of the log lines (e.g. "RX st", "BOOT-RX 6C", "PEER-CLOSED"),
// in order, dropping the time stamps and quotes.
inline QStringList events(const QString &log) {
    QStringList out;
    for (const QString &l : log.split(QLatin1Char('\n'))) {
        const int sp = l.indexOf(QLatin1Char(' '));
        if (sp <= 0)
            continue;
        const QString tag = l.left(sp);
        if (tag != QLatin1String("RX") && !tag.startsWith(QLatin1String("BOOT")) &&
            !tag.startsWith(QLatin1String("PEER")))
            continue;
        const int q = l.indexOf(QLatin1Char('"'));
        const QString text = q < 0 ? QString() : l.mid(q + 1, l.lastIndexOf(QLatin1Char('"')) - q - 1);
        out << (text.isEmpty() ? tag : tag + QLatin1Char(' ') + text);
    }
    return out;
}

// Studio log messages (the on-screen records), oldest first.
inline QStringList logged() {
    QStringList out;
    for (const logging::LogRecord &r : logging::Logging::copyRecords())
        out.append(r.msg());
    return out;
}

}  // namespace toolstest
