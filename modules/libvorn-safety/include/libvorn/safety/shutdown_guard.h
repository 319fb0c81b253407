#pragma once

#include <csignal>

#include "libvorn/safety/safety_export.h"

// The shutdown guard: whatever way the process ends (a normal exit, an
// interrupt or termination signal, a crash, an abort), the platform's motors
// are switched off exactly once before it goes. It works on the motor
// interface only: the platform that arms it says how to switch every motor off.
namespace libvorn::safety {

// Switches every motor of the platform off. Called once, on the guard's
// watcher thread or in an exit handler; must not need the Python interpreter.
using SwitchOffAll = void (*)();

// Interrupt, termination and hang-up (closed terminal or remote session): each
// ends the program, so the guard switches the motors off first. A hang-up that
// is ignored when the guard arms (a program started under nohup) stays ignored.
inline constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Fatal signals: a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) or an abort. The
// guard switches the motors off (on its watcher thread, which is still alive),
// then hands the signal to the action that was installed before it (a crash
// reporter, or the default), so the process dies as it would have.
inline constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Every other signal whose default action ends the process. The guard takes
// those that are at their default when it arms (an ignored SIGPIPE stays
// ignored), switches the motors off, then lets the default action end the
// process, so that only SIGKILL (and _exit) end it with the motors still on.
inline constexpr int kEndingSignals[] = {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO,
                                         SIGPWR,  SIGXCPU, SIGXFSZ, SIGSYS,  SIGTRAP,   SIGPIPE, SIGSTKFLT};

// Arms the shutdown guard once per process: exit handlers, handlers for the
// guarded, fatal and ending signals and a watcher thread that call
// `switch_off_all` exactly once. Anything `switch_off_all` uses must be built
// before this is called (exit handlers registered here run before the
// destructors of objects built later). A second call does nothing. A handler that the program installs later for one
// of the signals replaces the guard's; putting the default action back (or
// the guard's handler) gives the signal back to the guard.
// \throw std::system_error when the watcher thread cannot be started; the
// signal actions found before are back in place and the guard stays unarmed.
VORN_SAFETY_API void armShutdownGuard(SwitchOffAll switch_off_all);

// Switches every motor off unless the guard already did, then ends the
// process by `signal_number`'s default action, as a guarded signal does. For
// a handler that stands for the guard where the program installed it itself
// (the Python record of the guard's handler). Returns only if the signal
// cannot end the process from this thread (blocked here; it then acts once
// unblocked).
VORN_SAFETY_API void endProcessBySignal(int signal_number);

// Whether the guard's handler is the one installed for `signal_number` now.
VORN_SAFETY_API bool guardHandles(int signal_number);

// Installs the guard's handler for a guarded signal again, for a caller that
// had taken the signal over and hands it back. False, and nothing changed,
// when the guard is not armed or the signal is not one of kGuardedSignals.
VORN_SAFETY_API bool reclaimSignal(int signal_number);

// Switches every motor off unless the guard already did; does nothing while
// the guard is not armed. Meant for exit paths that end the process before the
// C exit handlers run (an interpreter that re-raises SIGINT once finalised).
VORN_SAFETY_API void disableMotorsOnce();

// Holds the guarded signals back in the calling thread while it lives: one
// that arrives meanwhile waits and then reaches whatever handler is installed
// by then, so a caller can swap handlers without a moment at the default action.
class VORN_SAFETY_API GuardedSignalHold {
public:
    GuardedSignalHold();
    ~GuardedSignalHold();
    GuardedSignalHold(const GuardedSignalHold&) = delete;
    GuardedSignalHold& operator=(const GuardedSignalHold&) = delete;

private:
    sigset_t previous_mask_;
};

}  // namespace libvorn::safety
