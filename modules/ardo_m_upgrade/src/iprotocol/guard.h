#pragma once
// The guard value a running application wants in 0x2109:00 before it enters its boot loader.
#include <cstdint>

namespace upgrade {

// The value a running application expects in 0x2109:00 before it hands over
// to its boot loader. It is a build setting (KD_CAN_BOOT_GUARD) and is never
// logged.
uint32_t bootGuardValue();

}  // namespace upgrade
