#pragma once
// Value types that travel between the studio's threads through queued signals.

#include <QByteArray>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVector>

namespace studio {

// The oscilloscope's channel count, fixed by the drive's recorder.
constexpr int kChannels = 6;

}  // namespace studio

// The drive status of one poll.
struct FeedBkData {
    QByteArray pos;      // value text of "PFB"
    QByteArray vel;      // value text of "V"
    QByteArray cur;      // value text of "I"
    QByteArray opMode;   // operating-mode name
    int driveState = 2;  // 1 "Drive Active", 0 "Drive Inactive", 2 neither
    int e161 = 0;
    int fault = 0;
    int warning = 0;
};

// Registered by name at start-up; no signal carries it.
enum CmdResultType {
    CmdResultOk = 0,
    CmdResultFailed = -1,
    CmdResultNoReply = 1001,
    CmdResultNotConnected = 2000,
};

// The oscilloscope sampling configuration.
struct SamplingParams {
    int mode = 0;        // 0 triggered (single) capture, else continuous
    int interval = 32;   // sample period in units of 31.25 us
    int trigType = 1;    // 1 immediate, 2 falling edge, 3 rising edge
    int points = 1000;   // samples of a triggered capture
    QString trigSource;  // parameter code of the trigger variable, or "CMD"
    QString trigLevel;
    QString preTrigger;
};

// The analysis of one captured channel.
struct DataAnalysis {
    double gain = 1.0;
    double min = 0.0;
    double max = 0.0;
    double average = 0.0;
    double last = 0.0;
};

// One sample vector per channel (at most six; empty = no data) and the time
// axis in milliseconds.
using CaptureData = QPair<QVector<QVector<double>>, QVector<double>>;

Q_DECLARE_METATYPE(FeedBkData)
Q_DECLARE_METATYPE(CmdResultType)
Q_DECLARE_METATYPE(SamplingParams)
Q_DECLARE_METATYPE(DataAnalysis)
