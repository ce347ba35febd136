#pragma once
// The oscilloscope's capture analysis worker: cuts the newest window out of a
// capture, scales each channel by its gain and computes each channel's
// minimum, maximum, average and last value. It runs in a thread of its own.

#include <QMetaType>
#include <QObject>
#include <QVector>

#include "types.h"

class QMutex;

// The result of analysing one window of a capture.
struct WindowAnalysis {
    bool allSame = false;               // every analysed sample within 1e-6 of every other
    CaptureData window;                 // six scaled windows and the matching piece of the time axis
    QVector<QVector<double>> showList;  // six entries: min, max, average, last; empty when not analysed
};

class PlotDataProcessWork : public QObject {
    Q_OBJECT
public:
    // `analysisLock` guards the analysis vector the widget hands over with
    // every window (the widget's own mutex); it may be null when nobody else
    // touches that vector.
    explicit PlotDataProcessWork(QMutex *analysisLock = nullptr);
    ~PlotDataProcessWork() override;

    // The analysis itself, without signals: `gains` holds one gain per channel
    // (missing entries count as 1.0). At most six channels are analysed.
    static WindowAnalysis analyse(int startIndex, int count, const CaptureData &data,
                                  const QVector<double> &gains);

public slots:
    // Analyses the window of `count` samples from `startIndex` on, writes each
    // analysed channel's figures into `dataAnalysis` and emits both results.
    void processData(int startIndex, int count, const CaptureData &data, QVector<DataAnalysis> *dataAnalysis);

signals:
    void signResultShowData(bool bAllSame, const CaptureData &data);
    void signResultAnalysisData(const QVector<QVector<double>> &showList);

private:
    QMutex *lock;
};

Q_DECLARE_METATYPE(QVector<DataAnalysis> *)
