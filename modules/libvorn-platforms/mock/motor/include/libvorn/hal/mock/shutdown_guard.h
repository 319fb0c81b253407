#pragma once

#include <csignal>

#include "libvorn/hal/mock/platform_export.h"

namespace libvorn::hal::mock {

// Interrupt, termination and hang-up (closed terminal or remote session): each
// ends the program, so the guard switches the motors off first. A hang-up that
// is ignored when the guard arms (a program started under nohup) stays ignored.
inline constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Arms the shutdown guard once per process: exit handlers, handlers for the
// guarded signals and a watcher thread that switch every motor off exactly
// once. A handler that the program installs later for one of the signals
// replaces the guard's.
// \throw std::system_error when the watcher thread cannot be started; the
// signal actions found before are back in place and the guard stays unarmed.
VORN_PLATFORM_API void armShutdownGuard();

// Whether the guard's handler is the one installed for `signal_number` now.
VORN_PLATFORM_API bool guardHandles(int signal_number);

// Installs the guard's handler for a guarded signal again, for a caller that
// had taken the signal over and hands it back. False, and nothing changed,
// when the guard is not armed or the signal is not one of kGuardedSignals.
VORN_PLATFORM_API bool reclaimSignal(int signal_number);

// Switches every motor off unless the guard already did; does nothing while
// the guard is not armed. Meant for exit paths that end the process before the
// C exit handlers run (an interpreter that re-raises SIGINT once finalised).
VORN_PLATFORM_API void disableMotorsOnce();

// Holds the guarded signals back in the calling thread while it lives: one
// that arrives meanwhile waits and then reaches whatever handler is installed
// by then, so a caller can swap handlers without a moment at the default action.
class VORN_PLATFORM_API GuardedSignalHold {
public:
    GuardedSignalHold();
    ~GuardedSignalHold();
    GuardedSignalHold(const GuardedSignalHold&) = delete;
    GuardedSignalHold& operator=(const GuardedSignalHold&) = delete;

private:
    sigset_t previous_mask_;
};

}  // namespace libvorn::hal::mock
