/*
 * Cuts a window from a capture, scales it and derives figures per channel. processData copies the
 * gains under the lock, lets the static analyse work on that copy unlocked, then locks again to
 * store the figures, so the mutex is never held during the computation. Both results leave as
 * signals at the end.
 */
#include "plotdataprocesswork.h"
#include "types.h"

#include <QMutex>
#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace {
using studio::kChannels;
constexpr double kSameLevel = 1e-6;
}  // namespace

PlotDataProcessWork::PlotDataProcessWork(QMutex *analysisLock) : lock(analysisLock) {
    // Queued connections between threads can carry these types only once they are registered under
    // the names used in the signatures.
    qRegisterMetaType<CaptureData>("CaptureData");
    qRegisterMetaType<QVector<DataAnalysis> *>("QVector<DataAnalysis>*");
}

PlotDataProcessWork::~PlotDataProcessWork() = default;

WindowAnalysis PlotDataProcessWork::analyse(int startIndex, int count, const CaptureData &data,
                                            const QVector<double> &gains) {
    WindowAnalysis out;
    out.window.first = QVector<QVector<double>>(kChannels);
    out.showList = QVector<QVector<double>>(kChannels);
    // mid() stops at the end of the data: 100 samples, start 95 and count 10 give 5.
    out.window.second = data.second.mid(startIndex, count);

    // The extremes start inverted. If no channel is analysed their difference overflows to
    // infinity, so `allSame` comes out false.
    double overallMax = -std::numeric_limits<double>::max();
    double overallMin = std::numeric_limits<double>::max();
    const int channels = qMin(data.first.size(), kChannels);
    for (int i = 0; i < channels; ++i) {
        const QVector<double> &samples = data.first.at(i);
        if (samples.isEmpty())
            continue;
        QVector<double> window = samples.mid(startIndex, count);
        // A channel shorter than the window's start has nothing to show.
        if (window.isEmpty())
            continue;
        const double gain = gains.value(i, 1.0);
        if (!(gain == 1.0)) {  // a NaN gain multiplies too
            for (double &v : window)
                v *= gain;
        }
        const double *v = window.constData();
        const int n = window.size();
        double min = v[0];
        double max = v[0];
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            // Equal samples never replace; neither does a NaN.
            if (min > v[k])
                min = v[k];
            if (v[k] > max)
                max = v[k];
            sum += v[k];
        }
        if (overallMin > min)
            overallMin = min;
        if (max > overallMax)
            overallMax = max;
        // processData reads these figures by position, so their order must not change.
        out.showList[i] = {min, max, sum / n, v[n - 1]};
        out.window.first[i] = std::move(window);
    }
    // Compares across channels: two flat ones at 1 and 5 differ by 4 and are not the same.
    out.allSame = std::fabs(overallMax - overallMin) < kSameLevel;
    return out;
}

void PlotDataProcessWork::processData(int startIndex, int count, const CaptureData &data,
                                      QVector<DataAnalysis> *dataAnalysis) {
    QVector<double> gains(kChannels, 1.0);
    if (dataAnalysis) {
        QMutexLocker guard(lock);
        for (int i = 0; i < kChannels && i < dataAnalysis->size(); ++i)
            gains[i] = dataAnalysis->at(i).gain;
    }
    const WindowAnalysis result = analyse(startIndex, count, data, gains);
    if (dataAnalysis) {
        // The lock was free in between, so the vector's size is checked again. The gain is left as
        // it is.
        QMutexLocker guard(lock);
        for (int i = 0; i < kChannels && i < dataAnalysis->size(); ++i) {
            const QVector<double> &figures = result.showList.at(i);
            if (figures.isEmpty())
                continue;
            DataAnalysis &entry = (*dataAnalysis)[i];
            entry.min = figures.at(0);
            entry.max = figures.at(1);
            entry.average = figures.at(2);
            entry.last = figures.at(3);
        }
    }
    // Emitted with the lock released, so a directly connected slot can take it.
    emit signResultShowData(result.allSame, result.window);
    emit signResultAnalysisData(result.showList);
}
