#pragma once
// The frames kd_upgrade speaks with the drives, byte by byte, and the rules by
// which a received frame counts as an answer. Pure functions: sending, waiting
// and time-outs belong to the channel driver and the protocol.
//
// Boot-loader requests go to the node id itself as identifier; every answer of
// every node's boot loader comes back on 0xFF. Byte 0 of a boot-loader frame
// is 0xFE, byte 1 an ISO 15765-2 style control byte (0x06 for every command,
// first and consecutive frames for the image data). SDO requests go to
// 0x600 + node and are answered on 0x580 + node; node guarding uses
// 0x700 + node.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kd_upgrade.h"

namespace upgrade {

// What an answer is; the numbers are fixed (3 is not used).
enum ResponseKind : int32_t {
    KindVersion = 0,      // on 0xFF: the boot loader's version
    KindEraseAck = 1,     // on 0xFF: one acknowledgement is filed under
    KindFinishAck = 2,    //   erase, finish and prepare alike
    KindPrepareAck = 4,   //
    KindSizeOrAlive = 5,  // SDO segmented upload initiated; or any one-byte frame on 0x700 + node
    KindSegment1 = 6,     // SDO upload segment with toggle 0
    KindSegment2 = 7,     // SDO upload segment with toggle 1
    KindExpedited = 8,    // SDO expedited upload answer
};

// The boot loader's version answer.
struct _NodeInfo {
    uint32_t version = 0;
    uint32_t code = 0;  // carried, never interpreted
};

// The bytes an answer carries: the whole 8 data bytes of an SDO or
// version answer, the ok flag (1 or 0) of an acknowledgement, the state byte
// of a node's one-byte frame.
struct AnswerValue {
    uint8_t len = 0;
    uint8_t bytes[8] = {};
};

// One received frame as the adapter delivered it (a CAN FD frame may carry up
// to 64 bytes).
struct RxFrame {
    uint32_t id = 0;
    uint32_t timestamp = 0;
    bool remote = false;
    bool extended = false;
    uint8_t len = 0;
    uint8_t data[64] = {};

    // The record the receive callback gets: at most the first 8 bytes.
    upgrade_CanMsg record() const;
};

struct Classified {
    int32_t id = 0;
    ResponseKind kind = KindVersion;
    AnswerValue value;
};

using Frame8 = std::array<uint8_t, 8>;

namespace codec {

constexpr int32_t kBootAnswerId = 0xFF;
constexpr int32_t kSdoRequestBase = 0x600;
constexpr int32_t kSdoAnswerBase = 0x580;
constexpr int32_t kGuardBase = 0x700;
// The longest block one first frame can announce (12-bit length minus B4 C4).
constexpr size_t kMaxBlock = 4093;

inline bool validNode(int node) { return node >= 1 && node <= 127; }

// A data frame to `id` as the library sends it (direction 1, time stamp 0).
upgrade_CanMsg record(uint32_t id, const Frame8 &bytes);

Frame8 versionQuery();                  // FE 06 B2 80 FF FF FF FF
Frame8 erase(uint32_t size);            // FE 06 B4 42 S3 S2 S1 S0
Frame8 prepare(uint32_t offset);        // FE 06 B4 03 O3 O2 O1 O0
Frame8 finish(uint16_t crc);            // FE 06 B4 85 Ch Cl FF FF
Frame8 enterBootLoader();               // FE 06 B3 C1 "BOOT"
Frame8 startApplication();              // FE 06 B4 06 "APP" FF
Frame8 guardWrite(uint32_t guard);      // 23 09 21 00 g0 g1 g2 g3 (to 0x600 + node)
Frame8 uploadInitiate(uint16_t index);  // 40 IL IH 00 ... (sub-index 0)
Frame8 uploadSegment(bool toggle);      // 60 or 70, then zeros
// Remote frame of length 1 on 0x700 + node.
upgrade_CanMsg nodeGuardRequest(int node);

// The frames of one data block of 1 to kMaxBlock bytes: a single frame when
// it holds at most 4 bytes, else a first frame and consecutive frames with
// sequence numbers 1..15, 0, 1, ...; the last frame padded with 0xFF.
std::vector<Frame8> segmentBlock(const uint8_t *data, size_t n);

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
uint16_t crc16Xmodem(const uint8_t *data, size_t n);

// "qv.vAA.BB.CC.DD" of the version, most significant byte first.
std::string versionText(uint32_t version);
_NodeInfo nodeInfo(const AnswerValue &version);

// What a received frame answers; empty for anything else. Only classic data
// frames with a standard identifier are answers.
std::vector<Classified> classify(const RxFrame &frame);

}  // namespace codec
}  // namespace upgrade
