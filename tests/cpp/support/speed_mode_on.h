#pragma once

#include "libvorn/hal/speed_mode.h"

namespace vorn::testing {

// Turns the process-wide speed mode on for a scope.
class SpeedModeOn {
public:
    SpeedModeOn() { libvorn::hal::speedModeFlag().store(true); }
    ~SpeedModeOn() { libvorn::hal::speedModeFlag().store(false); }
};

}  // namespace vorn::testing
