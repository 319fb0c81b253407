#pragma once

#include "libvorn/hal/mock/platform_export.h"

namespace libvorn::hal::mock {

// Arms the shutdown guard (libvorn/safety/shutdown_guard.h) for the mock
// platform, once per process: every exit, guarded signal, crash or abort
// switches all the mock motors off (Motor::disableAll) exactly once.
// Importing `drive` calls it.
// \throw std::system_error when the guard's watcher thread cannot be started.
VORN_PLATFORM_API void armShutdownGuard();

}  // namespace libvorn::hal::mock
