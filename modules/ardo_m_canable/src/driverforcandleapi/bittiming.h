#pragma once
// The bit-timing table of the candle driver: prescaler and phase segments for
// each adapter clock, bit rate and sample point the adapters are known with.

#include <cstdint>

namespace canable {

struct BitTimingEntry {
    int clockHz;
    int bitrate;      // bit/s
    int samplePoint;  // per mille
    int brp;
    int phaseSeg1;
    int phaseSeg2;
};

// The whole table, in its fixed order.
const BitTimingEntry *bitTimingTable(int *rows);

// The first row with this clock, bit rate and sample point; null when none.
const BitTimingEntry *findBitTiming(uint32_t clockHz, uint32_t bitrate, int samplePoint);

}  // namespace canable
