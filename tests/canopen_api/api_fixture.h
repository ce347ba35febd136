#pragma once
// Shared set-up of the kd_canopen tests: a private virtual bus with the
// simulated drives on it, and a recorder behind the library's three callbacks.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kd_canopen.h"
#include "kit.h"

namespace apitest {

// The time-out of a request these tests expect to be answered: far above a
// stalled thread or simulator on a loaded machine, and only waited out when
// the test fails.
constexpr uint32_t kAnswerMs = 5000;

using Clock = std::chrono::steady_clock;

inline int msSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

struct Frame {
    char dir = 0;  // 't' sent (send callback), 'r' received (receive callback)
    uint8_t device = 0;
    canopen_CanMsg msg{};  // packed: read its identifier through id(), never by reference
    uint32_t id() const { return msg.id; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(msg.data, msg.data + msg.len); }
};

struct Notice {
    uint16_t index = 0;
    uint8_t sub = 0;
    int type = 0;
    void *data = nullptr;
    std::vector<uint8_t> value;  // the value's bytes (by its type's width) at the time of the notice
};

// Bytes of a number value of the type; 0 for a visible string, whose size
// the notice does not tell.
inline size_t valueWidth(int type) {
    switch (type) {
    case canopen_INTEGER8:
    case canopen_UNSIGNED8: return 1;
    case canopen_INTEGER16:
    case canopen_UNSIGNED16: return 2;
    case canopen_INTEGER32:
    case canopen_UNSIGNED32:
    case canopen_REAL32: return 4;
    default: return 0;
    }
}

// Everything the callbacks saw, in order.
class Recorder {
public:
    static Recorder &get() {
        static Recorder r;
        return r;
    }
    void install() {
        canopen_setSendDataCallBack(&Recorder::onSend);
        canopen_setReceiveDataCallBack(&Recorder::onReceive);
        _canopen_setReceivePDOCallback(&Recorder::onPdo);
    }
    void clear() {
        std::lock_guard<std::mutex> lk(mutex_);
        frames_.clear();
        notices_.clear();
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> lk(mutex_);
        return frames_;
    }
    std::vector<Frame> frames(char dir, uint32_t id) {
        std::vector<Frame> out;
        for (const Frame &f : frames())
            if (f.dir == dir && f.msg.id == id)
                out.push_back(f);
        return out;
    }
    std::vector<Notice> notices() {
        std::lock_guard<std::mutex> lk(mutex_);
        return notices_;
    }

private:
    static void onSend(uint8_t device, const canopen_CanMsg *m) { get().add('t', device, m); }
    static void onReceive(uint8_t device, const canopen_CanMsg *m) { get().add('r', device, m); }
    static void onPdo(uint16_t index, uint8_t sub, canopen_DataType type, void *data) {
        Notice n;
        n.index = index;
        n.sub = sub;
        n.type = type;
        n.data = data;
        n.value.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + valueWidth(type));
        Recorder &r = get();
        std::lock_guard<std::mutex> lk(r.mutex_);
        r.notices_.push_back(n);
    }
    void add(char dir, uint8_t device, const canopen_CanMsg *m) {
        Frame f;
        f.dir = dir;
        f.device = device;
        f.msg = *m;
        std::lock_guard<std::mutex> lk(mutex_);
        frames_.push_back(f);
    }
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<Notice> notices_;
};

// A private bus (KD_VBUS_PORT) with drive-sim-can on it; nodes 1 and 2 carry
// the manufacturer objects with the types of the library's accessors.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        QStringList args{"--port",    QString::number(port), "--nodes", QString::fromStdString(nodes()),
                         "--profile", "mfr-accessors",       "--spy"};
        ASSERT_TRUE(sim.start("drive-sim-can", args)) << sim.error().toStdString();
        Recorder::get().install();
        Recorder::get().clear();
    }
    void TearDown() override {
        for (uint8_t d : opened)
            canopen_freeDLL(d);
        sim.stop();
    }
    virtual std::string nodes() const { return "1,2"; }

    // Opens a channel that TearDown closes.
    int open(uint8_t device, int type = 42, uint8_t fd = 0) {
        const int r = canopen_initDLL(type, device, 1000, fd, 5000);
        if (r == 0)
            opened.push_back(device);
        return r;
    }
    void close(uint8_t device) {
        canopen_freeDLL(device);
        for (auto it = opened.begin(); it != opened.end(); ++it)
            if (*it == device) {
                opened.erase(it);
                break;
            }
    }
    // One control command; the simulator's answer line ("OK ..." / "ERR ...").
    std::string control(const std::string &line) {
        const int before = sim.output().size();
        sim.sendControl(QString::fromStdString(line));
        QString answer;
        kdtest::waitUntil(
            [&] {
                const QString out = sim.output().mid(before);
                for (const QString &l : out.split('\n'))
                    if (l.startsWith("OK ") || l.startsWith("ERR ")) {
                        answer = l.trimmed();
                        return true;
                    }
                return false;
            },
            3000);
        return answer.toStdString();
    }
    // The value the simulator holds for an object, as a number.
    long long simValue(int node, int index, int sub) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, "get %d 0x%04X %d", node, index, sub);
        const std::string a = control(cmd);
        const QStringList parts = QString::fromStdString(a).split(' ', Qt::SkipEmptyParts);
        bool ok = false;
        const long long v = parts.isEmpty() ? 0 : parts.last().toLongLong(&ok, 0);
        return ok ? v : -1;
    }

    int port = 0;
    kdtest::Simulator sim;
    std::vector<uint8_t> opened;
};

}  // namespace apitest
