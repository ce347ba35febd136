// The parameter dictionary model against the simulated drive: a full read
// of every row from a node that answers at once and from one that answers
// after 20 ms, the GUI's responsiveness during it (a 10 ms probe timer), how
// soon a cancel takes effect, and a write of 50 changed rows with their
// read-back. Prints figures against their budgets; never fails on speed.
//   build/bench/bin/bench_canopen_params [slow-node delay ms]
#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <cstdio>
#include <vector>

#include "cotoolbench.h"
#include "kit.h"
#include "params/paramsmodel.h"

using namespace benchkit;

namespace {

// Lateness of every tick of a 10 ms timer on the GUI thread.
struct Probe {
    QTimer timer;
    // Each gap runs from one tick to the next, so a single long stall makes one tick late and does
    // not add to the lateness of those after it.
    Clock::time_point last = Clock::now();
    std::vector<double> lateMs;
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // A tick 25 ms after the previous one is 25 - 10 = 15 ms late. A tick that comes a
            // little early is clamped to 0.
            lateMs.push_back(std::max(0.0, usSince(last) / 1000.0 - 10.0));
            last = Clock::now();
        });
    }
    void start() {
        lateMs.clear();
        // Without this the first gap would count from construction, or from the last tick of an
        // earlier run.
        last = Clock::now();
        timer.start(10);
    }
    void stop() { timer.stop(); }
};

// A row counts as read once its current value shows something other than "--", the text
// updateParas leaves before a read; failedRows() lists the complement.
int rowsRead(ParamsModel *m) {
    int n = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        n += m->item(r, IParamsModel::ColCurrent)->data(Qt::DisplayRole).toString() != "--" ? 1 : 0;
    return n;
}

// The rows whose read failed ("--"), as index:sub-index.
QString failedRows(ParamsModel *m) {
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->item(r, IParamsModel::ColCurrent)->data(Qt::DisplayRole).toString() == "--")
            out << QStringLiteral("%1:%2")
                       .arg(m->dictIndexOf(r).index, 0, 16)
                       .arg(m->dictIndexOf(r).subIndex);
    return out.join(' ');
}

void fullRead(ParamsModel *m, Bench &bench, int delayMs) {
    // Each measurement sets the delay it needs itself, so its figure does not depend on which one
    // ran before.
    bench.control(QStringLiteral("sdo-delay 3 %1").arg(delayMs));
    m->updateParas(3);  // every row back to "--"
    Probe probe;
    // The slowest row: the longest gap between two rows' value updates.
    Clock::time_point lastRow = Clock::now();
    double slowestMs = 0;
    DictIndex slowest;
    const QMetaObject::Connection c = QObject::connect(m, &QAbstractItemModel::dataChanged,
                                                       [&](const QModelIndex &tl, const QModelIndex &) {
                                                           // Changes that start in another column neither count
                                                           // as a row nor restart the gap.
                                                           if (tl.column() != IParamsModel::ColCurrent)
                                                               return;
                                                           // The gap is charged to the row that ends it: with
                                                           // updates at 5, 10 and 40 ms, the third row is the
                                                           // slowest with 30 ms.
                                                           const double gap = usSince(lastRow) / 1000.0;
                                                           if (gap > slowestMs) {
                                                               slowestMs = gap;
                                                               slowest = m->dictIndexOf(tl.row());
                                                           }
                                                           lastRow = Clock::now();
                                                       });
    probe.start();
    const auto t0 = Clock::now();
    // Setting lastRow again keeps the set-up above out of the first row's gap.
    lastRow = t0;
    // The probe's timer lives on this thread, so it ticks only when this call lets events through;
    // a long stretch without events shows up as one very late tick.
    m->readParas();
    const double s = usSince(t0) / 1e6;
    probe.stop();
    // The lambda refers to locals of this function, while the model lives on for the next
    // measurement, so the connection has to go before the return.
    QObject::disconnect(c);
    std::printf(
        "full read, node answering after %2d ms: %d rows (%d read) in %.2f s (%.1f ms/row); "
        "probe late p99 %.1f ms, max %.1f ms (budget: %s, p99 < 100 ms)\n",
        delayMs, m->rowCount(), rowsRead(m), s, s * 1000.0 / m->rowCount(), percentile(probe.lateMs, 0.99),
        percentile(probe.lateMs, 1.0), delayMs == 0 ? "< 2 s" : "about rows x delay");
    std::printf("  rows the node refused or left unanswered: %s\n", qPrintable(failedRows(m)));
    std::printf("  slowest row: 0x%x:%u after %.1f ms\n", slowest.index, slowest.subIndex, slowestMs);
}

void cancelRead(ParamsModel *m, Bench &bench, int delayMs) {
    bench.control(QStringLiteral("sdo-delay 3 %1").arg(delayMs));
    m->updateParas(3);
    // -1 means not cancelled yet. It makes the poll cancel once only, although the timer keeps
    // firing.
    int atCancel = -1;
    Clock::time_point cancelledAt;
    QTimer poll;
    // readParas() does not return until it is over, so the cancel has to come from a timer served
    // during the call. The dialog is found by its type among the top-level windows, and 20 rows of
    // progress put the cancel well inside the read.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QProgressDialog *>(w))
                if (p->isVisible() && p->value() >= 20 && atCancel < 0) {
                    atCancel = p->value();
                    // Taken before cancel(), so the time includes whatever the dialog does on
                    // being cancelled.
                    cancelledAt = Clock::now();
                    p->cancel();
                }
    });
    // With a check every 5 ms the dialog may already be past 20 when it is caught; atCancel keeps
    // the real position.
    poll.start(5);
    m->readParas();
    const double ms = usSince(cancelledAt) / 1000.0;
    poll.stop();
    std::printf(
        "cancel during a read (%d ms node): at row %d, %d rows read, returned %.1f ms after the "
        "cancel (budget: within one row)\n",
        delayMs, atCancel, rowsRead(m), ms);
}

void write50(ParamsModel *m, Bench &bench) {
    bench.control(QStringLiteral("sdo-delay 3 0"));
    // The choice of rows below depends on their current values, so these must be read first; a row
    // still at "--" holds no unsigned number and is passed over.
    m->readParas();
    // 50 writable UNSIGNED16/32 rows without limits of the EDS that would
    // refuse the new value, skipping the objects that change the bus.
    int changed = 0;
    for (int r = 0; r < m->rowCount() && changed < 50; ++r) {
        const DictIndex k = m->dictIndexOf(r);
        const DictEntry e = m->entry(k);
        // Indexes below 0x2000 hold CANopen's communication objects, such as identifiers and
        // heartbeat times.
        if (!e.writeFunc || k.index < 0x2000 ||
            (e.type != canopen_UNSIGNED16 && e.type != canopen_UNSIGNED32))
            continue;
        const QVariant now = m->item(r, IParamsModel::ColCurrent)->data(Qt::DisplayRole);
        // The sum is made in 64 bits: 4294967295 + 1 stays 4294967296 and is compared as such,
        // where 32 bits would wrap to 0. A value already at the upper limit is skipped.
        if (now.userType() != QMetaType::UInt || qint64(now.toUInt()) + 1 > e.range.hi ||
            qint64(now.toUInt()) + 1 < e.range.lo)
            continue;
        // One more than the value read is sure to differ from it, so 7 is written as 8.
        m->item(r, IParamsModel::ColWrite)->setData(QVariant(now.toUInt() + 1), Qt::EditRole);
        ++changed;
    }
    kdtest::DialogPilot pilot;
    // Set up before the write, because a modal question opened inside writeParas() would hold up
    // this thread with nobody to answer it.
    pilot.answerMessage(QMessageBox::Yes);
    const auto t0 = Clock::now();
    m->writeParas();
    const double ms = usSince(t0) / 1000.0;
    std::printf("write with read-back: %d changed rows in %.1f ms (budget: 50 rows < 1000 ms); %d dialogs\n",
                changed, ms, int(pilot.seen().size()));
}

}  // namespace

int main(int argc, char **argv) {
    kdtest::initProcess();
    QApplication qapp(argc, argv);
    // Text that is not a number gives 0 and is raised to 1, so the slow run never uses 0, the
    // value by which fullRead() picks its budget text.
    const int slowMs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    app();
    Bench bench;
    if (!bench.start("3", 3))
        return 1;
    app()->device()->setState(IDeviceState::Connected);
    const auto t0 = Clock::now();
    // The model is first asked for here, so the time covers building it.
    ParamsModel *m = Singleton<ParamsModel>::instance();
    std::printf("dictionary model built from the EDS: %d rows in %.1f ms\n", m->rowCount(),
                usSince(t0) / 1000.0);
    const auto g0 = Clock::now();
    const bool online = m->nodeOnline();
    std::printf("node-state request before a read or write: %.1f ms (%s)\n", usSince(g0) / 1000.0,
                online ? "online" : "offline");
    fullRead(m, bench, 0);
    fullRead(m, bench, slowMs);
    cancelRead(m, bench, slowMs);
    write50(m, bench);
    bench.control(QStringLiteral("sdo-delay 3 0"));
    return 0;
}
