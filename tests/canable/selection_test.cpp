// The environment texts that choose the USB backend and its allow-list.

#include "fakegsusb.h"
#include "usbbackend.h"

#include <gtest/gtest.h>

namespace {

// Runs the two text parsers over tables of accepted and refused inputs. Each row checks the
// parser's verdict, and the parsed values are compared only for accepted texts. A spec without a
// clock part yields 48 MHz, so "sim:1" must give count 1 and clock 48000000.
TEST(BackendSelection, FakeAdapterSpec) {
    const struct {
        const char *text;
        bool ok;
        int count;
        uint32_t clock;
    } cases[] = {
        {"sim:2@48MHz", true, 2, 48000000},
        {"sim:1", true, 1, 48000000},
        {"sim:3@16MHz", true, 3, 16000000},
        {"sim:0", true, 0, 48000000},
        {"sim:1@170MHz", true, 1, 170000000},
        {"sim:", false, 0, 0},
        {"sim:x", false, 0, 0},
        {"sim:2@48", false, 0, 0},
        {"sim:2@MHz", false, 0, 0},
        {"sim:33", false, 0, 0},
        {"usb", false, 0, 0},
        {"SIM:1", false, 0, 0},
        {"sim:-1", false, 0, 0},
    };
    for (const auto &c : cases) {
        // Start values that no accepted row expects, so a parser that returns true without storing
        // its results fails.
        int count = -7;
        uint32_t clock = 7;
        EXPECT_EQ(platform::usb::parseFakeSetting(c.text, count, clock), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(count, c.count) << c.text;
        EXPECT_EQ(clock, c.clock) << c.text;
    }
}

TEST(BackendSelection, AllowList) {
    const struct {
        const char *text;
        bool ok;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"1d50:606f", true, {0x1d50606f}},
        {"1d50:606F,1209:2323", true, {0x1d50606f, 0x12092323}},
        {"1d50", false, {}},
        {"1d50:606f,", false, {}},
        {"1d50:12345", false, {}},
        {"xyz:0001", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        // The 42 must be gone after an accepted text: the parser has to replace the list, not
        // append to it. In "1d50:606f" the first number lands in the upper 16 bits, giving
        // 0x1d50606f.
        std::vector<uint32_t> ids{42};
        EXPECT_EQ(platform::usb::parseAllowList(c.text, ids), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(ids, c.ids) << c.text;
    }
}

}  // namespace
