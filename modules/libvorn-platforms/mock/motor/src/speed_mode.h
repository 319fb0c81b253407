#pragma once

#include <atomic>

#include "platform_export.h"

namespace libvorn::hal {

// Process-wide speed-mode switch: while on, back-EMF sensing is off and
// nothing may rely on encoder positions. Off at start.
VORN_PLATFORM_API std::atomic<bool>& speedModeFlag();
VORN_PLATFORM_API bool isSpeedModeActive();
// \throw std::logic_error "<name>: BEMF is disabled (speed mode active). ..." while speed mode is on.
VORN_PLATFORM_API void ensureBemfAvailable(const char* operation_name);

}  // namespace libvorn::hal
