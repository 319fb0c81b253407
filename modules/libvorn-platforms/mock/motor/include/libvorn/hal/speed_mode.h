#pragma once

#include <atomic>

#include "libvorn/hal/mock/platform_export.h"

namespace libvorn::hal {

namespace detail {
// The flag itself, one per process in the platform library. Read inline by
// every caller: the control cycle asks for it once per wheel.
VORN_PLATFORM_API extern constinit std::atomic<bool> speed_mode;
// \throw std::logic_error with the message of ensureBemfAvailable.
[[noreturn]] VORN_PLATFORM_API void throwBemfUnavailable(const char* operation_name);
}  // namespace detail

// Process-wide speed-mode switch: while on, back-EMF sensing is off and
// nothing may rely on encoder positions. Off at start.
VORN_PLATFORM_API std::atomic<bool>& speedModeFlag();
// The flag's current value, read afresh on every call.
inline bool isSpeedModeActive() { return detail::speed_mode.load(); }
// \throw std::logic_error "<name>: BEMF is disabled (speed mode active). ..." while speed mode is on.
inline void ensureBemfAvailable(const char* operation_name) {
    if (isSpeedModeActive()) {
        detail::throwBemfUnavailable(operation_name);
    }
}

}  // namespace libvorn::hal
