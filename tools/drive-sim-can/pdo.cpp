// PDOs: TPDO transmission types, event timers, remote requests, RPDOs applied
// at once or at the next SYNC, bursts and the Master preset.

#include "node.h"

#include <algorithm>
#include <cstring>

#include "nodeutil.h"

namespace dsim {

using namespace nodeutil;

// Packs the mapped objects into `out` bit by bit, lowest bit first. A mapping entry holds index,
// sub-index and bit count, so 0x60770010 is 0x6077:00 with 16 bits. An object with fewer bytes
// than mapped is padded with zeros. On false `len` is left as it was and `out` may be partly
// filled, so callers must drop the frame.
bool Node::buildPdo(uint16_t mapIndex, uint8_t out[8], uint8_t &len) const {
    std::memset(out, 0, 8);
    const int count = int(dict_.getInt(mapIndex, 0));
    int bit = 0;
    for (int s = 1; s <= count && s <= 8; ++s) {
        const uint32_t m = uint32_t(dict_.getInt(mapIndex, uint8_t(s)));
        const int bits = int(m & 0xFF);
        if (bits == 0)
            continue;
        if (bit + bits > 64)
            return false;
        const Entry *e = dict_.find(uint16_t(m >> 16), uint8_t(m >> 8));
        if (!e)
            return false;
        for (int b = 0; b < bits; ++b, ++bit) {
            const size_t byte = size_t(b / 8);
            const int v = byte < e->value.size() ? (e->value[byte] >> (b % 8)) & 1 : 0;
            if (v)
                out[bit / 8] |= uint8_t(1 << (bit % 8));
        }
    }
    // Rounds up to whole bytes: 16 + 32 + 16 mapped bits give 8 bytes, while 9 bits would give 2.
    len = uint8_t((bit + 7) / 8);
    return true;
}

// Unpacks a received frame into the mapped objects, the reverse of buildPdo.
void Node::applyRpdo(int n, const Frame &f, uint64_t nowUs) {
    const uint16_t mapIndex = uint16_t(0x1600 + n);
    const int count = int(dict_.getInt(mapIndex, 0));
    int total = 0;
    for (int s = 1; s <= count && s <= 8; ++s)
        total += int(dict_.getInt(mapIndex, uint8_t(s)) & 0xFF);
    // The lengths are summed before anything is written, so a short frame changes no object at
    // all. A longer frame is accepted and its extra bytes are not read.
    if (total > f.len * 8)
        return;  // shorter than the mapping: ignored
    int bit = 0;
    for (int s = 1; s <= count && s <= 8; ++s) {
        const uint32_t m = uint32_t(dict_.getInt(mapIndex, uint8_t(s)));
        const int bits = int(m & 0xFF);
        if (bits == 0)
            continue;
        uint8_t buf[8] = {};
        for (int b = 0; b < bits; ++b, ++bit)
            if ((f.data[bit / 8] >> (bit % 8)) & 1)
                buf[b / 8] |= uint8_t(1 << (b % 8));
        const uint16_t index = uint16_t(m >> 16);
        const uint8_t sub = uint8_t(m >> 8);
        if (!dict_.find(index, sub))
            return;
        dict_.setRaw(index, sub, buf, size_t((bits + 7) / 8));
        // Reactions run object by object in mapping order, so an object mapped later is not stored
        // yet when this one takes effect.
        afterWrite(index, sub, nowUs);
    }
}

void Node::sendTpdo(int n, uint64_t nowUs) {
    Tpdo &t = tpdo_[n];
    Frame f;
    f.id = tpdoCob(n) & 0x7FF;
    if (!buildPdo(uint16_t(0x1A00 + n), f.data, f.len))
        return;
    // The content is remembered before the fault switches below act. A dropped or shortened frame
    // thus still counts as sent, both for change detection and for the inhibit time.
    std::memcpy(t.last, f.data, 8);
    t.lastLen = f.len;
    t.haveLast = true;
    const uint32_t inhibit = uint32_t(dict_.getInt(uint16_t(0x1800 + n), 3));
    // The inhibit time is in units of 100 us, so a value of 50 blocks change-driven sends for 5000
    // us.
    t.inhibitUntilUs = nowUs + inhibit * 100u;
    if (faults_.tpdoDrop)
        return;
    auto shortLen = faults_.tpdoShort.find(n);
    if (shortLen != faults_.tpdoShort.end() && shortLen->second < f.len)
        f.len = uint8_t(shortLen->second);
    host_.send(f);
}

// Latched RPDOs are applied first and the objects refreshed next, so that the TPDOs built for this
// SYNC read the values that follow from them.
void Node::onSync(uint64_t nowUs) {
    for (int n = 0; n < 4; ++n) {
        if (rpdo_[n].latched) {
            rpdo_[n].latched = false;
            applyRpdo(n, rpdo_[n].frame, nowUs);
        }
    }
    updateObjects(nowUs);
    for (int n = 0; n < 4; ++n) {
        const uint32_t cob = tpdoCob(n);
        // Bit 31 of the COB-ID marks the PDO as not valid.
        if (cob & 0x80000000u)
            continue;
        const int type = int(dict_.getInt(uint16_t(0x1800 + n), 2));
        Tpdo &t = tpdo_[n];
        if (type >= 1 && type <= 240) {
            // Type 3 counts two SYNCs silently and sends on the third, then starts again.
            if (++t.syncCount >= type) {
                t.syncCount = 0;
                sendTpdo(n, nowUs);
            }
        } else if (type == 0) {
            uint8_t buf[8];
            uint8_t len = 0;
            // Type 0 sends at a SYNC only if the content differs from the last one sent, or if
            // none was sent yet.
            if (buildPdo(uint16_t(0x1A00 + n), buf, len) &&
                (!t.haveLast || len != t.lastLen || std::memcmp(buf, t.last, 8) != 0))
                sendTpdo(n, nowUs);
        } else if (type == 252) {
            // Type 252 only samples here. The frame is kept for later and nothing goes out at the
            // SYNC.
            t.sampledFrame = Frame{};
            t.sampledFrame.id = cob & 0x7FF;
            t.sampled = buildPdo(uint16_t(0x1A00 + n), t.sampledFrame.data, t.sampledFrame.len);
        }
    }
}

void Node::tpdoEvents(uint64_t nowUs) {
    for (int n = 0; n < 4; ++n) {
        const uint32_t cob = tpdoCob(n);
        if (cob & 0x80000000u)
            continue;
        const int type = int(dict_.getInt(uint16_t(0x1800 + n), 2));
        if (type < 254)
            continue;
        Tpdo &t = tpdo_[n];
        const uint64_t period = uint64_t(dict_.getInt(uint16_t(0x1800 + n), 5)) * 1000;
        if (period) {
            // Half a millisecond of tolerance absorbs tick jitter: with 20000 us due, a tick at
            // 19600 us sends already. The next due time is counted from the old one, not from now,
            // so the rate does not drift.
            if (nowUs + 500 >= t.nextEventUs) {
                t.nextEventUs += period;
                if (t.nextEventUs + period < nowUs)
                    t.nextEventUs = nowUs + period;  // never try to catch up
                // Timed sends go out whether or not the content changed, and they do not wait for
                // the inhibit time.
                sendTpdo(n, nowUs);
            }
        } else if (nowUs >= t.inhibitUntilUs) {
            uint8_t buf[8];
            uint8_t len = 0;
            if (buildPdo(uint16_t(0x1A00 + n), buf, len) &&
                (!t.haveLast || len != t.lastLen || std::memcmp(buf, t.last, 8) != 0))
                sendTpdo(n, nowUs);
        }
    }
    if (burstTpdo_ >= 0 && nowUs > burstStartUs_) {
        const uint64_t until = std::min(nowUs, burstEndUs_);
        // The number of frames due comes from the elapsed time, so coarse ticks still give the
        // right total: 2000 frames per second are 3 frames after 1500 us. Limiting the time to the
        // burst's end keeps a late tick from sending too many.
        const uint64_t due = (until - burstStartUs_) * uint64_t(burstRate_) / 1000000u;
        while (burstSent_ < due) {
            // Counted even when the mapping cannot be built, otherwise this loop would not end.
            ++burstSent_;
            Frame f;
            f.id = tpdoCob(burstTpdo_) & 0x7FF;
            if (buildPdo(uint16_t(0x1A00 + burstTpdo_), f.data, f.len))
                host_.send(f);
        }
        if (nowUs >= burstEndUs_)
            burstTpdo_ = -1;
    }
}

// Only sets the schedule, tpdoEvents sends the frames. A burst still running is replaced.
void Node::startBurst(int tpdo, int framesPerSecond, int durationMs, uint64_t nowUs) {
    burstTpdo_ = tpdo;
    burstRate_ = framesPerSecond;
    burstStartUs_ = nowUs;
    burstEndUs_ = nowUs + uint64_t(durationMs) * 1000;
    burstSent_ = 0;
}

void Node::presetMaster(int eventMs, uint64_t nowUs) {
    // A node still booting only notes the wish here, and setNmt is called below for a node that is
    // already up.
    if (nmt_ == 0)
        startOperational_ = true;
    static const uint32_t maps[4][3] = {
        {0x60640020, 0x606C0020, 0},
        {0x60770010, 0x60620020, 0x60410010},
        {0x60790020, 0x603F0010, 0},
        {0x277A0020, 0, 0},
    };
    for (int n = 0; n < 4; ++n) {
        const uint16_t c = uint16_t(0x1800 + n), m = uint16_t(0x1A00 + n);
        // The PDO is disabled and its mapping count set to 0 before the entries change, and both
        // are restored last. Node 5 gets 0x285 for n = 1.
        dict_.setInt(c, 1, 0x80000000u | (0x180 + 0x100 * n + id_));
        dict_.setInt(m, 0, 0);
        int count = 0;
        for (int s = 0; s < 3; ++s) {
            dict_.setInt(m, uint8_t(s + 1), maps[n][s]);
            if (maps[n][s])
                ++count;
        }
        dict_.setInt(m, 0, count);
        dict_.setInt(c, 2, 255);
        dict_.setInt(c, 3, 0);
        dict_.setInt(c, 5, eventMs);
        dict_.setInt(c, 1, 0x180 + 0x100 * n + id_);
    }
    if (nmt_ != 0)
        setNmt(0x05, nowUs);
    for (int n = 0; n < 4; ++n)
        tpdo_[n].nextEventUs = nowUs + uint64_t(eventMs) * 1000;
}

}  // namespace dsim
