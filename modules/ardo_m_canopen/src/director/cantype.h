#pragma once
// The CAN-type adapter of a channel: classic or CAN FD frames over kd_candrv.
#include <cstdint>
#include <memory>

#include "kd_canopen.h"

// The open configuration of one channel.
struct CanPortConfig {
    int32_t deviceIndex = 0;  // the caller's device index, also the adapter channel
    int32_t deviceType = 0;   // 3 PCAN, 4 ChuangXin, 11 CANable, 42 ZLG
    int32_t kbps = 0;
    int32_t dataKbps = 0;  // CAN FD data phase
};

namespace canopen {

class ICanType {
public:
    virtual ~ICanType() = default;
    // Opens the adapter channel and stores the kd_candrv handle.
    virtual bool open(void **handle, const CanPortConfig *config) = 0;
    virtual int close(void *handle) = 0;
    // One frame within 100 ms.
    virtual bool read(void *handle, canopen_CanMsg *out) = 0;
    // False also for a frame longer than the adapter's record holds.
    virtual bool write(void *handle, const canopen_CanMsg *msg) = 0;
    // The longest payload a frame may carry (8 classic, 64 CAN FD).
    virtual uint8_t maxLength() const = 0;
};

class CanTypeCan2 : public ICanType {
public:
    bool open(void **handle, const CanPortConfig *config) override;
    int close(void *handle) override;
    bool read(void *handle, canopen_CanMsg *out) override;
    bool write(void *handle, const canopen_CanMsg *msg) override;
    uint8_t maxLength() const override { return 8; }
};

class CanTypeCanFD : public ICanType {
public:
    bool open(void **handle, const CanPortConfig *config) override;
    int close(void *handle) override;
    bool read(void *handle, canopen_CanMsg *out) override;
    bool write(void *handle, const canopen_CanMsg *msg) override;
    uint8_t maxLength() const override { return 64; }
};

// 0 classic, 1 CAN FD; none for any other kind.
std::shared_ptr<ICanType> makeCanType(int kind);

}  // namespace canopen
