#pragma once
// The plot page's sampling thread and the points it hands to the page.

#include <QMap>
#include <QMutex>
#include <QThread>
#include <QVector>

#include <atomic>

#include <qcustomplot.h>

#include "sdo/dictindex.h"

class ICurveRecord;

// The points sampled for one object and not yet moved into its graph.
struct PlotSeries {
    QVector<QCPGraphData> points;
    int type = 0;  // canopen_DataType
};

// Samples the plotted objects from the master's local dictionary once per
// sampling period (cycles start on a grid of the period). In SYNC trigger way it first sends the SYNC that
// makes the drive send its TPDOs; an object gets a point (at most one a cycle) only when a PDO notice marked
// it since the last cycle. While a recording runs, each cycle also hands a row to the recorder. The plot time
// is process-wide and never reset; it advances by the measured time of each cycle.
class PlotThread : public QThread {
    Q_OBJECT
public:
    // Settings below these are raised to them (no busy loop), those above
    // lowered to the connection dialog's maximum (a stop waits for the
    // cycle's pause).
    static constexpr int MinSamplingPeriodMs = 3;
    static constexpr int MaxSamplingPeriodMs = 300;

    explicit PlotThread(ICurveRecord *recorder, QObject *parent = nullptr);
    ~PlotThread() override;

    void startSampling();
    // Ends the loop after its current cycle and waits for it.
    void stopSampling();
    // Asks the loop to end without waiting (a rebuild waits later).
    void requestStop() { stopRequested_.store(true); }

    // A PDO notice (any thread): the object's next cycle takes a point.
    void markUpdated(const DictIndex &object);
    // Replaces the plotted objects and their types (between runs only).
    void setObjects(const QMap<DictIndex, int> &types);
    // Moves the points sampled for an object out (GUI thread).
    void takePoints(const DictIndex &object, QVector<QCPGraphData> &out);

    // The plot time after the last cycle, in seconds.
    double currentTime() const { return currentTime_.load(); }
    // The process-wide plot time.
    static double plotTime();

    // The cycle period for a sampling period setting (kept within the bounds).
    static int periodFor(int samplingPeriodMs);

protected:
    void run() override;

private:
    ICurveRecord *recorder_;
    QMap<DictIndex, PlotSeries> series_;
    QMap<DictIndex, bool> updated_;
    QMutex mutex_;
    std::atomic<double> currentTime_{0};
    std::atomic<bool> stopRequested_{true};
};
