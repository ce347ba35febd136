#pragma once
// The link to kd_canable (CANable and candleLight adapters, device type 11).

#include <memory>

#include "idriver.h"

namespace candrv {

// The device type 11 driver, or none while kd_canable is not part of the build.
std::shared_ptr<IDriver> makeCanableDriver();

// canable_configureCanNameMapping's result (0 taken); non-zero without kd_canable.
int forwardCanNameMapping(const unsigned *indices, const char *const *names, int count);

}  // namespace candrv
