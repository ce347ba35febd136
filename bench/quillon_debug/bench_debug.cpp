// Figures of the debug panel against the simulated serial drive:
// - timed stops: the delay between a current pulse's run line ("t 1.000") and
//   its stop line ("t 0") as the drive's line log time-stamps them, against
//   the duration set (100 ms, 500 ms, 2 s), with the status poll running;
// - a tuning-tab refresh (the re-read a tab change starts, on a tab already
//   shown): the studio's time per bound field beyond the drive's own replies
//   (the same reads made by a bare serial client on a second simulated drive),
//   its CPU time, and the longest gap of the GUI's event loop meanwhile.
// Usage: bench_quillon_debug [runs at 100 ms] [runs at 500 ms] [runs at 2 s] [refreshes]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "benchkit.h"
#include "commumanage.h"
#include "datacenter.h"
#include "debugparam.h"
#include "globalinstance.h"
#include "kit.h"
#include "logging.h"

namespace {

using kdbench::GapProbe;
using kdbench::loadAverage;
using kdbench::percentile;

// Received lines of the drive's log with their times in ms.
QList<QPair<double, QString>> received(kdtest::Simulator &sim) {
    static const QRegularExpression re(QStringLiteral("^RX ([\\d.]+) \"(.*)\"$"));
    QList<QPair<double, QString>> out;
    for (const QString &l : sim.output().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(l);
        if (m.hasMatch())
            out.append({m.captured(1).toDouble(), m.captured(2)});
    }
    return out;
}

// CPU time of this process (every thread), in ms.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool timedStops(DebugParam &panel, kdtest::Simulator &sim, int durationMs, int runs) {
    panel.findChild<QLineEdit *>(QStringLiteral("lineE_curr_time"))->setText(QString::number(durationMs));
    auto *run = panel.findChild<QPushButton *>(QStringLiteral("btn_run_curr"));
    std::vector<double> errors;
    for (int i = 0; i < runs; ++i) {
        const int from = received(sim).size();
        run->click();
        // Wait for the stop line, then a little, so runs never overlap.
        if (!kdtest::waitUntil(
                [&] {
                    const auto lines = received(sim).mid(from);
                    return std::any_of(lines.begin(), lines.end(),
                                       [](const QPair<double, QString> &l) { return l.second == "t 0"; });
                },
                durationMs + 5000)) {
            std::printf("no stop line after run %d\n", i);
            return false;
        }
        kdtest::waitUntil([] { return false; }, 50);
        double started = -1;
        double stopped = -1;
        for (const auto &l : received(sim).mid(from)) {
            if (l.second == "t 1.000" && started < 0)
                started = l.first;
            else if (l.second == "t 0" && started >= 0 && stopped < 0)
                stopped = l.first;
        }
        errors.push_back(stopped - started - durationMs);
    }
    std::vector<double> absErrors;
    for (double e : errors)
        absErrors.push_back(std::abs(e));
    std::printf(
        "timed stop %5d ms: runs %3d  error ms (stop-to-run delay minus duration): min %+.1f  median %+.1f  "
        "max %+.1f  |p99| %.1f\n",
        durationMs, runs, *std::min_element(errors.begin(), errors.end()), percentile(errors, 50),
        *std::max_element(errors.begin(), errors.end()), percentile(absErrors, 99));
    return true;
}

// The drive's own replies to the reads of a tab: a bare serial client on a
// second simulated drive, one read after another, each up to its prompt.
double rawReadsMs(const QString &port, const QStringList &words, int rounds) {
    QSerialPort serial(port);
    serial.setBaudRate(115200);
    if (!serial.open(QIODevice::ReadWrite))
        return -1;
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        for (const QString &w : words) {
            serial.write(w.toLatin1() + '\r');
            QByteArray reply;
            while (!reply.contains("\r\n-->") && serial.waitForReadyRead(1000))
                reply += serial.readAll();
        }
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return percentile(times, 50);
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication app(argc, argv);
    const int runs100 = argc > 1 ? atoi(argv[1]) : 100;
    const int runs500 = argc > 2 ? atoi(argv[2]) : 40;
    const int runs2000 = argc > 3 ? atoi(argv[3]) : 15;
    const int refreshes = argc > 4 ? atoi(argv[4]) : 30;

    kdtest::TempAppDir appDir;
    QDir::setCurrent(appDir.path());
    logging::Logging::instance()->init();
    DataCenter::instance()->init(appDir.filePath(QStringLiteral("database/data.db")));

    kdtest::Simulator sim;
    kdtest::Simulator bare;
    if (!sim.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {"-c", "set ENCMODE 0"}) ||
        !bare.start(kdtest::toolPath(QStringLiteral("drive-sim-serial")), {})) {
        std::printf("simulated serial drive not available\n");
        return 1;
    }
    std::printf("machine: %d cores; load average before: %s\n", QThread::idealThreadCount(),
                qPrintable(loadAverage()));

    CommuManage *link = CommuManage::instance();
    link->openSerialPort(sim.readyValue());
    if (!kdtest::waitUntil([&] { return link->isConnected(); }, 5000)) {
        std::printf("could not open %s\n", qPrintable(sim.readyValue()));
        return 1;
    }
    link->startStatusTimer();
    GlobalInstance::instance()->slotUpdateEncmode(0);
    GlobalInstance::instance()->setCurrentPage(1);

    DebugParam panel;
    panel.resize(1316, 266);
    panel.show();
    panel.findChild<QComboBox *>(QStringLiteral("com_runMode"))->setCurrentText(QStringLiteral("电流"));
    if (link->enableServo() != 0 ||
        !kdtest::waitUntil([] { return GlobalInstance::instance()->feedBack().opMode == "电流模式"; },
                           5000)) {
        std::printf("the drive did not enter current mode enabled\n");
        return 1;
    }
    panel.findChild<QRadioButton *>(QStringLiteral("radioButton_6"))->click();
    for (const auto &d :
         {std::make_pair(100, runs100), std::make_pair(500, runs500), std::make_pair(2000, runs2000)}) {
        if (d.second > 0 && !timedStops(panel, sim, d.first, d.second))
            return 1;
    }
    link->disableServo();

    auto *tabs = panel.findChild<QTabWidget *>(QStringLiteral("tabW_tunPara"));
    struct Tab {
        int index;
        QString title;
        QStringList words;
    };
    const Tab tabList[] = {
        {0,
         QStringLiteral("增益调整"),
         {"RIGID", "LMJR", "KPBW", "KVBW", "KPVFR", "KVTI", "KPAFRC", "ICMDLPF", "KCBW"}},
        {1,
         QStringLiteral("重力补偿"),
         {"IGRAV", "IGRAVCOEF", "IGRAVVALUE", "IGRAVDECTIME", "IGRAVAUTO", "IGRAVMODE"}},
        {3, QStringLiteral("编码器配置"), {"ENCFREQMAN", "ENCTHETAMAN", "ENCMODE"}},
    };
    GapProbe probe;
    for (const Tab &t : tabList) {
        std::vector<double> wall;
        double gap = 0;
        double cpu = 0;
        for (int i = 0; i < refreshes; ++i) {
            // The tab is shown first, so that its first paint is not counted.
            tabs->setCurrentIndex(t.index);
            kdtest::waitUntil([] { return false; }, 20);
            probe.start();
            QElapsedTimer clock;
            clock.start();
            const double cpu0 = cpuMs();
            QMetaObject::invokeMethod(&panel, "on_tabW_tunPara_currentChanged", Q_ARG(int, t.index));
            cpu += cpuMs() - cpu0;
            wall.push_back(double(clock.nsecsElapsed()) / 1e6);
            gap = std::max(gap, probe.stopMs());
        }
        const double studio = percentile(wall, 50);
        const double raw = rawReadsMs(bare.readyValue(), t.words, refreshes);
        // The same reads through the drive link alone, without the widgets.
        std::vector<double> linkOnly;
        for (int i = 0; i < refreshes; ++i) {
            QElapsedTimer clock;
            clock.start();
            for (const QString &w : t.words) {
                QByteArray value;
                link->getParamCmd(w.toLatin1(), value);
            }
            linkOnly.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        const double fields = t.words.size();
        std::printf(
            "tuning tab %s, %d fields: refresh median %.2f ms (fastest %.2f), drive replies %.2f ms; studio "
            "overhead per field: median %.3f ms, fastest %.3f ms, drive link alone %.3f ms, studio CPU "
            "%.3f ms; longest GUI event-loop gap %.1f ms\n",
            qPrintable(t.title), int(fields), studio, percentile(wall, 0), raw, (studio - raw) / fields,
            (percentile(wall, 0) - raw) / fields, (percentile(linkOnly, 50) - raw) / fields,
            cpu / refreshes / fields, gap);
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    link->closeSerialPort();
    return 0;
}
