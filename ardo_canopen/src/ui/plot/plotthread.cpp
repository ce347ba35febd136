#include "plot/plotthread.h"

#include <QElapsedTimer>

#include <algorithm>

#include "config/configkeys.h"
#include "config/iconfig.h"
#include "controlapp.h"
#include "curve/icurverecord.h"
#include "device/idevice.h"
#include "kd_canopen.h"
#include "sdo/sdo.h"
#include "workingmode/workingmodemanager.h"

namespace {

// The plot time and the stamp of the last cycle belong to the program, not
// to one run: a rebuild or a reconnection continues the time axis. Only the
// one running plot thread touches them.
struct PlotClock {
    QElapsedTimer monotonic;
    qint64 lastUs = -1;
    std::atomic<double> seconds{0};
    PlotClock() { monotonic.start(); }
};

PlotClock &plotClock() {
    static PlotClock clock;
    return clock;
}

}  // namespace

PlotThread::PlotThread(ICurveRecord *recorder, QObject *parent) : QThread(parent), recorder_(recorder) {
    currentTime_.store(plotClock().seconds.load());
}

PlotThread::~PlotThread() { stopSampling(); }

double PlotThread::plotTime() { return plotClock().seconds.load(); }

int PlotThread::periodFor(int samplingPeriodMs) {
    return qBound(MinSamplingPeriodMs, samplingPeriodMs, MaxSamplingPeriodMs);
}

void PlotThread::startSampling() {
    stopRequested_.store(false);
    QThread::start(QThread::InheritPriority);
}

void PlotThread::stopSampling() {
    stopRequested_.store(true);
    QThread::wait();
}

void PlotThread::markUpdated(const DictIndex &object) {
    QMutexLocker lock(&mutex_);
    updated_[object] = true;
}

void PlotThread::setObjects(const QMap<DictIndex, int> &types) {
    QMutexLocker lock(&mutex_);
    series_.clear();
    for (auto it = types.constBegin(); it != types.constEnd(); ++it)
        series_[it.key()].type = it.value();
}

void PlotThread::takePoints(const DictIndex &object, QVector<QCPGraphData> &out) {
    QMutexLocker lock(&mutex_);
    PlotSeries &s = series_[object];
    out.swap(s.points);
    s.points.clear();
}

void PlotThread::run() {
    QMap<DictIndex, int> objects;
    {
        QMutexLocker lock(&mutex_);
        for (auto it = series_.constBegin(); it != series_.constEnd(); ++it)
            objects.insert(it.key(), it.value().type);
    }
    ControlApp *app = Singleton<ControlApp>::instance();
    const int period =
        periodFor(app->config()->number(QString::fromLatin1(cfgkey::PdoSamplingPeriod), MinSamplingPeriodMs,
                                        MinSamplingPeriodMs, MaxSamplingPeriodMs));
    if (stopRequested_.load())
        return;
    PlotClock &clock = plotClock();
    if (clock.lastUs < 0)
        clock.lastUs = clock.monotonic.nsecsElapsed() / 1000;
    // Cycles start on a grid of the period: the pause is what is left of the
    // period after the cycle's work.
    qint64 nextUs = clock.monotonic.nsecsElapsed() / 1000;
    for (;;) {
        QMap<DictIndex, double> values;
        if (app->workingModeManager()->triggerWay() == 1) {
            // Never under the mutex: the receive path takes the traffic
            // mutex and then this one.
            const uint8_t sync = 0;
            canopen_writeCanData(app->device()->connectParams().deviceIndex, 0x80, &sync, 1);
        }
        const double now = clock.seconds.load();
        for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
            // The mark is taken before the value is read, so a notice that
            // comes in between is not lost: its value is read now or marked
            // for the next cycle.
            bool marked = false;
            {
                QMutexLocker lock(&mutex_);
                bool &flag = updated_[it.key()];
                marked = flag;
                flag = false;
            }
            if (!marked)
                continue;
            QVariant v;
            app->sdo()->readLocal(uint16_t(it.key().index), uint8_t(it.key().subIndex),
                                  canopen_DataType(it.value()), v);
            const double y = v.toDouble();
            values.insert(it.key(), y);
            QMutexLocker lock(&mutex_);
            series_[it.key()].points.append(QCPGraphData(now, y));
        }
        if (recorder_ && recorder_->isRunning())
            recorder_->appendRow(values, now);
        // The next increment is measured from this same reading, so the
        // plot time loses nothing between cycles.
        const qint64 us = clock.monotonic.nsecsElapsed() / 1000;
        clock.seconds.store(now + double(us - clock.lastUs) / 1e6);
        currentTime_.store(clock.seconds.load());
        clock.lastUs = us;
        nextUs += period * 1000;
        if (nextUs > us)
            QThread::usleep(ulong(nextUs - us));
        else
            nextUs = us;  // late: the grid starts again here, no catching up
        if (stopRequested_.load())
            return;
    }
}
