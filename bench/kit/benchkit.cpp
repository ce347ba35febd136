/*
 * A timer set to fire every millisecond shows how long the event loop was held up, while two free
 * functions pick a percentile from a sample and read the load from procfs.
 */
#include "benchkit.h"

#include <QFile>

#include <algorithm>

namespace kdbench {

GapProbe::GapProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const qint64 now = clock_.nsecsElapsed();
        if (last_ >= 0)
            longest_ = std::max(longest_, now - last_);
        last_ = now;
    });
}

void GapProbe::start() {
    longest_ = 0;
    last_ = -1;
    clock_.start();
    timer_.start();
}

double GapProbe::stopMs() {
    timer_.stop();
    return double(longest_) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Adding 0.5 rounds to the nearest index: four values at p 50 give 0.5 * 3 + 0.5 = 2, the
    // third smallest.
    const size_t i = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size() - 1) + 0.5));
    return values.at(i);
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

}  // namespace kdbench
