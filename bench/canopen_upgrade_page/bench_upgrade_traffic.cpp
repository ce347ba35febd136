// The firmware page's traffic view under the traffic of a busy bus: the
// frames go into the page's queue as the library's callbacks put them
// there, and the page shows them on its 200 ms tick, offscreen. Prints the
// resident memory of the process and the lines the view keeps every
// simulated ten minutes, and the time of one tick once the view is full.
// Memory must stay flat once the view holds its cap of lines. Never fails.
//   build/bench/bin/bench_upgrade_traffic [simulated minutes, default 60]
//                                         [frames per second, default 800]
// The frames of a simulated minute are fed as fast as the page takes them
// (at most 1000, the queue's cap, per tick), so an hour at 800 frames/s
// runs in about ten minutes.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cotoolbench.h"
#include "kit.h"
#include "upgrade.h"
#include "upgradewidget.h"

namespace {

bool queueEmpty() {
    QMutexLocker lock(&upgradeTrafficMutex);
    return upgradeTraffic.isEmpty();
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int perSecond = argc > 2 ? std::max(1, atoi(argv[2])) : 800;
    UpgradeWidget page;
    page.resize(1200, 800);
    page.show();
    auto *view = page.findChild<QTextBrowser *>(QStringLiteral("txtbData"));

    std::printf("firmware page traffic view: %d simulated minutes at %d frames/s, cap %d lines\n", minutes,
                perSecond, UpgradeWidget::TrafficLines);
    std::printf("%8s %10s %10s %12s\n", "minute", "frames", "lines", "RSS (MB)");
    upgrade_CanMsg m{};
    m.direction = 1;
    m.len = 8;
    m.id = 0x181;
    long long frames = 0;
    std::vector<double> fullTicks;
    const long startKb = benchkit::rssKb();
    for (int minute = 1; minute <= minutes; ++minute) {
        for (long long left = 60ll * perSecond; left > 0;) {
            const int batch = int(std::min<long long>(left, kUpgradeTrafficLimit));
            {
                QMutexLocker lock(&upgradeTrafficMutex);
                for (int i = 0; i < batch; ++i) {
                    m.data[0] = uint8_t(frames + i);
                    upgradeTraffic << m;
                }
            }
            left -= batch;
            frames += batch;
            QElapsedTimer tick;
            tick.start();
            kdtest::waitUntil(queueEmpty, 60000);
            // The tick that took the batch, once the view is at its cap.
            if (view->document()->blockCount() >= UpgradeWidget::TrafficLines)
                fullTicks.push_back(double(tick.nsecsElapsed()) / 1e6);
        }
        if (minute % 10 == 0 || minute == 1 || minute == minutes)
            std::printf("%8d %10lld %10d %12.1f\n", minute, frames, view->document()->blockCount(),
                        double(benchkit::rssKb()) / 1024.0);
        std::fflush(stdout);
    }
    if (!fullTicks.empty())
        std::printf(
            "wait for one batch of %d lines at the cap (ms, includes the tick's own wait): median %.1f, "
            "p95 %.1f\n",
            std::min(kUpgradeTrafficLimit, 60 * perSecond), benchkit::percentile(fullTicks, 0.5),
            benchkit::percentile(fullTicks, 0.95));
    std::printf("RSS at start %.1f MB, at end %.1f MB\n", double(startKb) / 1024.0,
                double(benchkit::rssKb()) / 1024.0);
    return 0;
}
