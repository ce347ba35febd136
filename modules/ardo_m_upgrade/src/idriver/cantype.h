#pragma once
// The adapter channel of one device: classic or CAN FD frames over kd_candrv.
#include <cstdint>
#include <memory>

#include "codec/bootframes.h"
#include "kd_upgrade.h"

namespace upgrade {

// The open configuration of one device; bit rates in kbit/s.
struct CanPortConfig {
    int32_t deviceIndex = 0;  // the caller's device index, also the adapter channel
    int32_t deviceType = 0;   // 3 PCAN, 4 ChuangXin, 11 CANable, 42 ZLG
    int32_t kbps = 0;
    int32_t dataKbps = 0;  // CAN FD data phase; passed on also for classic channels
};

class ICanType {
public:
    virtual ~ICanType() = default;
    // Opens the adapter channel and stores its handle in *handle.
    virtual bool open(void **handle, const CanPortConfig &config) = 0;
    // Frees the adapter channel.
    virtual bool close(void *handle);
    // One received frame within 100 ms.
    virtual bool read(void *handle, RxFrame &out) = 0;
    virtual bool write(void *handle, const upgrade_CanMsg &msg) = 0;
};

class CanTypeCan2 : public ICanType {
public:
    bool open(void **handle, const CanPortConfig &config) override;
    bool read(void *handle, RxFrame &out) override;
    bool write(void *handle, const upgrade_CanMsg &msg) override;
};

class CanTypeCanFD : public ICanType {
public:
    bool open(void **handle, const CanPortConfig &config) override;
    bool read(void *handle, RxFrame &out) override;
    bool write(void *handle, const upgrade_CanMsg &msg) override;
};

// 0 classic, 1 CAN FD; nothing for any other kind.
std::shared_ptr<ICanType> makeCanType(int kind);

}  // namespace upgrade
