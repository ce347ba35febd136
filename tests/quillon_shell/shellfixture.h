#pragma once
// Shared set-up of the shell tests: a private application folder (log and
// database), the simulated serial drive and its received-line log.

#include <QDir>
#include <QStringList>

#include "commumanage.h"
#include "datacenter.h"
#include "kit.h"
#include "logging.h"

namespace shelltest {

// Once per process: the working folder (logs/) and the database of a private
// application folder.
inline void initStudio() {
    static kdtest::TempAppDir *app = nullptr;
    if (app)
        return;
    app = new kdtest::TempAppDir;
    QDir::setCurrent(app->path());
    logging::Logging::instance()->init();
    DataCenter::instance()->init(app->filePath(QStringLiteral("database/data.db")));
}

inline bool startSim(kdtest::Simulator &sim, const QStringList &args = {}) {
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), args))
        return false;
    qputenv("KD_SERIAL_PORTS", sim.readyValue().toLocal8Bit());
    return true;
}

inline bool control(kdtest::Simulator &sim, const QString &line) {
    sim.sendControl(line);
    return kdtest::waitUntil([&] { return sim.output().contains(QStringLiteral("OK ") + line); }, 3000);
}

// Lines the simulator received, in order.
inline QStringList received(kdtest::Simulator &sim) {
    QStringList out;
    for (const QString &l : sim.output().split(QLatin1Char('\n'))) {
        if (l.startsWith(QStringLiteral("RX "))) {
            const int q = l.indexOf(QLatin1Char('"'));
            out.append(l.mid(q + 1, l.lastIndexOf(QLatin1Char('"')) - q - 1));
        }
    }
    return out;
}

}  // namespace shelltest
