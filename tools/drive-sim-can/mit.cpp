// MIT command frames: the CANopen variant through 0x2150/0x2151 and the
// variant on extended identifiers, and the MIT motor model.

#include "node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

namespace {

// Unpacks MIT commands into setpoints, runs the motor model on them and packs the answers. Both
// command variants write the same mitCmd fields, so the later one wins, and mitStep turns them
// into torque, velocity and position. Fields are scaled linearly between the limits held in 0x2160
// to 0x2169.
uint32_t mitField(double x, double min, double max, uint32_t full) {
    if (max <= min)
        return 0;
    // The fraction is cut, not rounded: 0 between -12.5 and 12.5 over 65535 gives 32767.5 and
    // becomes 32767, which mitValue reads back as about -0.0002.
    const double f = std::trunc(float((float(x) - float(min)) * float(full) / (float(max) - float(min))));
    if (f <= 0)
        return 0;
    if (f >= full)
        return full;
    return uint32_t(f);
}

double mitValue(uint32_t field, double min, double max, uint32_t full) {
    return double(float(field) * (float(max) - float(min)) / float(full) + float(min));
}

}  // namespace

// Limits are stored in thousandths, so -12500 reads as -12.5. Even i is a minimum, odd i the
// maximum that belongs to it.
float Node::mitLimit(int i) const { return float(dict_.getInt(uint16_t(0x2160 + i), 0)) * 0.001f; }

void Node::mitDecodeCanopen() {
    uint8_t b[8];
    put32(b, mitWords_[0]);
    put32(b + 4, mitWords_[1]);
    const uint32_t p = uint32_t(b[0]) << 8 | b[1];
    const uint32_t v = uint32_t(b[2]) << 4 | b[3] >> 4;
    // Byte 3 is shared: its high nibble ends the velocity and its low nibble starts kp. Bytes 7F
    // F3 20 give v = 0x7FF and kp = 0x320.
    const uint32_t kp = uint32_t(b[3] & 0x0F) << 8 | b[4];
    const uint32_t kd = uint32_t(b[5]) << 4 | b[6] >> 4;
    const uint32_t t = uint32_t(b[6] & 0x0F) << 8 | b[7];
    mitCmdP_ = mitValue(p, mitLimit(0), mitLimit(1), 65535);
    mitCmdV_ = mitValue(v, mitLimit(2), mitLimit(3), 4095);
    mitCmdKp_ = mitValue(kp, mitLimit(4), mitLimit(5), 4095);
    mitCmdKd_ = mitValue(kd, mitLimit(6), mitLimit(7), 4095);
    mitCmdT_ = mitValue(t, mitLimit(8), mitLimit(9), 4095);
}

void Node::mitExtendedCommand(const Frame &f) {
    // The low byte of the identifier addresses the node and bits 8 to 23 carry the torque:
    // 0x01800005 is for node 5 with torque field 0x8000.
    if ((f.id >> 24) != 1 || (f.id & 0xFF) != id_ || f.len != 8 || f.rtr)
        return;
    const uint8_t *d = f.data;
    mitCmdT_ = mitValue((f.id >> 8) & 0xFFFF, mitLimit(8), mitLimit(9), 65535);
    mitCmdP_ = mitValue(uint32_t(d[0]) << 8 | d[1], mitLimit(0), mitLimit(1), 65535);
    mitCmdV_ = mitValue(uint32_t(d[2]) << 8 | d[3], mitLimit(2), mitLimit(3), 65535);
    mitCmdKp_ = mitValue(uint32_t(d[4]) << 8 | d[5], mitLimit(4), mitLimit(5), 65535);
    mitCmdKd_ = mitValue(uint32_t(d[6]) << 8 | d[7], mitLimit(6), mitLimit(7), 65535);
    mitHaveCommand_ = true;
    if (host_.logging()) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "mit command p=%.4f v=%.4f kp=%.3f kd=%.3f t=%.4f", mitCmdP_, mitCmdV_,
                      mitCmdKp_, mitCmdKd_, mitCmdT_);
        log(buf);
    }
    // One answer per command: position, velocity, torque, big-endian.
    Frame r;
    r.ext = true;
    r.id = uint32_t(id_) << 8 | 0x01;
    r.len = faults_.mitShort ? 7 : 8;
    const uint32_t p = mitField(mitP_, mitLimit(0), mitLimit(1), 65535);
    const uint32_t v = mitField(mitV_, mitLimit(2), mitLimit(3), 65535);
    const uint32_t t = mitField(mitT_, mitLimit(8), mitLimit(9), 65535);
    r.data[0] = uint8_t(p >> 8);
    r.data[1] = uint8_t(p);
    r.data[2] = uint8_t(v >> 8);
    r.data[3] = uint8_t(v);
    r.data[4] = uint8_t(t >> 8);
    r.data[5] = uint8_t(t);
    host_.send(r);
}

void Node::mitStep() {
    const double tmin = mitLimit(8), tmax = mitLimit(9);
    constexpr int kSub = 10;
    // Ten short steps follow a stiff kp more closely than one step of kDt would.
    const double h = kDt / kSub;
    for (int i = 0; i < kSub; ++i) {
        double tau = 0;
        if (mitHaveCommand_)
            tau = mitCmdKp_ * (mitCmdP_ - mitP_) + mitCmdKd_ * (mitCmdV_ - mitV_) + mitCmdT_;
        // Equal or reversed limits switch the clamp off.
        if (tmax > tmin)
            tau = std::min(std::max(tau, tmin), tmax);
        mitT_ = tau;
        // Velocity is updated before position, and the position step uses the new velocity;
        // swapping the two makes the spring term less stable.
        mitV_ += h * (tau - kMitDamping * mitV_) / kMitInertia;
        mitP_ += h * mitV_;
    }
    // Hands the result to the fields shared with the other modes, with the demand equal to the
    // actual position.
    pos_ = demand_ = mitP_ * kMitScale;
    vel_ = mitV_ * kMitScale;
    torque_ = mitT_;
}

// The answer of the CANopen variant, for a TPDO or an SDO read.
void Node::updateMitAnswer() {
    // Byte 0 the node id, P 16 bits, V and T 12 bits, big-endian.
    const uint32_t p = mitField(mitP_, mitLimit(0), mitLimit(1), 65535);
    const uint32_t v = mitField(mitV_, mitLimit(2), mitLimit(3), 4095);
    const uint32_t tq = mitField(mitT_, mitLimit(8), mitLimit(9), 4095);
    const uint8_t b[8] = {id_,
                          uint8_t(p >> 8),
                          uint8_t(p),
                          uint8_t(v >> 4),
                          uint8_t((v & 0x0F) << 4 | (tq >> 8)),
                          uint8_t(tq),
                          0,
                          0};
    dict_.setInt(0x2152, 0, le32(b));
    dict_.setInt(0x2153, 0, le32(b + 4));
}

}  // namespace dsim
