// Every thread of kd_canopen at once, built with ThreadSanitizer: two threads
// of SDO transfers, a flood of drive PDOs into the master's receive PDO, local
// setters and getters, raw frames from the receive callback, and a second
// channel opened and closed over and over. Any data race or lock-order
// inversion the sanitizer sees fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kd_canopen.h"
#include "sim_process.h"

namespace {

using namespace apitest;

std::atomic<long> g_sent{0}, g_received{0}, g_notices{0};

void onSend(uint8_t, const canopen_CanMsg *) { ++g_sent; }
void onReceive(uint8_t device, const canopen_CanMsg *m) {
    ++g_received;
    if (m->id == 0x181 && (g_received % 64) == 0) {
        const uint8_t b[2] = {0xAA, 0x55};
        canopen_writeCanData(device, 0x6E0, b, 2);
    }
}
void onPdo(uint16_t, uint8_t, canopen_DataType, void *data) {
    volatile uint8_t first = *static_cast<uint8_t *>(data);
    (void)first;
    ++g_notices;
}

TEST(Stress, EveryThreadAtOnce) {
    const int port = pickVbusPort();
    ASSERT_NE(port, 0);
    ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
    SimProcess sim;
    ASSERT_TRUE(sim.start(DRIVE_SIM_CAN, {"--port", std::to_string(port), "--nodes", "1,2"}));

    canopen_setSendDataCallBack(onSend);
    canopen_setReceiveDataCallBack(onReceive);
    _canopen_setReceivePDOCallback(onPdo);
    ASSERT_EQ(canopen_initDLL(42, 0, 1000, 0, 5000), 0);
    // The master's first receive PDO takes node 1's first transmit PDO.
    ASSERT_EQ(canopen_setLocalRPDOCobId(0, 0x181), 0);
    ASSERT_EQ(canopen_setLocalRPDOTransmitType(0, 255), 0);
    ASSERT_EQ(canopen_setLocalRPDOMaxMappedCount(0, 0), 0);
    ASSERT_EQ(canopen_setLocalRPDOMapped(0, 0, 0x60410010), 0);
    ASSERT_EQ(canopen_setLocalRPDOMaxMappedCount(0, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(canopen_setNodeState(0, 0, 1), 0);  // start every node: PDOs flow
    sim.send("burst 1 0 8000 2500");

    std::atomic<bool> stop{false};
    std::atomic<long> sdoOk{0}, opens{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop) {
            uint16_t sw = 0;
            if (canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0)
                ++sdoOk;
        }
    });
    threads.emplace_back([&] {
        int32_t v = 0;
        while (!stop) {
            ++v;
            if (canopen_setTargetPos(0, 2, v, 100) == 0)
                ++sdoOk;
            canopen_NodeState s;
            canopen_getNodeState(0, 2, &s, 50);
        }
    });
    threads.emplace_back([&] {
        int32_t v = 0;
        while (!stop) {
            canopen_setLocalTargetPos(++v);
            canopen_setLocalControlword(uint16_t(v));
            uint16_t sw;
            canopen_getLocalStatusWord(&sw);
            canopen_setLocalMutiMotorSetPos(uint8_t(v % 4), v);
            canopen_NodeState s;
            _canopen_queryNodeState(1, &s);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            if (canopen_initDLL(42, 1, 1000, 0, 5000) == 0) {
                ++opens;
                const uint8_t b[1] = {1};
                canopen_writeCanData(1, 0x6E1, b, 1);
                _canopen_requestNodeState(1, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                canopen_freeDLL(1);
            }
        }
    });
    // The threads race for the length of the burst at least, and on a loaded
    // machine until each of them has done its share (or a generous limit).
    const auto started = std::chrono::steady_clock::now();
    const auto enough = [&] {
        return sdoOk.load() > 10 && opens.load() > 3 && g_received.load() > 1000 && g_notices.load() > 100;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    while (!enough() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(canopen_freeDLL(0), 0);
    sim.stop();

    EXPECT_GT(sdoOk.load(), 10);
    EXPECT_GT(opens.load(), 3);
    EXPECT_GT(g_received.load(), 1000);
    EXPECT_GT(g_notices.load(), 100);
}

// The CANopen tool guards its frame observer with one mutex that both its
// send and its receive callback take, and its MIT observer writes the
// feedback objects 0x5008-0x500A through the local setters from the receive
// callback. An SDO transfer (stack lock, then the send callback, then that
// mutex) and a received frame (that mutex, then a local setter) must never
// wait for each other: no lock-order report, no hang.
std::mutex g_observer;
std::atomic<long> g_mitWrites{0};

void onSendObserved(uint8_t, const canopen_CanMsg *) { std::lock_guard<std::mutex> lk(g_observer); }
void onReceiveObserved(uint8_t, const canopen_CanMsg *m) {
    std::lock_guard<std::mutex> lk(g_observer);
    if (canopen_setLocalMitMutiMotorGetPos(uint8_t(m->id & 3), float(m->data[0])) == 0)
        ++g_mitWrites;
    float pos = 0;
    canopen_getLocalMitMutiMotorGetPos(0, &pos);
}

TEST(Stress, CallbacksSharingOneMutexWithLocalWritesFromTheReceiveThread) {
    const int port = pickVbusPort();
    ASSERT_NE(port, 0);
    ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
    SimProcess sim;
    ASSERT_TRUE(sim.start(DRIVE_SIM_CAN, {"--port", std::to_string(port), "--nodes", "1,2"}));
    canopen_setSendDataCallBack(onSendObserved);
    canopen_setReceiveDataCallBack(onReceiveObserved);
    _canopen_setReceivePDOCallback(nullptr);
    ASSERT_EQ(canopen_initDLL(42, 0, 1000, 0, 5000), 0);
    ASSERT_EQ(canopen_setNodeState(0, 0, 1), 0);  // PDOs flow: the receive thread is busy
    sim.send("burst 1 0 8000 2500");

    // A hang is a deadlock: report it instead of waiting for the test's time-out.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished) {
            std::fprintf(stderr, "deadlock: the SDO threads did not end within 60 s\n");
            std::abort();
        }
    });

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, writes{0};
    std::thread reader([&] {
        while (!stop) {
            uint16_t sw = 0;
            if (canopen_readDirectory(0, 1, 0x6041, 0, canopen_UNSIGNED16, &sw, 100) == 0)
                ++reads;
        }
    });
    std::thread writer([&] {
        int32_t v = 0;
        while (!stop)
            if (canopen_setTargetPos(0, 2, ++v, 100) == 0)
                ++writes;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    reader.join();
    writer.join();
    finished = true;
    watchdog.join();
    EXPECT_EQ(canopen_freeDLL(0), 0);
    canopen_setSendDataCallBack(nullptr);
    canopen_setReceiveDataCallBack(nullptr);
    sim.stop();

    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(g_mitWrites.load(), 0);
}

}  // namespace
