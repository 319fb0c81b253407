#pragma once

#include "platform_export.h"

namespace libvorn::hal::mock {

// Arms the shutdown guard once per process: exit handlers, SIGINT/SIGTERM
// handlers and a watcher thread that switch every motor off exactly once.
// \throw std::system_error when the watcher thread cannot be started.
VORN_PLATFORM_API void armShutdownGuard();

}  // namespace libvorn::hal::mock
