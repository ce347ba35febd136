#pragma once
// One open channel (canopen::Director) and the process-wide frame around the
// one stack: the device map, the stack's current output, the callbacks and
// the blocking transfers that address a node through a channel.
//
// Locks, outermost first: the open/close lock (canopen_initDLL and
// canopen_freeDLL, one at a time), the device map's lock (look-ups only),
// stackMutex (one transfer, NMT request or open/close step at a time), the
// stack lock, the callback locks. A receive thread takes only the receive
// callback's lock and the stack lock, so closing never waits on a receive
// callback that itself waits for a lock the close holds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "cantype.h"
#include "kd_canopen.h"

struct StackFrame;

namespace canopen {

class Director : public std::enable_shared_from_this<Director> {
public:
    Director(std::shared_ptr<ICanType> canType, const CanPortConfig &config);
    ~Director();
    Director(const Director &) = delete;
    Director &operator=(const Director &) = delete;

    // Opens the adapter channel, binds it as the stack's output, starts the
    // receive thread and, once per process, the master. 0 or 100.
    int open();
    // Stops and joins the receive thread, unbinds the channel from the stack's
    // output and frees the adapter channel. 0.
    int close();

    // Raw frames through this channel only: 0 or 100.
    int writeCanData(uint16_t cobId, const uint8_t *data, uint8_t len);
    int writeCanMsg(const canopen_CanMsg *msg);

    // Blocking SDO transfers of `size` bytes (64 for a visible string):
    // 0, 1 (closed meanwhile), 6, 7 or 8, or the stack's start code. These
    // and the node-state calls refuse a node id outside 1..127 (setNodeState:
    // 0 is every node) with 100 and send nothing.
    int read(uint8_t node, uint16_t index, uint8_t sub, uint8_t type, void *out, uint32_t size,
             uint32_t timeoutMs);
    int write(uint8_t node, uint16_t index, uint8_t sub, uint8_t type, const void *value, uint32_t size,
              uint32_t timeoutMs);

    int requestNodeState(uint8_t node);
    int getNodeState(uint8_t node, canopen_NodeState *out, uint32_t timeoutMs);
    int setNodeState(uint8_t node, uint8_t command);

    uint8_t deviceIndex() const { return uint8_t(config_.deviceIndex); }

private:
    void receiveLoop();
    void bindPort();

    std::shared_ptr<ICanType> canType_;
    CanPortConfig config_;
    std::atomic<void *> handle_{nullptr};  // changed under stackMutex only
    std::atomic<bool> running_{false};
    std::thread receiveThread_;
};

// The device map.
std::shared_ptr<Director> findDevice(uint8_t device);
int openDevice(int deviceType, uint8_t deviceIndex, int kbps, bool fd, int dataKbps);
int closeDevice(uint8_t device);
// Closes every open channel (at exit, before what the threads use goes away).
void closeAllDevices();

// The callbacks.
void setSendCallback(canopen_CanMsgCallBack fn);
void setReceiveCallback(canopen_CanMsgCallBack fn);
void setPdoCallback(canopen_ReceivePDOCallback fn);

// The stack's only output: through the channel bound at the moment; 0 sent,
// 0xFF not sent (also when no channel is bound).
uint8_t stackSendFrame(const StackFrame *frame);

// Bytes a value of the type takes in a caller's buffer when read (a visible
// string fills 64) and when written (0: a string's length is not known, so no
// export writes one); 0 for a type no export accepts.
uint32_t typeReadSize(int type);
inline uint32_t typeWriteSize(int type) { return type == canopen_VISIBLE_STRING ? 0 : typeReadSize(type); }

}  // namespace canopen
