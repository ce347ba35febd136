#pragma once
// Measuring helpers shared by the GUI benchmarks: the longest gap of the GUI
// event loop, percentiles of a sample and the machine's load average.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace kdbench {

// Records the longest gap between two turns of the GUI's event loop, from a
// 1 ms precise timer, between start() and stopMs().
class GapProbe : public QObject {
public:
    GapProbe();
    void start();
    // Stops the probe; the longest gap seen since start(), in ms.
    double stopMs();

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

// The p-th percentile (0-100, nearest rank) of the values; 0 when there are none.
double percentile(std::vector<double> values, double p);

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg shows them.
QString loadAverage();

}  // namespace kdbench
