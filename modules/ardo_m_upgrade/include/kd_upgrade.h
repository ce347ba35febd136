#pragma once
// kd_upgrade: firmware upgrade of the drives over CAN through their boot
// loader.
//
// A caller opens an adapter channel ("device") with upgrade_initDLL under a
// small number of its own choosing, which is also the adapter's channel index
// in kd_candrv; every other device call names that number. Node ids are
// 1 to 127; any other id gives 100 and sends nothing.
//
// Every export returns 0 on success, 2 when the device index is not registered
// (a line "[upgrade]device not found,device index:N" goes to standard output)
// or 100 on failure (no or negative answer, send failure, channel not open,
// a bad argument).
//
// The boot-loader answers name no node: keep one node at a time in boot mode
// on a bus.
//
// Callbacks belong to the process and run on library threads: the send
// callback on the thread that sends (a caller's or an upgrade thread), the
// receive callback on the device's receive thread, the upgrade callback on
// the upgrade thread. They must not call the exports: several exports hold
// the library's lock while they wait for those threads.
#include <cstddef>
#include <cstdint>

#if defined(KD_UPGRADE_BUILD)
#define KD_UPGRADE_API extern "C" __attribute__((visibility("default")))
#else
#define KD_UPGRADE_API extern "C"
#endif

// One frame as the send and receive callbacks see it and as
// upgrade_writeData takes it. Received CAN FD frames of more than 8 bytes
// carry their first 8 bytes here, with len 8.
struct upgrade_CanMsg {
    uint32_t id;         // 11-bit identifier, or 29 bits when extended is 1
    uint32_t timestamp;  // low 32 bits of the adapter's receive time; 0 in frames the library builds
    uint8_t direction;   // 1 sent by the library, 0 received
    uint8_t remote;      // 1 remote frame
    uint8_t extended;    // 1 29-bit identifier
    uint8_t len;         // data bytes, 0-8
    uint8_t data[8];
};
static_assert(sizeof(upgrade_CanMsg) == 20, "upgrade_CanMsg is 20 bytes");
static_assert(offsetof(upgrade_CanMsg, timestamp) == 4 && offsetof(upgrade_CanMsg, direction) == 8 &&
                  offsetof(upgrade_CanMsg, remote) == 9 && offsetof(upgrade_CanMsg, extended) == 10 &&
                  offsetof(upgrade_CanMsg, len) == 11 && offsetof(upgrade_CanMsg, data) == 12,
              "upgrade_CanMsg layout");

// States of an upgrade run. Every run starts with Started and ends with
// exactly one of Finished, Stopped and Failed.
enum upgrade_UpgradeState {
    upgrade_Started = 0,
    upgrade_Progress = 1,  // progress or information
    upgrade_Finished = 2,  // the node runs the new application
    upgrade_Stopped = 3,   // stopped on request
    upgrade_Failed = 4,
};

// The information report (upgrade_Progress, 0, this text) of a run whose
// erase the node refused; the run then fails with "Failed to erase data!".
// The node erased nothing: its firmware is unchanged. That failure without
// this report leaves the flash unknown (the erase went unanswered).
constexpr char upgrade_textEraseRefused[] = "erase refused";

// The information report (upgrade_Progress, 0, this text) of a run stopped
// while it waited for the node to acknowledge its erase: the node may have
// erased, or be erasing. The run then ends Stopped.
constexpr char upgrade_textEraseUnconfirmed[] = "erase unconfirmed";

// Information reports with an empty text, (upgrade_Progress, 0, "") and
// then one per block written, come only after the node acknowledged the
// erase: from the first of them on, the node holds no application until
// the run finishes.

// The kind of drive an upgrade starts from: a node found running its
// application must get the guard write before it may enter its boot loader;
// a node found in its boot loader needs nothing.
enum upgrade_MotorType {
    upgrade_MotorInBoot = 0,
    upgrade_MotorHarmonic = 2,
};

enum upgrade_Result {
    upgrade_Ok = 0,
    upgrade_NotRegistered = 2,
    upgrade_Failure = 100,
};

// A frame sent or received; the record is valid during the call.
typedef void (*upgrade_CanMsgCallFunction)(const upgrade_CanMsg *msg);
// A report of an upgrade run: state, percent 0-100, a text valid during the
// call (possibly empty). It carries no device index.
typedef void (*upgrade_UpgradeCallFunction)(int state, int percent, const char *text);

// Opens channel deviceIndex of adapter family deviceType (3 PCAN, 4 ChuangXin,
// 11 CANable, 42 ZLG) at kbps; canFd opens CAN FD with dataKbps in the data
// phase. An index already registered is released first. 0, or 100 when the
// adapter did not open (the index stays registered, closed).
KD_UPGRADE_API int upgrade_initDLL(int deviceType, int deviceIndex, int kbps, bool canFd, int dataKbps);
// Stops the device's upgrade, closes its channel and forgets it: 0, 2, or 100
// when its channel was not open (it then stays registered).
KD_UPGRADE_API int upgrade_freeDLL(int deviceIndex);

// Register (null switches off) the callbacks, also before any device exists: 0.
KD_UPGRADE_API int upgrade_setSendCallFunction(upgrade_CanMsgCallFunction fn);
KD_UPGRADE_API int upgrade_setReceiveCallFunction(upgrade_CanMsgCallFunction fn);
KD_UPGRADE_API int upgrade_setUpgradeCallFunction(upgrade_UpgradeCallFunction fn);

// What runs on a node. A running application (answers node guarding) gives
// mode 0, motor type 2 and info = device name followed by software version
// ("----" for a text that could not be read); a boot loader gives mode 1,
// motor type 0 and info "qv.vAA.BB.CC.DD". info must hold at least 29 bytes;
// at most 29 are written, the terminating zero included (a longer text is cut
// at 28 characters). Each wait lasts up to timeoutMs.
KD_UPGRADE_API int upgrade_nodeCheck(int deviceIndex, int node, char *info, int *mode, int *motorType,
                                     int timeoutMs);
// The boot loader's version, most significant byte first.
KD_UPGRADE_API int upgrade_nodeCheckInBootMode(int deviceIndex, int node, int *byte3, int *byte2, int *byte1,
                                               int *byte0, int timeoutMs);
// Erases size bytes of the node's flash.
KD_UPGRADE_API int upgrade_erase(int deviceIndex, int node, int size, int timeoutMs);
// Writes one block of 1 to 4093 bytes at a flash offset, pacing its frames by
// delayUs; each acknowledgement is awaited up to timeoutMs. 100 also when a
// stop of the device's upgrade is pending (no finish frame goes out then).
KD_UPGRADE_API int upgrade_write(int deviceIndex, int node, int offset, const uint8_t *data, int length,
                                 int delayUs, int timeoutMs);
// Sends a copy of the frame as it is (at most 8 data bytes).
KD_UPGRADE_API int upgrade_writeData(int deviceIndex, const upgrade_CanMsg *msg);
// mode 1: guard write, then "enter boot loader"; mode 0: "start application".
// Nothing is awaited; any other mode gives 100.
KD_UPGRADE_API int upgrade_execute(int deviceIndex, int node, int mode);
// Starts an upgrade of the node from a binary image file on the device's
// upgrade thread (stopping an earlier one first) and returns 0 at once; the
// run reports through the upgrade callback. The path is copied. A path that
// names no readable regular file (missing, unreadable, a folder, a FIFO or
// a device) fails with "Failed to open the firmware file!" before anything
// is erased.
KD_UPGRADE_API int upgrade_upgrade(int deviceIndex, int node, upgrade_MotorType motorType, const char *file,
                                   int delayUs);
// Stops the device's upgrade and waits for its thread: 0 or 2.
KD_UPGRADE_API int upgrade_stopUpgrade(int deviceIndex);
