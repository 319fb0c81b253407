#pragma once

#include <thread>

#include "libvorn/safety/safety_export.h"
#include "libvorn/safety/shutdown_guard.h"

// Seam of the shutdown guard for native tests; the platforms do not use it.
namespace libvorn::safety::detail {

// Starts the watcher thread running `body`; production uses std::thread.
using WatcherStarter = std::thread (*)(void (*body)());

// armShutdownGuard with the watcher started by `start`, so that a test can
// make the start fail.
VORN_SAFETY_API void armShutdownGuardWith(SwitchOffAll switch_off_all, WatcherStarter start);

}  // namespace libvorn::safety::detail
