/*
 * Builds the port list in two steps: enumerated names first, then existing paths from the
 * environment, each added only if not already present.
 */
#include "platform/os/serial/serialports.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace platform {

QStringList listedPorts() {
    QStringList out;
    const QString listed = qEnvironmentVariable("KD_SERIAL_PORTS");
    for (const QString &path : listed.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Trimming comes before the tests, so an entry of blanks is dropped and a repeated path
        // with spaces counts as a duplicate.
        const QString p = path.trimmed();
        if (!p.isEmpty() && QFileInfo::exists(p) && !out.contains(p))
            out << p;
    }
    return out;
}

QStringList availablePorts() {
    QStringList out;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (!out.contains(info.portName()))
            out << info.portName();
    }
    for (const QString &p : listedPorts()) {
        if (!out.contains(p))
            out << p;
    }
    return out;
}

}  // namespace platform
