#pragma once
// The plot page (page 0): live curves of the objects the drive's TPDOs carry, with pause, zoom, cursors,
// recording and NMT buttons.

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QWidget>

#include <qcustomplot.h>

#include "device/canframerecord.h"
#include "device/idevicestate.h"
#include "sdo/dictindex.h"

class ICurveRecord;
class ICustomPlot;
class IPlotItem;
class PlotThread;
class QCheckBox;
class QDialog;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// The chart side of one plotted object.
struct PlotCurve {
    QSharedPointer<QCPGraphDataContainer> pauseBuffer;
    QSharedPointer<QCPGraphDataContainer> graphData;
    int type = 0;  // canopen_DataType
};

// The oscilloscope page. It is the one receiver of the local-dictionary
// write notices (marking objects for the plot thread), rebuilds one curve,
// graph and side-panel item per mapped scalar object whenever the working
// mode reports a new mapping, and moves the sampled points into the chart on
// a GUI timer. Graph index, item index and a check box's "id" are the
// position of the object in ascending (index, sub-index) order.
class PlotWidget : public QWidget, public IHandlePDOMsg {
    Q_OBJECT
public:
    // Settings below these are raised to them, those above lowered (the
    // connection dialog's ranges): a huge retention would keep every point
    // of a busy bus, a huge interval would leave them all in the plot
    // thread's buffers.
    static constexpr int MinFlushIntervalMs = 10;
    static constexpr int MaxFlushIntervalMs = 300;
    static constexpr int MinRetentionSeconds = 15;
    static constexpr int MaxRetentionSeconds = 300;

    explicit PlotWidget(QWidget *parent);
    ~PlotWidget() override;

    void handlePDOMsg(ushort index, uchar subIndex, canopen_DataType type) override;

    // What the chart, the items and the recorder hold (tests, benchmarks).
    ICustomPlot *chart() const { return plot_; }
    const QMap<DictIndex, PlotCurve> &curves() const { return curves_; }
    const QList<IPlotItem *> &items() const { return items_; }
    ICurveRecord *recorder() const { return curveRecord_; }
    PlotThread *plotThread() const { return plotThread_; }
    QDialog *pdoConfigDialog() const { return pdoConfigDialog_; }
    bool isPaused() const { return paused_; }
    // One flush tick (what the flush timer does).
    void flush();

    // The label text of an NMT state code ("初始化", "丢失", ..., "无应答").
    static QString nmtStateText(int state);

private slots:
    void on_cbxStateChanged(int state);
    void on_sldHorical_valueChanged(int value);
    void on_sldVertical_valueChanged(int value);
    void on_btnReset_clicked();
    void on_btnPause_clicked();
    void on_btnOperational_clicked();
    void on_btnStopped_clicked();
    void on_btnPreOperational_clicked();
    void on_btnResetNode_clicked();
    void on_btnResetComm_clicked();
    void on_btnGetNmtState_clicked();
    void on_btnPDOConfig_clicked();
    void on_sldHorical_sliderPressed();
    void on_sldVertical_sliderPressed();
    void updateWorkingMode();
    void updatePlot();
    void updatePickState(bool isRun);
    void updateDeviceState(IDeviceState::State state);
    void on_btnPick_clicked();
    void on_btnStopPick_clicked();
    void on_cbxCheckAll_stateChanged(int state);
    void on_cbxUncheckAll_stateChanged(int state);
    void on_cbxCursor_stateChanged(int state);
    void showRecordError(const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void buildForm();
    void updatePauseButtonText();
    void sendNmt(QPushButton *button, uint8_t command);
    void showNmtResult(const QString &text, bool ok);
    void clearCurves();
    // The TPDO mapping dialog of the Custom and Listen modes.
    QDialog *createPdoConfigDialog();

    QWidget *panel_ = nullptr;
    ICustomPlot *plot_ = nullptr;
    QGridLayout *itemGrid_ = nullptr;
    QDialog *pdoConfigDialog_ = nullptr;
    QMap<DictIndex, PlotCurve> curves_;
    QList<IPlotItem *> items_;
    bool paused_ = false;
    double verticalSpan_ = 65536.0;
    double horizontalSpan_ = 30.0;
    PlotThread *plotThread_ = nullptr;
    int flushTimerId_ = 0;
    int retentionSeconds_ = 30;
    ICurveRecord *curveRecord_ = nullptr;
    QList<DictIndex> recordedColumns_;
    QLabel *lblNmtResult_ = nullptr;
};
