#pragma once
// The frequency-response dialogs of the oscilloscope: the chooser of channel
// and range (whole capture or between the cursors), and the result with the
// amplitude spectrum as bars over Hz, the same over Hz per revolution for a
// turning speed channel, and a mouse read-out of the nearest bar.

#include <QDialog>
#include <QStringList>

#include "amplitudes.h"

class QCPBars;
class QCPItemLine;
class QCPItemText;
class QCustomPlot;
class QMouseEvent;
class QStandardItemModel;

namespace Ui {
class FftChooseDialog;
class FftDialog;
}  // namespace Ui

class FftChooseDialog : public QDialog {
    Q_OBJECT
public:
    explicit FftChooseDialog(QWidget *parent = nullptr);
    ~FftChooseDialog() override;
    // Runs the dialog modally, with the cursor range chosen when asked.
    int execWithRange(bool cursorRange);

public slots:
    void on_btn_analysis_clicked();
    void on_btn_cancle_clicked();

private:
    Ui::FftChooseDialog *ui;
    QStandardItemModel *model;
    QStringList channelNames;
};

class FftDialog : public QDialog {
    Q_OBJECT
public:
    FftDialog(const QString &channelName, QWidget *parent = nullptr);
    ~FftDialog() override;
    // One analysis of the stored capture's channel; false (after saying so)
    // when there is nothing to show.
    bool analyse(int channel, double startFreq, double endFreq, bool cursorRange);

    QCustomPlot *spectrum() const { return spectrumPlot; }
    QCustomPlot *order() const { return orderPlot; }
    QCPBars *spectrumBarSet() const { return spectrumBars; }
    QCPBars *orderBarSet() const { return orderBars; }
    QCPItemText *spectrumReadout() const { return spectrumText; }
    QCPItemText *orderReadout() const { return orderText; }
    QCPItemLine *spectrumMarker() const { return spectrumLine; }

public slots:
    void on_btn_refresh_clicked();
    void onPlotMouseMove(QMouseEvent *event);
    void onRadPlotMouseMove(QMouseEvent *event);

private:
    void setUpPlot(QCustomPlot *plot, QCPBars *&bars, QCPItemText *&text, QCPItemLine *&line,
                   const QString &name, const QString &xLabel, const QString &yLabel);
    void drawBars(QCustomPlot *plot, QCPBars *bars, const spectrum::Bars &shown, int step, double from,
                  double to);
    void readOut(QCustomPlot *plot, QCPBars *bars, QCPItemText *text, QCPItemLine *line, QMouseEvent *event);

    Ui::FftDialog *ui;
    QCustomPlot *spectrumPlot = nullptr;
    int channel = 0;
    bool cursorRange = false;
    QCPItemText *spectrumText = nullptr;
    QCPBars *spectrumBars = nullptr;
    QCPItemLine *spectrumLine = nullptr;
    QCustomPlot *orderPlot = nullptr;
    QCPItemText *orderText = nullptr;
    QCPBars *orderBars = nullptr;
    QCPItemLine *orderLine = nullptr;
    int startFreq = 0;
    int endFreq = 0;
    double mean = 0.0;
};
