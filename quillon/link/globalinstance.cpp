#include "globalinstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QOpenGLContext>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>

#include <utility>

#include <qcustomplot.h>

#include "commumanage.h"
#include "datacenter.h"
#include "types.h"

QVector<QVector<double>> GlobalInstance::storedChannels;
QVector<double> GlobalInstance::storedTime;
std::atomic<bool> refreshBusy{false};

namespace {

using studio::kChannels;

// Index of the first time at or after t; -1 when there is none.
int firstAtOrAfter(const QVector<double> &axis, double t) {
    for (int i = 0; i < axis.size(); ++i) {
        if (axis.at(i) >= t)
            return i;
    }
    return -1;
}

// Samples s to e inclusive. An end before the start (a second cursor placed
// before the first) gives an empty cut.
QVector<double> cut(const QVector<double> &v, int s, int e) {
    if (e < s || s >= v.size())
        return {};
    return v.mid(s, e - s + 1);
}

// End index of a range: the first time at or after `to`, or the last index
// when that is the very first one or there is none.
int rangeEnd(const QVector<double> &axis, double to) {
    const int e = firstAtOrAfter(axis, to);
    return e <= 0 ? axis.size() - 1 : e;
}

}  // namespace

GlobalInstance *GlobalInstance::instance() {
    static GlobalInstance global;
    return &global;
}

GlobalInstance::GlobalInstance() {
    userLevelText = QStringLiteral("用户");
    for (int i = 0; i < kChannels; ++i)
        channelNames.append(QString());
    samplingParams.mode = 0;
    samplingParams.interval = 0;
    samplingParams.trigType = 0;
    samplingParams.points = 0;
    connect(CommuManage::instance(), &CommuManage::signRecvStatusData, this, &GlobalInstance::onFeedBack);
    connect(CommuManage::instance(), &CommuManage::signEncmodeChanged, this,
            &GlobalInstance::slotUpdateEncmode);
    // What the drive said holds for that connection only: the next drive (or
    // the same one after a restart) has said nothing yet.
    connect(CommuManage::instance(), &CommuManage::signCloseSerialPort, this, [this] {
        feedBackData = FeedBkData();
        encoderMode = -1;
        comMode = -1;
    });
    storedChannels.resize(kChannels);
    shownData.first.resize(kChannels);
    // The data export titles its channels with these names.
    DataCenter::instance()->setChannelNamesSource(
        [self = QPointer<GlobalInstance>(this)] { return self ? self->channelList() : QStringList(); });
    probeOpenGl();
}

GlobalInstance::~GlobalInstance() = default;

void GlobalInstance::probeOpenGl() {
    QOpenGLContext context;
    if (!context.create()) {
        qDebug() << "Failed to create OpenGL context";
        openGlSupported = false;
        return;
    }
    const QSurfaceFormat format = context.format();
    glMajor = format.majorVersion();
    glMinor = format.minorVersion();
    const bool version = glMajor >= 2;
    // What counts is whether the oscilloscope can draw with it, not only
    // whether the graphics system offers it.
    openGlSupported = version && plotCanUseOpenGl();
    qDebug().noquote() << "OpenGL version:" << QStringLiteral("%1.%2").arg(glMajor).arg(glMinor)
                       << "\nVersion supported:" << (version ? "true" : "false")
                       << "\nPlot rendering supported:" << (openGlSupported ? "true" : "false");
}

bool GlobalInstance::plotCanUseOpenGl() {
    // A plot is a widget: without a widget application there is no plot.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    // The plot library decides: a build of it without OpenGL (Debian's)
    // keeps drawing in software whatever it is asked.
    QCustomPlot plot;
    plot.setOpenGl(true, 16);
    return plot.openGl();
}

bool GlobalInstance::isPositionMode() const { return feedBackData.opMode == "位置模式"; }

QString GlobalInstance::channelUnit(int n) const {
    QString unit;
    if (n >= 0 && n < channelNames.size()) {
        const QString name = channelNames.at(n);
        static const QRegularExpression codeRe(QStringLiteral("\\[(P\\d+\\.\\d+)\\]"));
        const QRegularExpressionMatch m = codeRe.match(name);
        if (m.hasMatch()) {
            unit = DataCenter::instance()->funcToUnit(m.captured(1));
        } else {
            const QString code = DataCenter::instance()->cmdToFunc(name);
            if (!code.isEmpty())
                unit = DataCenter::instance()->funcToUnit(code);
        }
    }
    if (unit.isEmpty())
        unit = QStringLiteral("测量值");
    return unit;
}

void GlobalInstance::changeOpenGl(bool enable) {
    if (!openGlSupported || enable == openGlEnabled)
        return;
    emit signOpenGlChanged(enable);
    openGlEnabled = enable;
}

void GlobalInstance::setMeasureRange(double t1, double t2) {
    if (storedTime.isEmpty())
        return;
    measureT1 = t1;
    measureT2 = t2;
    if (t1 == -1.0)
        return;
    // The cursors may stand in either order: the slice runs from the earlier
    // to the later one (an unset second cursor still means "to the end").
    double from = t1;
    double to = t2;
    if (t2 != -1.0 && t2 < t1)
        std::swap(from, to);
    if (from > storedTime.last()) {
        emit updateMeasureData({}, t1, t2);
        return;
    }
    const int s = firstAtOrAfter(storedTime, from);
    const int e = rangeEnd(storedTime, to);
    QVector<QVector<double>> list;
    for (int i = 0; i < kChannels && i < channelNames.size(); ++i) {
        if (!channelNames.at(i).isEmpty())
            list.append(cut(storedChannels.value(i), s, e));
    }
    emit updateMeasureData(list, t1, t2);
}

void GlobalInstance::clearPlotData() {
    storedTime.clear();
    for (QVector<double> &ch : storedChannels)
        ch.clear();
    shownData.second.clear();
    measureT1 = -1.0;
    measureT2 = -1.0;
}

void GlobalInstance::fftData(CaptureData &out, bool cutToCursors) const {
    if (storedTime.isEmpty())
        return;
    if (!cutToCursors) {
        out = shownData;
        return;
    }
    if (measureT1 == -1.0)
        return;
    const QVector<double> &axis = shownData.second;
    int s = firstAtOrAfter(axis, measureT1);
    if (s < 0)
        s = 0;
    const int e = rangeEnd(axis, measureT2);
    out.second = cut(axis, s, e);
    if (out.first.size() < shownData.first.size())
        out.first.resize(shownData.first.size());
    for (int j = 0; j < shownData.first.size(); ++j)
        out.first[j] = cut(shownData.first.at(j), s, e);
}

void GlobalInstance::cutShowData(double from, double to) {
    shownData.first = QVector<QVector<double>>(kChannels);
    if (storedTime.isEmpty())
        return;
    int s = firstAtOrAfter(storedTime, from);
    if (s < 0)
        s = 0;
    int e = firstAtOrAfter(storedTime, to);
    if (e < 0)
        e = storedTime.size() - 1;
    shownData.second = cut(storedTime, s, e);
    for (int j = 0; j < kChannels; ++j)
        shownData.first[j] = cut(storedChannels.value(j), s, e);
}

void GlobalInstance::setShowRange(double from, double to) {
    if (storedTime.isEmpty())
        return;
    if (from > storedTime.last()) {
        shownData.first = QVector<QVector<double>>(kChannels);
        shownData.second.clear();
    } else {
        cutShowData(from, to);
    }
    emit updateShowData(shownData);
}

void GlobalInstance::onFeedBack(const FeedBkData &data) { feedBackData = data; }

void GlobalInstance::slotUpdateEncmode(int mode) { encoderMode = mode; }

void GlobalInstance::slotSetSamplingParams(const SamplingParams &params) {
    samplingParams = params;
    emit signSetSamplingParams(params);
}

void waitRefreshIdle() {
    for (int pass = 0; pass < 100 && refreshBusy; ++pass) {
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
}
