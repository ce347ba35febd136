#pragma once
// An in-process stand-in for the bus around the CANopen stack: a small
// dictionary shaped like the master's (communication blocks and a few device
// objects), a scripted peer that feeds frames into the dispatch and records
// every frame the stack sends, and a stepped clock that runs the alarms.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stack/record.h"
#include "stack/states.h"

namespace stacktest {

struct Notice {
    uint16_t index;
    uint8_t sub;
};

std::string hex(const StackFrame &f);  // "605 [40 41 60 00 00 00 00 00]", "705 r"

class TestStack;
// The write hook of the test dictionary.
void recordNotice(TestStack *t, uint16_t index, uint8_t sub);

class TestStack {
public:
    TestStack();
    ~TestStack();
    TestStack(const TestStack &) = delete;
    TestStack &operator=(const TestStack &) = delete;

    struct_CO_Data *record() { return rec_.get(); }

    // Frames the stack sent since the last take(), in order.
    std::vector<StackFrame> take();
    std::vector<std::string> takeHex();
    // Feeds a frame from the bus into the stack, as a receive thread does.
    void receive(uint16_t cobId, std::initializer_list<uint8_t> data, bool rtr = false);
    void receiveFrame(const StackFrame &f);
    // Steps the clock by ms, one millisecond at a time, running due alarms.
    void advance(uint32_t ms);
    uint32_t now() const;
    // Moves the clock without running anything (a late wake-up).
    void jump(uint32_t ms);

    // Direct value access (no access test, no hook).
    uint32_t get(uint16_t index, uint8_t sub);
    void set(uint16_t index, uint8_t sub, uint32_t value);
    // A write as the local setters do it: access test off, callbacks and hook.
    uint32_t write(uint16_t index, uint8_t sub, uint32_t value, uint32_t size);
    std::vector<Notice> takeNotices();
    // When set, the next stack send reports failure.
    bool failSends = false;

    // Configures client n (0x1280 + n) and server n (0x1200 + n) for a node.
    void useClient(uint8_t n, uint8_t node);
    void useServer(uint8_t n, uint8_t clientNode);

    struct Store;

private:
    friend void recordNotice(TestStack *t, uint16_t index, uint8_t sub);
    std::unique_ptr<struct_CO_Data> rec_;
    std::unique_ptr<Store> store_;
};

// A master (node 127) brought up to operational, its boot-up frame taken.
class OperationalMaster : public ::testing::Test {
protected:
    void SetUp() override { startOperational(); }
    void startOperational() {
        stackAssignNodeId(d, 127);
        stackEnterState(d, 0);
        stackEnterState(d, 5);
        ts.take();
    }
    TestStack ts;
    struct_CO_Data *d = ts.record();
};

}  // namespace stacktest
