// The drive link's own costs: a parameter read loop and a status poll cycle
// against an instantly answering drive on a pseudo-terminal (the simulated
// serial drive when it is built, else a scripted one), and the parsing of
// capture frames.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QMutexLocker>
#include <QThread>
#include <QtConcurrent>

#include <memory>

#include "ardoserialport.h"
#include "captureframes.h"
#include "commanddictionary.h"
#include "commumanage.h"
#include "kit.h"
#include "ptypeer.h"

using namespace linktest;

namespace {

// A drive that answers at once: the simulator when present.
struct Drive {
    Drive() {
        const QString tool = kdtest::toolPath(QStringLiteral("drive-sim-serial"));
        if (QFile::exists(tool)) {
            sim = std::make_unique<kdtest::Simulator>();
            // The line log goes to a file: nobody drains a pipe while the
            // port benchmarks run without an event loop.
            if (sim->start(tool, {QStringLiteral("--log"), QStringLiteral("/dev/null")}))
                path = sim->readyValue();
        }
        // An empty path covers both a missing tool and a simulator that failed to start. Dropping
        // sim here matters to label(), which tells the two drives apart by that pointer.
        if (path.isEmpty()) {
            sim.reset();
            peer = std::make_unique<PtyPeer>();
            peer->setHandler([](const QByteArray &line) {
                if (line == "ST")
                    return Reply{{0, "ST\r\nDrive Active\r\n-->"}};
                return Reply{{0, consoleReply(line, line == "OPMODEST" ? "8" : "1234")}};
            });
            path = peer->path();
        }
    }
    std::unique_ptr<kdtest::Simulator> sim;
    std::unique_ptr<PtyPeer> peer;
    QString path;
};

// Built on first use and then shared by the benchmarks that ask for it, so the drive starts once
// and its path stays the same until the process ends.
Drive &drive() {
    static Drive d;
    return d;
}

void label(benchmark::State &state) {
    state.SetLabel(drive().sim ? "drive-sim-serial" : "scripted pty drive");
}

// The link may report its connection after openSerialPort() has returned, so the state is polled
// for up to 3 seconds; false means it never came up.
bool connectLink(const QString &path) {
    CommuManage::instance()->openSerialPort(path);
    return kdtest::waitUntil([] { return CommuManage::instance()->isConnected(); }, 3000);
}

void BM_ParameterReadLoop(benchmark::State &state) {
    if (!connectLink(drive().path)) {
        state.SkipWithError("cannot open the drive");
        return;
    }
    QByteArray v;
    for (auto _ : state) {
        if (CommuManage::instance()->getParamCmd("PFB", v) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    CommuManage::instance()->closeSerialPort();
    // The next benchmark opens the same path, so the link is given a moment to let go of it.
    QThread::msleep(50);
    state.SetItemsProcessed(state.iterations());
    label(state);
}
// Real time is used because the calling thread mostly waits for the reply, which its CPU time
// would not show.
BENCHMARK(BM_ParameterReadLoop)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The same read through the port alone, without the thread hop.
void BM_PortQuery(benchmark::State &state) {
    ArdoSerialPort port;
    bool opened = false;
    QObject::connect(&port, &ArdoSerialPort::signOpenResult, [&](bool ok) { opened = ok; });
    port.openSerialPort(drive().path);
    // The flag is read straight after the call, with no event loop in between, so the result
    // signal has to arrive while openSerialPort() runs.
    if (!opened) {
        state.SkipWithError("cannot open the drive");
        return;
    }
    QByteArray v;
    for (auto _ : state)
        benchmark::DoNotOptimize(port.query("PFB", v, 1000));
    port.close();
    state.SetItemsProcessed(state.iterations());
    label(state);
}
BENCHMARK(BM_PortQuery)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// ST, PFB, V, I and OPMODEST.
void BM_StatusPollCycle(benchmark::State &state) {
    ArdoSerialPort port;
    bool opened = false;
    int statuses = 0;
    QObject::connect(&port, &ArdoSerialPort::signOpenResult, [&](bool ok) { opened = ok; });
    QObject::connect(&port, &ArdoSerialPort::signStatusData, [&](const FeedBkData &) { ++statuses; });
    port.openSerialPort(drive().path);
    if (!opened) {
        state.SkipWithError("cannot open the drive");
        return;
    }
    for (auto _ : state)
        port.onGetStatusTimer();
    port.close();
    // Each poll must emit exactly one status. A cycle cut short would look fast, so a differing
    // count marks the run as failed.
    if (statuses != int(state.iterations()))
        state.SkipWithError("a poll gave no status");
    label(state);
}
BENCHMARK(BM_StatusPollCycle)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

const QVector<Chan> kSix{{0x0A, 1, 0}, {0x09, 5, 12}, {0x4A, 1, 0},
                         {0x0A, 1, 0}, {0x09, 5, 12}, {0x4A, 1, 0}};

// Each row holds one value per entry of kSix, in that order: i = 2 gives 2, -2, 2000, 14, 2,
// -2000. Negative and growing values keep the rows from being all alike.
QByteArray sixChannelRows(int count, int first = 0) {
    QByteArray rows;
    for (int i = first; i < first + count; ++i)
        rows += row(kSix, {i, -i, 1000 * i, 7 * i, i % 300, -1000 * i});
    return rows;
}

// A triggered capture of 6 channels x 2000 rows, parsed into scaled samples.
void BM_ParseTriggeredCapture(benchmark::State &state) {
    PtyPeer peer;
    const QByteArray reply = getReply(descriptionFrame(kSix) + sampleFrame(sixChannelRows(2000)));
    // Answering RECDONE with 1 at once lets the capture go straight on to "get", which returns the
    // prepared frames.
    peer.setHandler([&](const QByteArray &line) {
        if (line == "RECDONE")
            return Reply{{0, consoleReply(line, "1")}};
        if (line == "get")
            return Reply{{0, reply}};
        return Reply{{0, line + "\r\n-->"}};
    });
    if (!connectLink(peer.path())) {
        state.SkipWithError("cannot open the scripted drive");
        return;
    }
    SamplingParams p;
    p.mode = 0;
    p.interval = 4;
    p.points = 2000;
    CommuManage::instance()->slotSetSamplingParams(p);
    const QStringList codes{"P00.01", "P00.02", "P00.03", "P00.04", "P00.05", "P00.06"};
    // One untimed capture goes through the link first, because parseTriggerData() below relies on
    // the channel setup it leaves behind.
    CommuManage::instance()->runTriggerCapture(codes);  // arms six channels
    CommuManage::instance()->closeSerialPort();
    // Five bytes go at each end, the length of the echo "get\r\n" and of the prompt "\r\n-->", so
    // that only the frames are parsed.
    const QByteArray data = reply.mid(5, reply.size() - 10);
    CaptureData out;
    for (auto _ : state) {
        if (CommuManage::instance()->parseTriggerData(data, out) != 2000) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    // Items are single samples: 2000 rows of 6 channels make 12,000 per pass.
    state.SetItemsProcessed(state.iterations() * 2000 * 6);
}
BENCHMARK(BM_ParseTriggeredCapture)->Unit(benchmark::kMicrosecond);

// One continuous reply of `rows` rows of six channels, the buffer at its
// 50000-row cap. At interval 160 (5 ms per row, the shortest continuous
// setting) the recorder needs rows x 5 ms to fill such a reply.
void BM_ParseContinuousReplyAtCap(benchmark::State &state) {
    const int rows = int(state.range(0));
    PtyPeer peer;
    bool first = true;
    peer.setHandler([&](const QByteArray &line) {
        if (line == "get") {
            // Only the first "get" delivers the channel description. Later ones carry an empty
            // sample frame, so the setup adds no rows of its own.
            const QByteArray payload = first ? descriptionFrame(kSix) : sampleFrame(QByteArray());
            first = false;
            return Reply{{0, getReply(payload)}};
        }
        return Reply{{0, line + "\r\n-->"}};
    });
    if (!connectLink(peer.path())) {
        state.SkipWithError("cannot open the scripted drive");
        return;
    }
    SamplingParams p;
    p.mode = 1;
    p.interval = 160;
    p.points = 0;
    CommuManage *link = CommuManage::instance();
    link->slotSetSamplingParams(p);
    // Sampling goes on until stopSampling(), so it runs on a pool thread while this one waits for
    // the channels to appear.
    QFuture<void> task = QtConcurrent::run([link] {
        link->startSampling({"P00.01", "P00.02", "P00.03", "P00.04", "P00.05", "P00.06"});
    });
    CaptureData probe;
    // A result of 6 shows that the description has been taken in, which the direct parse calls
    // below depend on.
    kdtest::waitUntil([&] { return link->takeContinuousData(probe) == 6; }, 3000);
    link->stopSampling();
    // The sampling task has to end before the port closes and before this thread feeds the parser
    // itself.
    kdtest::waitUntil([&] { return task.isFinished(); }, 3000);
    link->closeSerialPort();

    const QByteArray reply = "get\r\n" + sampleFrame(sixChannelRows(rows));
    {
        QMutexLocker lock(&link->captureMutex);
        // Fills the buffer before timing starts: 250 calls at 200 rows, 2500 at 20. The timed
        // passes then measure the cost of adding rows to a full buffer.
        for (int filled = 0; filled < 50000; filled += rows)
            link->parseContinuousData(reply);
    }
    for (auto _ : state) {
        // The parser is called with captureMutex held, as in the filling loop; taking the lock is
        // part of the measured time.
        QMutexLocker lock(&link->captureMutex);
        benchmark::DoNotOptimize(link->parseContinuousData(reply));
    }
    link->takeContinuousData(probe);
    // Exactly 50000 rows afterwards confirm that the buffer was full and did not grow past its
    // cap.
    if (probe.second.size() != 50000)
        state.SkipWithError("the buffer is not at its cap");
    // Gives the parse time something to be compared with: 20 rows take the recorder 100 ms, 200
    // rows 1000 ms.
    state.counters["recorder_ms_per_reply"] = rows * 5.0;
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_ParseContinuousReplyAtCap)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    // Created before any benchmark runs, since the ports, the timers and the shared drive are set
    // up inside them.
    QApplication app(argc, argv);
    parseAliasText(QByteArray());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
