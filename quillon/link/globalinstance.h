#pragma once
// The studio's shared application state and the signal hub between its pages:
// the last drive status, user level, current page, control source, encoder
// mode, OpenGL capability and choice, sampling configuration, oscilloscope
// channel names, measuring-cursor times and the stored capture. GUI thread only.

#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

#include "types.h"

class GlobalInstance : public QObject {
    Q_OBJECT
public:
    static GlobalInstance *instance();
    ~GlobalInstance() override;

    // The stored capture: what the oscilloscope last showed in full (six
    // channel vectors, already multiplied by the channel gains) and its time
    // axis in ms.
    static QVector<QVector<double>> storedChannels;
    static QVector<double> storedTime;

    FeedBkData feedBack() const { return feedBackData; }
    bool isPositionMode() const;
    void setUserLevel(const QString &level) { userLevelText = level; }
    QString userLevel() const { return userLevelText; }
    QPair<double, double> measureRange() const { return {measureT1, measureT2}; }
    QString channelUnit(int n) const;
    bool isTriggerMode() const { return samplingParams.mode == 0; }
    SamplingParams sampling() const { return samplingParams; }
    void setCurrentPage(int page) { currentPageIndex = page; }
    int currentPage() const { return currentPageIndex; }
    // Whether the oscilloscope can render with OpenGL: the graphics system
    // offers version 2.0 or later and the plot library can use it.
    bool isOpenGlSupported() const { return openGlSupported; }
    // Whether the plot library renders with OpenGL when asked (a throw-away
    // plot is asked); false without a widget application.
    static bool plotCanUseOpenGl();
    int openGlMajor() const { return glMajor; }
    int openGlMinor() const { return glMinor; }
    bool isOpenGlEnabled() const { return openGlEnabled; }
    void setOpenGlEnabled(bool enabled) { openGlEnabled = enabled; }
    void changeOpenGl(bool enable);
    void setComMode(int mode) { comMode = mode; }
    bool isEtherCatMode() const { return comMode == 1; }
    bool isCanOpenMode() const { return comMode == 2; }
    // False until the drive has said its control source (and after it could not).
    bool isComModeKnown() const { return comMode >= 0; }
    int encMode() const { return encoderMode; }
    void setChannelList(const QStringList &names) { channelNames = names; }
    QStringList channelList() const { return channelNames; }

    void setMeasureRange(double t1, double t2);
    void clearPlotData();
    void fftData(CaptureData &out, bool cut) const;
    void cutShowData(double from, double to);
    void setShowRange(double from, double to);
    const CaptureData &shownCapture() const { return shownData; }

public slots:
    void onFeedBack(const FeedBkData &data);
    void slotUpdateEncmode(int mode);
    void slotSetSamplingParams(const SamplingParams &params);

signals:
    void signalInitChannel(const QStringList &channels);
    void signalRefreshChannel(const QStringList &channels);
    void signalImportChannel(const QStringList &channels);
    void signalShowPoint(bool show);
    void signSetSamplingParams(const SamplingParams &params);
    void signControlKeyPress(bool bPress);
    void signAddtoPlot(int ch, const QString &func, const QString &name);
    void updateShowData(const CaptureData &showList);
    void updateMeasureData(const QVector<QVector<double>> &showList, double t1, double t2);
    void signUpdateChannelAnalysData(const QVector<QVector<double>> &showList);
    void signOpenGlChanged(bool enable);
    void signUpdateOpMode();
    void signUpdateComMode();
    void signCurrBautRate(int rate);

private:
    GlobalInstance();
    void probeOpenGl();

    FeedBkData feedBackData;
    QString userLevelText;
    double measureT1 = -1.0;
    double measureT2 = -1.0;
    QStringList channelNames;
    CaptureData shownData;
    SamplingParams samplingParams;
    int currentPageIndex = -1;
    bool openGlSupported = false;
    int glMajor = 0;
    int glMinor = 0;
    int encoderMode = -1;  // -1 until the drive has said it
    bool openGlEnabled = false;
    int comMode = -1;  // -1 until the drive has said it
};

// Set by a page while it reads its parameters from the drive, so that two page
// refreshes never run at once.
extern std::atomic<bool> refreshBusy;

// Waits while refreshBusy is set: at most 100 passes of a 5 ms sleep followed by
// event processing, so the GUI stays responsive.
void waitRefreshIdle();
