// Oscilloscope captures of CommuManage: the command sequences of a triggered
// and a continuous capture, and the parsing of the drive's channel-description
// frame (AA 90) and sample frame (AA 80) into scaled samples with a time axis.
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include <cmath>

#include "commanddictionary.h"
#include "commumanage.h"

#include "ardoserialport.h"
#include "linetext.h"
#include "logging.h"

namespace {

const QByteArray kDescriptionMark("\xAA\x90", 2);
const QByteArray kSampleMark("\xAA\x80", 2);
constexpr int kDescriptionHeader = 14;  // AA 90 and the unused header
constexpr int kRecordSize = 28;
constexpr int kSampleHeader = 6;  // AA 80, unused word, length word
constexpr int kContinuousCap = 50000;
constexpr int kMaxChannels = 6;
// Room beyond a recording's own time for its RECDONE answers to arrive.
constexpr int kRecordingSlackMs = 3000;

// Frames are written to the log file as upper-case hexadecimal with blanks.
QString hexText(const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

int recordCount(int frameLength) { return quint8((frameLength - 16) / kRecordSize); }

double sampleStepMs(int interval) { return interval * 31.25 / 1000.0; }
}  // namespace

QVector<CommuManage::ChannelRecord> CommuManage::channelRecords(const QByteArray &frame, int count) {
    QVector<ChannelRecord> records;
    const auto *p = reinterpret_cast<const uchar *>(frame.constData());
    for (int k = 0; k < count; ++k) {
        const int at = kDescriptionHeader + k * kRecordSize;
        if (at + kRecordSize > frame.size())
            break;
        ChannelRecord rec;
        rec.type = qFromLittleEndian<quint16>(p + at);
        rec.multiplier = qFromLittleEndian<quint32>(p + at + 18);
        rec.shift = qFromLittleEndian<quint16>(p + at + 26);
        records.append(rec);
    }
    return records;
}

double CommuManage::sampleValue(const ChannelRecord &rec, const char *data) {
    const auto *p = reinterpret_cast<const uchar *>(data);
    const bool isSigned = rec.type & 0x8;
    double raw = 0.0;
    switch (rec.sampleSize()) {
    case 2:
        raw = isSigned ? double(qFromLittleEndian<qint16>(p)) : double(qFromLittleEndian<quint16>(p));
        break;
    case 4:
        raw = isSigned ? double(qFromLittleEndian<qint32>(p)) : double(qFromLittleEndian<quint32>(p));
        break;
    case 8:
        raw = isSigned ? double(qFromLittleEndian<qint64>(p)) : double(qFromLittleEndian<quint64>(p));
        break;
    default: qWarning() << "Unsupported data byte size:" << rec.sampleSize(); return 0.0;
    }
    double value = raw * double(rec.multiplier) / std::ldexp(1.0, rec.shift);
    if (rec.type & 0x40)
        value = std::round(value) / 1000.0;
    return value;
}

int CommuManage::parseTriggerData(const QByteArray &reply, CaptureData &out) {
    out = CaptureData();
    const int start90 = reply.indexOf(kDescriptionMark);
    if (start90 < 0) {
        logging::Logging::instance()->warn(QStringLiteral("未解析到通道数据帧"));
        return 0;
    }
    // The sample frame follows the description frame; an AA 80 before it
    // cannot end that frame.
    const int start80 = reply.indexOf(kSampleMark, start90 + 2);
    if (start80 < 0) {
        logging::Logging::instance()->warn(QStringLiteral("未解析到采样数据帧"));
        return 0;
    }
    const QByteArray frame = reply.mid(start90, start80 - start90);
    const int n = recordCount(frame.size());
    if (n != channelCountAsked) {
        logging::Logging::instance()->warn(QStringLiteral("读取通道数异常：%1").arg(n));
        emit signAA90ParseError();
        logging::Logging::instance()->logToFile(hexText(frame));
        return 0;
    }
    const QVector<ChannelRecord> records = channelRecords(frame, n);
    triggerChannels = QVector<QVector<double>>(n);
    int rowSize = 0;
    for (const ChannelRecord &rec : records)
        rowSize += rec.sampleSize();
    const int rowsStart = start80 + kSampleHeader;
    const int rows = rowSize > 0 ? (reply.size() - rowsStart) / rowSize : 0;
    const double dt = sampleStepMs(currentSamplingParams().interval);
    double t = 0.0;
    for (int r = 0; r < rows; ++r) {
        const int at = rowsStart + r * rowSize;
        if (at + rowSize + 2 > reply.size())
            break;  // two bytes must follow a row
        int offset = at;
        for (int c = 0; c < records.size(); ++c) {
            triggerChannels[c].append(sampleValue(records[c], reply.constData() + offset));
            offset += records[c].sampleSize();
        }
        out.second.append(t);
        t += dt;
    }
    out.first = triggerChannels;
    return rows;
}

int CommuManage::parseContinuousData(const QByteArray &reply) {
    if (reply.isEmpty()) {
        qDebug() << "recv empty packet";
        return 0;
    }
    if (channelCountRead == 0) {
        const int start90 = reply.indexOf(kDescriptionMark);
        if (start90 >= 0 && start90 <= 6) {
            const QByteArray frame = reply.mid(start90);
            const int n = recordCount(frame.size());
            channelCountRead = quint8(n);
            channelInfo = channelRecords(frame, qMin(n, kMaxChannels));
            refusalLogged = false;
            qDebug() << "读取通道数： " << n;
            if (n != channelCountAsked) {
                logging::Logging::instance()->logToFile(hexText(frame));
                logging::Logging::instance()->warn(QStringLiteral("读取通道数异常：%1").arg(n));
                channelCountRead = 0;
                emit signAA90ParseError();
            }
        }
        return 0;
    }
    if (channelCountRead > kMaxChannels) {
        qDebug() << "读取通道数异常： " << channelCountRead;
        return 0;
    }
    const int start80 = reply.indexOf(kSampleMark);
    if (start80 < 0) {
        qDebug() << "读取数据标志AA80异常";
        qDebug() << "last packet Hex:" << hexText(lastPacket);
        qDebug() << "Hex:" << hexText(reply);
        return 0;
    }
    const int frameBytes = reply.size() - start80;
    const int lengthWords =
        frameBytes >= kSampleHeader
            ? qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(reply.constData()) + start80 + 4)
            : -1;
    if (lengthWords * 2 != frameBytes) {
        logging::Logging::instance()->logToFile(QStringLiteral("数据包长度校验异常"));
        qDebug() << "AA80数据包长度校验异常";
        return 0;
    }
    lastPacket = reply;

    // A sample size the studio cannot read still has its place in the row:
    // the other channels are read, and the refused channel's samples count 0
    // (as in a triggered capture), so every channel stays in step with the
    // time axis. The refusal is logged once per capture.
    int rowSize = 0;
    QStringList refused;
    for (int c = 0; c < channelInfo.size(); ++c) {
        const int size = channelInfo[c].sampleSize();
        if (!channelInfo[c].readable())
            refused << QStringLiteral("通道%1（%2字节）").arg(c + 1).arg(size);
        rowSize += size;
    }
    if (!refused.isEmpty() && !refusalLogged) {
        refusalLogged = true;
        qWarning() << "Unsupported data byte size:" << refused;
        logging::Logging::instance()->warn(QStringLiteral("采样数据字节数不受支持，未读取：%1，其采样值记为0")
                                               .arg(refused.join(QStringLiteral("、"))));
    }
    const int rowsStart = start80 + kSampleHeader;
    const int rows = rowSize > 0 ? (reply.size() - rowsStart) / rowSize : 0;
    const double dt = sampleStepMs(currentSamplingParams().interval);
    QVector<double> &time = continuousData.second;
    double t = time.isEmpty() ? 0.0 : time.last() + dt;
    for (int r = 0; r < rows; ++r) {
        const int at = rowsStart + r * rowSize;
        if (at + rowSize + 2 > reply.size())
            break;
        int offset = at;
        for (int c = 0; c < channelInfo.size(); ++c) {
            const ChannelRecord &rec = channelInfo[c];
            continuousData.first[c].append(rec.readable() ? sampleValue(rec, reply.constData() + offset)
                                                          : 0.0);
            offset += rec.sampleSize();
        }
        time.append(t);
        t += dt;
    }
    if (time.size() > kContinuousCap) {
        const int drop = time.size() - kContinuousCap;
        time.remove(0, drop);
        for (int c = 0; c < channelInfo.size(); ++c) {
            QVector<double> &ch = continuousData.first[c];
            ch.remove(0, qMin(drop, ch.size()));
        }
    }
    return rows;
}

quint8 CommuManage::takeContinuousData(CaptureData &out) {
    QMutexLocker lock(&captureMutex);
    out = continuousData;
    return channelCountRead;
}

QByteArray CommuManage::recordLine(const SamplingParams &p, const QStringList &codes, int points) const {
    QByteArray line =
        QByteArray("RECORD ") + QByteArray::number(p.interval) + ' ' + QByteArray::number(points);
    for (const QString &code : codes)
        line += " \"" + aliasLookup(linetext::toLine(code));
    return line;
}

QByteArray CommuManage::triggerLine(const SamplingParams &p, bool immediate) const {
    QByteArray line("RECTRIG \"");
    if (immediate || p.trigType == 1)
        return line + "IMM";
    if (p.trigSource == QLatin1String("CMD"))
        return line + "CMD";
    return line + aliasLookup(linetext::toLine(p.trigSource)) + ' ' + linetext::toLine(p.trigLevel) + ' ' +
           linetext::toLine(p.preTrigger) + ' ' + QByteArray::number(p.trigType);
}

QString CommuManage::triggerProblem(const SamplingParams &p) {
    if (p.mode != 0 || p.trigType == 1 || p.trigSource == QLatin1String("CMD"))
        return QString();
    // The trigger line is one word and two numbers after the quote: a source
    // of two words would shift the level into the pre-trigger's place.
    QString problem = linetext::problem(p.trigSource, p.trigSource);
    if (problem.isEmpty() && p.trigSource.contains(QRegularExpression(QStringLiteral("\\s"))))
        problem = QStringLiteral("含空格（须为一个参数代码）");
    if (!problem.isEmpty())
        return QStringLiteral("触发源") + problem;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    static const QRegularExpression whole(QStringLiteral("^[0-9]+$"));
    if (p.trigLevel.trimmed().isEmpty())
        return QStringLiteral("触发电平为空");
    if (!decimal.match(p.trigLevel).hasMatch())
        return QStringLiteral("触发电平不是数值：“%1”").arg(p.trigLevel);
    if (!whole.match(p.preTrigger).hasMatch())
        return QStringLiteral("提前点不是整数：“%1”").arg(p.preTrigger);
    return QString();
}

QString CommuManage::captureProblem(const SamplingParams &p, bool continuous) {
    if (p.interval <= 0)
        return QStringLiteral("采样间隔不是正整数：%1").arg(p.interval);
    if (continuous)
        return QString();
    // A triggered recording of no points is a continuous one to the drive:
    // it would never be complete.
    if (p.points <= 0)
        return QStringLiteral("触发采样点数不是正整数：%1").arg(p.points);
    SamplingParams triggered = p;
    triggered.mode = 0;
    return triggerProblem(triggered);
}

bool CommuManage::captureStep(int result, const char *what) {
    if (result == 0)
        return true;
    qDebug() << "send" << what << "cmd error: " << result;
    return false;
}

void CommuManage::captureFailed(bool continuous, int result, bool recording) {
    // A step cut short by a stop is no failure: the capture was ended on
    // purpose, and the stop sent "recoff" itself.
    if (captureRunning.exchange(false)) {
        // A recording the drive took goes on without a reader: stop it.
        if (recording) {
            const int off = sendServoCommand("RECOFF");
            if (off != 0)
                qDebug() << "send RECOFF cmd error: " << off;
        }
        logging::Logging::instance()->warn(QStringLiteral("采集失败"));
        emit signCaptureFailed(result);
    }
    if (continuous)
        emit signRunContinuousStop();
}

void CommuManage::markCaptureQueued() {
    queuedCaptureStop = false;
    captureQueued = true;
}

bool CommuManage::beginCaptureTask(bool continuous) {
    // Running first, then no longer queued: a stop sees one or the other.
    captureRunning = true;
    captureQueued = false;
    if (!queuedCaptureStop.exchange(false))
        return true;
    // Stopped while it waited for a thread (the page was left, or "停止"):
    // the drive has been sent nothing of this capture, and is sent nothing.
    captureRunning = false;
    if (continuous)
        emit signRunContinuousStop();
    return false;
}

bool CommuManage::stoppedBeforeStart(bool recording) {
    if (captureRunning)
        return false;
    // A stop that came while the capture was being set up sent its "recoff"
    // before the lines that followed it: what the drive took since is
    // stopped again, and nothing further goes out.
    if (recording) {
        const int off = sendServoCommand("RECOFF");
        if (off != 0)
            qDebug() << "send RECOFF cmd error: " << off;
    }
    return true;
}

bool CommuManage::refuseCapture(const SamplingParams &p, const QStringList &codes, bool continuous) {
    // Checked before anything is sent: a capture the drive's line cannot
    // carry starts nothing at all.
    QString problem = captureProblem(p, continuous);
    for (int i = 0; problem.isEmpty() && i < codes.size(); ++i) {
        const QString why = linetext::problem(codes.at(i), codes.at(i));
        if (!why.isEmpty())
            problem = QStringLiteral("通道%1的参数").arg(i + 1) + why;
    }
    if (problem.isEmpty())
        return false;
    logging::Logging::instance()->warn(QStringLiteral("采集未开始：") + problem);
    captureRunning = true;
    captureFailed(continuous, -1, false);
    return true;
}

void CommuManage::startSampling(const QStringList &codes) {
    {
        QMutexLocker lock(&captureMutex);
        channelCountRead = 0;
    }
    if (currentSamplingParams().mode != 0)
        runContinuousCapture(codes);
    else
        runTriggerCapture(codes);
}

void CommuManage::runTriggerCapture(const QStringList &codes) {
    CaptureTaskScope scope;
    channelCountAsked = codes.size();
    if (!beginCaptureTask(false))
        return;
    port->allowCaptureReads();
    const SamplingParams p = currentSamplingParams();
    if (refuseCapture(p, codes, false))
        return;
    int step = 0;
    if (!captureStep(step = sendServoCommand("RECOFF"), "RECOFF")) {
        captureFailed(false, step, false);
        return;
    }
    if (stoppedBeforeStart(false))
        return;
    if (!captureStep(step = sendServoCommand(recordLine(p, codes, p.points)), "RECORD")) {
        captureFailed(false, step, false);
        return;
    }
    if (stoppedBeforeStart(true))
        return;
    if (!captureStep(step = sendServoCommand(triggerLine(p, false)), "RECTRIG")) {
        captureFailed(false, step, true);
        return;
    }
    if (stoppedBeforeStart(true))
        return;
    QByteArray done("0");
    emit signReadyToGet();
    logging::Logging::instance()->info(QStringLiteral("开始采集"));
    // A recording started at once is complete after its points; a drive that
    // still has not finished it well after that never will. A recording that
    // waits for its trigger may wait as long as the user lets it.
    QElapsedTimer armed;
    armed.start();
    const qint64 doneByMs =
        p.trigType == 1 ? qint64(2 * sampleStepMs(p.interval) * p.points) + kRecordingSlackMs : -1;
    while (done != "1" && captureRunning) {
        const int result = getParamCmd("RECDONE", done);
        if (result != 0)
            qDebug() << "send RECDONE cmd error: " << result;
        if (result > 0 && result < 1000) {  // the drive refuses the question: no recording to wait for
            captureFailed(false, result, true);
            return;
        }
        if (doneByMs >= 0 && armed.elapsed() > doneByMs && done != "1" && captureRunning) {
            qDebug() << "RECDONE still" << done << "after" << armed.elapsed() << "ms";
            captureFailed(false, -1, true);
            return;
        }
        QThread::msleep(10);
    }
    if (!captureRunning)
        return;  // stopped

    QByteArray reply;
    const int result = getSelectValue("get", reply);
    if (result != 0 || reply.isEmpty()) {
        qDebug() << "send get cmd error: " << result;
        captureFailed(false, result != 0 ? result : -1, true);
        return;
    }
    qDebug() << "data size:" << reply.size();
    CaptureData data;
    const int rows = parseTriggerData(reply, data);
    qDebug() << "count: " << rows;
    // A reply without a channel frame holds no capture (the drive refused
    // the read, "ERR 44"): that is a failure, never "采集完成".
    if (!reply.contains(kDescriptionMark)) {
        static const QRegularExpression error(QStringLiteral("ERR\\s+(\\d+)"));
        const QRegularExpressionMatch m = error.match(QString::fromLatin1(reply.left(64)));
        bool ok = false;
        const int code = m.hasMatch() ? m.captured(1).toInt(&ok) : -1;
        captureFailed(false, ok && code > 0 ? code : -1, true);
        return;
    }
    emit signTrigUpdateData(data);
    captureRunning = false;
    logging::Logging::instance()->info(QStringLiteral("采集完成"));
}

void CommuManage::runContinuousCapture(const QStringList &codes) {
    CaptureTaskScope scope;
    {
        QMutexLocker lock(&captureMutex);
        channelCountRead = 0;
    }
    channelCountAsked = codes.size();
    if (!beginCaptureTask(true))
        return;
    const SamplingParams p = currentSamplingParams();
    if (refuseCapture(p, codes, true))
        return;
    port->allowCaptureReads();
    int step = sendServoCommand("RECOFF");
    if (!captureStep(step, "RECOFF")) {
        captureFailed(true, step, false);
        return;
    }
    {
        QMutexLocker lock(&captureMutex);
        for (QVector<double> &ch : continuousData.first)
            ch.clear();
        continuousData.second.clear();
    }
    if (stoppedBeforeStart(false) ||
        !captureStep(step = sendServoCommand(recordLine(p, codes, p.points)), "RECORD")) {
        captureFailed(true, step, false);
        return;
    }
    if (stoppedBeforeStart(true) || !captureStep(step = sendServoCommand(triggerLine(p, true)), "RECTRIG")) {
        captureFailed(true, step, true);
        return;
    }
    if (stoppedBeforeStart(true)) {
        emit signRunContinuousStop();
        return;
    }
    emit signRunContinuousStart();
    logging::Logging::instance()->info(QStringLiteral("开始连续采集"));
    const int pauseMs = int(sampleStepMs(p.interval) * 20);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (captureRunning) {
        QByteArray reply;
        if (getSelectValue("get", reply) == 0) {
            if (reply.isEmpty())
                qDebug() << "recv empty byte";
            QMutexLocker lock(&captureMutex);
            parseContinuousData(reply);
        }
        const qint64 now = clock.elapsed();
        if (now - last < 100 && pauseMs > 0) {
            // In slices: a stop is seen at once, not after a pause of twenty
            // samples (41 s at the longest interval).
            for (int slept = 0; slept < pauseMs && captureRunning; slept += 50)
                QThread::msleep(ulong(qMin(50, pauseMs - slept)));
        }
        last = now;
    }
    emit signRunContinuousStop();
}

void CommuManage::stopSampling() {
    // A task still waiting for its thread: ended as it begins. (Marked
    // before the running task is looked at, so a task that begins meanwhile
    // is stopped either way.)
    if (captureQueued && !queuedCaptureStop.exchange(true))
        logging::Logging::instance()->info(QStringLiteral("停止采集"));
    if (!captureRunning.exchange(false))
        return;
    logging::Logging::instance()->info(QStringLiteral("停止采集"));
    // The task's pending read ends now instead of after its long wait, and
    // so does its exchange on the port, which the "recoff" below waits for.
    port->stopCaptureReads();
    abortPending(true);
    const int result = sendServoCommand("recoff");
    if (result != 0)
        qDebug() << "Stop sampling, send RECOFF cmd error: " << result;
}
