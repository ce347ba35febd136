#pragma once
// The debug page: a tool bar (capture, run and capture, stop, clear, the
// sampling summary and the oscilloscope's view buttons) over the oscilloscope
// and the debug panel. It starts the captures on Qt's global thread pool,
// starts the selected test motion once a triggered capture is armed and stops
// it when the capture has ended.

#include <QFutureWatcher>
#include <QString>
#include <QWidget>

#include "types.h"

class DebugParam;
class PlotWidget;

namespace Ui {
class DebugDiag;
}

class DebugDiag : public QWidget {
    Q_OBJECT
public:
    explicit DebugDiag(QWidget *parent = nullptr);
    ~DebugDiag() override;

    void activatePage();
    void setForceControlEnabled(bool on);
    bool isForceControlEnabled() const { return forceControl; }
    DebugParam *debugParam() const { return debugPanel; }
    PlotWidget *plot() const { return plotWidget; }

    // The sampling summary shown in the tool bar, e.g. "触发|1ms|1.000s|立即".
    static QString summaryText(const SamplingParams &p);

private slots:
    void on_btn_select_clicked();
    void on_btn_runSelect_clicked();
    void on_btn_stop_clicked();
    void slot_selectParamSet(const SamplingParams &p);
    void on_btn_clear_clicked();
    void on_btn_point_clicked(bool checked);
    void on_btn_onlyPlot_clicked(bool checked);
    void on_btn_save_clicked();
    void on_btn_enlarge_clicked();
    void on_btn_zoomOut_clicked();
    void on_btn_left_clicked();
    void on_btn_right_clicked();
    void on_btn_measure_clicked(bool checked);
    void slotReadyToGetRun();
    void slotAA90ParseError();
    void on_btn_import_clicked();

protected:
    // Leaving the page stops a continuous capture.
    void hideEvent(QHideEvent *event) override;

private:
    bool startCapture(bool withRun);
    void captureEnded();
    void onCaptureFailed(int result);
    void stopRunningCapture();
    void setButtonIcons();

    Ui::DebugDiag *ui;
    PlotWidget *plotWidget = nullptr;
    DebugParam *debugPanel = nullptr;
    int captureMode = 0;
    QFutureWatcher<void> *watcher = nullptr;
    bool runRequested = false;
    bool capturing = false;  // a capture of this page runs (until its task has ended)
    bool forceControl = false;
    // The test motion is being started (its requests wait in nested loops):
    // an end of the capture meanwhile stops it once it has been sent.
    bool runStarting = false;
    bool stopAfterRun = false;
    // The result code of a capture that failed, reported once it has ended.
    bool captureFailed = false;
    int failure = 0;
};
