#pragma once
// Shared set-up of the kd_candrv tests: a private virtual-bus port per test,
// clean stand-in journals, and helpers to read them.

#include <gtest/gtest.h>

#include <controlcan.h>
#include <pcanbasic.h>
#include <zlgcan.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "candrv.h"
#include "kit.h"

namespace candrvtest {

// The first call, without a buffer, only asks for the size, which includes the terminating zero;
// the second fills the buffer. A journal of "abc" gives n = 4 and is cut back to 3 characters.
inline std::string text(int (*journal)(char *, int)) {
    const int n = journal(nullptr, 0);
    std::string s(static_cast<size_t>(n), '\0');
    journal(&s[0], n);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}
inline std::string zlgJournal() { return text(zlgsim_journal); }
inline std::string pcanJournal() { return text(pcbsim_journal); }
inline std::string cxJournal() { return text(cxsim_journal); }

inline int count(const std::string &haystack, const std::string &needle) {
    int n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

class CandrvTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = kdtest::freeVbusPort();
        ::setenv("KD_VBUS_PORT", std::to_string(port).c_str(), 1);
        ::unsetenv("KD_CAN_MAP");
        for (auto clear : {zlgsim_clearFaults, pcbsim_clearFaults, cxsim_clearFaults})
            clear();
        for (auto clear : {zlgsim_clearJournal, pcbsim_clearJournal, cxsim_clearJournal})
            clear();
    }
    void TearDown() override {
        for (void *h : handles)
            candrv_freeDLL(h);
        // A fault still armed here would otherwise reach a later test that does not use this
        // fixture.
        for (auto clear : {zlgsim_clearFaults, pcbsim_clearFaults, cxsim_clearFaults})
            clear();
    }
    // Opens a channel that TearDown frees; nullptr when the open failed.
    void *open(int type, int index, int kbps, bool fd = false, int dataKbps = 0, int *result = nullptr) {
        void *h = nullptr;
        const int r = candrv_initDLL(&h, type, index, kbps, fd, dataKbps);
        // The code is passed on for failed opens too, which is how the tests check the reason.
        if (result)
            *result = r;
        if (r == 0)
            handles.push_back(h);
        return r == 0 ? h : nullptr;
    }
    void forget(void *h) {
        for (auto it = handles.begin(); it != handles.end(); ++it)
            if (*it == h) {
                // erase() invalidates the iterator, so the loop must end here. A handle that is
                // not in the list is ignored.
                handles.erase(it);
                return;
            }
    }

    int port = 0;
    std::vector<void *> handles;
};

inline CanMessage classic(uint32_t id, std::initializer_list<uint8_t> bytes, bool ext = false,
                          bool rtr = false) {
    CanMessage m{};
    m.id = id;
    m.extended = ext;
    m.remote = rtr;
    // len serves as the write index and ends as the count, so bytes must not be longer than the
    // data array.
    for (uint8_t b : bytes)
        m.data[m.len++] = b;
    return m;
}

}  // namespace candrvtest
