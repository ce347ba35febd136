#pragma once
// The six-channel oscilloscope of the debug page: the plot canvas, a coloured
// check box per channel, pause, reset and detach buttons, and the capture
// analysis worker in a thread of its own. It draws a triggered capture at
// once, follows a continuous capture with a 300 ms refresh, applies the
// channel gains and hands each channel's figures to the debug panel.

#include <QCheckBox>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "types.h"

class ICustomPlot;
class PlotDataProcessWork;
class QThread;

namespace Ui {
class PlotWidget;
}

// Number of newest samples a refresh or an import sends to the worker:
// 2100 per second of the shown time span.
extern int displayWindow;

class PlotWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlotWidget(QWidget *parent = nullptr);
    ~PlotWidget() override;

    // Operations of the debug page.
    void showCursors(bool on);
    void prepareCapture();
    void clearPlot();
    bool isCapturing() const;
    void finishCapture();
    void stepLeft();
    void stepRight();
    void zoomIn();
    void restoreView();
    // Capture files: import of a stored workbook, and the view as a picture
    // (asData false) or the shown data as a workbook (asData true).
    void importData();
    void save(bool asData);

    bool isDetached() const { return detached; }
    // `path` with the suffix of the file-dialog filter `filter` ("PNG (*.png)")
    // appended when it has none.
    static QString withFilterSuffix(const QString &path, const QString &filter);

    ICustomPlot *canvas() const { return plot; }
    bool isPaused() const { return paused; }
    int timeSpanMs() const { return xRangeMs; }
    // The raw samples now shown (six channels) and their time axis.
    const CaptureData &shownData() const { return showData; }
    DataAnalysis channelAnalysis(int channel) const;

signals:
    void signIsEnlarge(bool zoomed);
    void sendDataToProcess(int startIndex, int count, const CaptureData &data,
                           QVector<DataAnalysis> *dataAnalysis);

public slots:
    void slotReciveIsEnlarge(bool zoomed);
    void slotUpdateEnlarge();
    void slotInitChannelInfo(const QStringList &names);
    void slotRefreshChannelInfo(const QStringList &names);
    void slotShowPoint(bool show);
    void slotMultiChanged(int ch, double value);
    void slotChanDispChanged(int index, bool checked, const QString &text);
    void on_btnReset_clicked();
    void on_btnPause_clicked();
    void slotTrigUpdateData(const CaptureData &data);
    void detachWidget();
    void reattachWidget();
    void slotResultShowData(bool bAllSame, const CaptureData &data);
    void slotResultAnalysisData(const QVector<QVector<double>> &showList);
    void slotOpenGlChanged(bool enable);
    void slotXShowRange(int seconds);
    void slotTimeOut();
    void on_btn_detatch_clicked();

protected:
    // Closing the detached window puts the oscilloscope back into its page.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void savePicture();
    void saveDataFile();
    // A channel box changed its state: the graph and its cursor labels follow.
    void on_cbxStateChanged(int state);
    void onContinuousStart();
    void onContinuousStop();
    // Puts the taken channel vectors onto the named channels, in order.
    void mapChannels(const CaptureData &taken);
    void rescaleValueAxis();
    void redrawShowData();
    // The first data of a capture begun by prepareCapture: the capture shown
    // until now goes (as "清除" would take it), once.
    void dropShownCapture();
    void setPaused(bool on);
    void publishShowRange();
    double gainOf(int channel) const;
    // Gives graph `channel` its shown samples times `gain` and stores them as
    // the capture's channel; returns them.
    QVector<double> drawChannel(int channel, double gain);
    // The channel's minimum, maximum, average and last value, written into
    // its analysis entry and returned in that order.
    QVector<double> storeFigures(int channel, const QVector<double> &y);

    Ui::PlotWidget *ui;
    ICustomPlot *plot = nullptr;
    QList<QCheckBox *> channelBoxes;
    QList<QColor> channelColors;
    QMap<int, QPair<QColor, QString>> channelInfo;
    bool paused = false;
    QTimer refreshTimer;
    // Shared with the worker, which reads the gains and writes the figures:
    // sized once, every access under analysisMutex.
    mutable QMutex analysisMutex;
    QVector<DataAnalysis> analysis;
    bool detached = false;
    // The window the oscilloscope was detached from, watched while detached.
    QPointer<QWidget> homeWindow;
    bool pausedByUser = false;
    bool replaceOnData = false;  // a capture was begun and has brought no data yet
    CaptureData showData;
    QPair<double, double> lastYRange{-5.0, 5.0};
    int xRangeMs = 10000;
    QThread *workerThread = nullptr;
    PlotDataProcessWork *worker = nullptr;
};
