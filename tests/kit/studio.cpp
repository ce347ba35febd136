/*
 * Prepares the studio's process for the tests and talks to the simulated drive over its control
 * channel. Nearly every check works on the text the simulator has printed so far: a helper sends a
 * line, then polls that growing text until a count in it is high enough or the time runs out.
 * Commands that may be repeated are counted before sending, so an earlier answer cannot pass for
 * the new one.
 */
#include "studio.h"

#include <QDir>

#include "datacenter.h"
#include "logging.h"

namespace kdtest {

void initStudio() {
    static TempAppDir *app = nullptr;
    if (app)
        return;
    // Kept until the process ends, as the log and the database stay in use. The working folder
    // changes before the log starts, because logs/ is placed relative to it.
    app = new TempAppDir;
    QDir::setCurrent(app->path());
    logging::Logging::instance()->init();
    DataCenter::instance()->init(app->filePath(QStringLiteral("database/data.db")));
}

bool startSim(Simulator &sim, const QStringList &args) {
    if (!sim.start(toolPath(QStringLiteral("drive-sim-serial")), args))
        return false;
    qputenv("KD_SERIAL_PORTS", sim.readyValue().toLocal8Bit());
    return true;
}

static int countLines(const QString &log, const QRegularExpression &line) {
    int n = 0;
    QRegularExpressionMatchIterator it = line.globalMatch(log);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// The group keeps an alternation anchored as a whole: "A|B" becomes "^(?:A|B)$", not "^A|B$". The
// multiline option lets both anchors match at each line of the log.
static QRegularExpression wholeLine(const QString &pattern) {
    return QRegularExpression(QStringLiteral("^(?:") + pattern + QStringLiteral(")$"),
                              QRegularExpression::MultilineOption);
}

bool control(Simulator &sim, const QString &line, int timeoutMs) {
    const QRegularExpression ok = wholeLine(QStringLiteral("OK ") + QRegularExpression::escape(line));
    const int before = countLines(sim.output(), ok);
    sim.sendControl(line);
    return waitUntil([&] { return countLines(sim.output(), ok) > before; }, timeoutMs);
}

bool waitForLogLine(Simulator &sim, const QRegularExpression &line, int times, int timeoutMs) {
    const QRegularExpression re = wholeLine(line.pattern());
    return waitUntil([&] { return countLines(sim.output(), re) >= times; }, timeoutMs);
}

bool waitForReceived(Simulator &sim, const QString &line, int times, int timeoutMs) {
    return waitUntil([&] { return received(sim).count(line) >= times; }, timeoutMs);
}

bool syncDriveLog(Simulator &sim, int timeoutMs) {
    // A new number per call keeps the mark of an earlier call from ending this wait at once.
    static int n = 0;
    const QString tag = QStringLiteral("log-sync-%1").arg(++n);
    sim.sendControl(QStringLiteral("mark ") + tag);
    return waitForLogLine(sim, QRegularExpression(QStringLiteral("MARK \\S+ ") + tag), 1, timeoutMs);
}

QString driveValue(Simulator &sim, const QString &word, const QString &which) {
    // The closing blank keeps a word from matching a longer one that starts with it.
    const QString tag = QStringLiteral("VALUE ") + word + QLatin1Char(' ');
    const int before = sim.output().count(tag);
    sim.sendControl(QStringLiteral("show ") + word);
    if (!waitUntil([&] { return sim.output().count(tag) > before; }, 10000))
        return QStringLiteral("<no answer>");
    const QString out = sim.output();
    const int at = out.lastIndexOf(tag);
    const QString line = out.mid(at, out.indexOf(QLatin1Char('\n'), at) - at);
    // A text value may hold blanks: it runs up to the next "<copy>=".
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(?:^| )") + which +
                           QStringLiteral("=(.*?)(?= (?:ram|saved|factory|live)=|$)"))
            .match(line);
    // Without a field named `which`, the whole answer line is returned, so a failing comparison
    // shows what the drive said.
    return m.hasMatch() ? m.captured(1) : line;
}

QStringList received(Simulator &sim) {
    QStringList out;
    for (const QString &l : sim.output().split(QLatin1Char('\n'))) {
        if (l.startsWith(QStringLiteral("RX "))) {
            // From the first quote to the last, so quotes inside the received text are kept.
            const int q = l.indexOf(QLatin1Char('"'));
            out.append(l.mid(q + 1, l.lastIndexOf(QLatin1Char('"')) - q - 1));
        }
    }
    return out;
}

bool waitPeerClosed(Simulator &sim, int timeoutMs) {
    const QRegularExpression opened = wholeLine(QStringLiteral("PEER-OPENED .*"));
    const QRegularExpression closed = wholeLine(QStringLiteral("PEER-CLOSED .*"));
    return waitUntil(
        [&] {
            // One snapshot serves both counts. With no open logged yet, 0 >= 0 holds and the wait
            // ends at once.
            const QString log = sim.output();
            return countLines(log, closed) >= countLines(log, opened);
        },
        timeoutMs);
}

}  // namespace kdtest
