// EMCY frames, the fault state and the error history.

#include "node.h"

#include <algorithm>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

// Raises, reports and clears the drive's fault. enterFault stops the motion, records the code in
// 0x603F, 0x1001 and the history at 0x1003, and reports it through sendEmcy. clearFault zeroes the
// code and register and reports code 0, but leaves state_ and the history alone. Both send only
// while the node is operational or pre-operational.
void Node::sendEmcy(uint16_t code, uint8_t reg, int len) {
    if (silent())
        return;
    const uint32_t cob = uint32_t(dict_.getInt(0x1014, 0));
    if (cob & 0x80000000u)
        return;
    Frame f;
    f.id = cob & 0x7FF;
    f.len = uint8_t(len < 0 ? 0 : len > 8 ? 8 : len);
    f.data[0] = uint8_t(code);
    f.data[1] = uint8_t(code >> 8);
    f.data[2] = reg;
    host_.send(f);
    if (host_.logging())
        log("emcy " + hex(code, 4));
}

void Node::injectFault(uint16_t code, uint8_t extraRegister, uint64_t nowUs) {
    enterFault(code, extraRegister, nowUs);
}

void Node::enterFault(uint16_t code, uint8_t extra, uint64_t nowUs) {
    (void)nowUs;
    uint8_t reg = uint8_t(0x01 | extra);
    // The top hex digit of the code picks the register bit: 0x2310 with no extra bits gives 0x01 |
    // 0x02 = 0x03.
    switch (code >> 12) {
    case 0x2: reg |= 0x02; break;
    case 0x3: reg |= 0x04; break;
    case 0x4: reg |= 0x08; break;
    case 0x8: reg |= 0x10; break;
    default: break;
    }
    state_ = DriveState::Fault;
    vel_ = torque_ = 0;
    mitV_ = mitT_ = 0;
    ppMoving_ = ppQueued_ = false;
    dict_.setInt(0x603F, 0, code);
    dict_.setInt(0x1001, 0, reg);
    // Newest first in the error history.
    int count = int(dict_.getInt(0x1003, 0));
    int max = 0;
    while (max < 254 && dict_.find(0x1003, uint8_t(max + 1)))
        ++max;
    // Copies from the oldest slot down, so no entry is overwritten before it has moved. With 8
    // slots all in use, the old entry 8 drops out.
    for (int s = std::min(count + 1, max); s > 1; --s)
        dict_.setInt(0x1003, uint8_t(s), dict_.getInt(0x1003, uint8_t(s - 1)));
    if (max > 0) {
        dict_.setInt(0x1003, 1, code);
        dict_.setInt(0x1003, 0, std::min(count + 1, max));
    }
    dict_.setInt(0x6041, 0, statusword());
    log(std::string("fault ") + hex(code, 4));
    if (nmt_ == 0x05 || nmt_ == 0x7F)
        sendEmcy(code, reg, 8);
}

void Node::clearFault(uint64_t nowUs) {
    (void)nowUs;
    const bool had = dict_.getInt(0x603F, 0) != 0 || dict_.getInt(0x1001, 0) != 0;
    dict_.setInt(0x603F, 0, 0);
    dict_.setInt(0x1001, 0, 0);
    if (had && (nmt_ == 0x05 || nmt_ == 0x7F))
        sendEmcy(0, 0, 8);
}

}  // namespace dsim
