#pragma once

#include <thread>

#include "libvorn/hal/mock/platform_export.h"

// Seam of the shutdown guard for native tests; the Python modules do not use it.
namespace libvorn::hal::mock::detail {

// Starts the watcher thread running `body`; production uses std::thread.
using WatcherStarter = std::thread (*)(void (*body)());

// armShutdownGuard with the watcher started by `start`, so that a test can
// make the start fail.
VORN_PLATFORM_API void armShutdownGuardWith(WatcherStarter start);

}  // namespace libvorn::hal::mock::detail
