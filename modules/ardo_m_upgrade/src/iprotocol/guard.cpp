/*
 * Provides the guard value set by the build; the wider constant lets the compiler reject values
 * beyond 32 bits.
 */
#include "guard.h"

#ifndef KD_CAN_BOOT_GUARD
#error "KD_CAN_BOOT_GUARD is set by the build (a CMake cache variable)"
#endif

namespace upgrade {

namespace {
constexpr unsigned long long kGuard = KD_CAN_BOOT_GUARD;
static_assert(kGuard <= 0xFFFFFFFFull, "KD_CAN_BOOT_GUARD is a 32-bit value");
}  // namespace

uint32_t bootGuardValue() { return static_cast<uint32_t>(kGuard); }

}  // namespace upgrade
