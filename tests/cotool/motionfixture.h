#pragma once
// The motion-control fixture: the core connected to simulated node 3, the
// panel's start sequence, the simulator's state and history lines, and the
// tool's SDO writes and set-points as the bus spy heard them.
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "corefixture.h"

namespace coretest {

// An SDO download request of the tool: index, sub-index, value.
using SdoWrite = std::tuple<uint16_t, uint8_t, uint32_t>;

inline std::vector<SdoWrite> writesTo(const std::vector<BusFrame> &frames, int node) {
    std::vector<SdoWrite> out;
    for (const BusFrame &f : frames) {
        if (!f.isSdoRequest(node) || (f.at(0) & 0xE3) != 0x23)
            continue;
        const int unused = (f.at(0) >> 2) & 3;
        const uint32_t mask = unused == 0 ? 0xFFFFFFFFu : (1u << (8 * (4 - unused))) - 1;
        out.emplace_back(f.sdoIndex(), f.sdoSub(), f.sdoValue() & mask);
    }
    return out;
}

// The values written to one object, in order.
inline std::vector<uint32_t> valuesOf(const std::vector<SdoWrite> &writes, uint16_t index, uint8_t sub = 0) {
    std::vector<uint32_t> out;
    for (const SdoWrite &w : writes)
        if (std::get<0>(w) == index && std::get<1>(w) == sub)
            out.push_back(std::get<2>(w));
    return out;
}

// True when `want` occurs in `writes` in this order (others may come between).
inline bool inOrder(const std::vector<SdoWrite> &writes, const std::vector<SdoWrite> &want) {
    size_t k = 0;
    for (const SdoWrite &w : writes)
        if (k < want.size() && w == want[k])
            ++k;
    return k == want.size();
}

inline std::string dump(const std::vector<SdoWrite> &writes) {
    std::string s;
    for (const SdoWrite &w : writes)
        s += QString::asprintf("%04X:%02X=%X ", std::get<0>(w), std::get<1>(w), std::get<2>(w)).toStdString();
    return s;
}

class Motion : public CoreBus {
protected:
    void SetUp() override {
        CoreBus::SetUp();
        if (HasFatalFailure())
            return;
        connectTo(3);
    }

    MotorControl *motion() { return app()->motorControl(); }

    // The panel's sequence: the strategies, then Start.
    bool start(ICtlMode::Mode mode, IPlanStrategy::Strategy plan, const CtlParams &params, int loop = 0,
               int wait = 0, int node = 3) {
        motion()->setMode(mode);
        motion()->setLoopWay(loop);
        motion()->setPlanStrategy(plan);
        motion()->setWaitWay(wait);
        return motion()->start(0, node, params);
    }

    // "key=value" fields of the simulator's state line of a node.
    std::map<std::string, std::string> simState(int node) {
        std::map<std::string, std::string> out;
        for (const QString &part : QString::fromStdString(control("state " + std::to_string(node)))
                                       .split(' ', Qt::SkipEmptyParts)) {
            const int eq = part.indexOf('=');
            if (eq > 0)
                out[part.left(eq).toStdString()] = part.mid(eq + 1).toStdString();
        }
        return out;
    }
    double simNumber(int node, const std::string &key) { return std::stod(simState(node)[key]); }
    // Waits until the node's value of key is within tolerance of want.
    bool settlesAt(int node, const std::string &key, double want, double tolerance, int timeoutMs = 5000) {
        return kdtest::waitUntil([&] { return std::fabs(simNumber(node, key) - want) <= tolerance; },
                                 timeoutMs);
    }
    // The simulator's history lines ("history N cw|sp") as words, only those
    // starting with prefix when one is given.
    QStringList history(int node, const char *what, const QString &prefix = QString()) {
        QStringList words = QString::fromStdString(control("history " + std::to_string(node) + " " + what))
                                .split(' ', Qt::SkipEmptyParts);
        while (!words.isEmpty() && (words.first() == "OK" || words.first() == "history" ||
                                    words.first() == QString::number(node) || words.first() == what))
            words.removeFirst();
        return prefix.isEmpty() ? words
                                : words.filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
    }
    // Set-point frames of the tool on 0x200 + node, as signed values.
    std::vector<int32_t> setPoints(const std::vector<BusFrame> &frames, int node = 3) {
        std::vector<int32_t> out;
        for (const BusFrame &f : frames) {
            if (f.fromDrive || f.id != 0x200u + node)
                continue;
            if (f.data.size() == 4)
                out.push_back(int32_t(f.at(0) | f.at(1) << 8 | f.at(2) << 16 | uint32_t(f.at(3)) << 24));
            else if (f.data.size() == 2)
                out.push_back(int16_t(f.at(0) | f.at(1) << 8));
        }
        return out;
    }
};

}  // namespace coretest
