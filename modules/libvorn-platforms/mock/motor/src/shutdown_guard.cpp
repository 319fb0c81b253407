#include "libvorn/hal/mock/shutdown_guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/command_watchdog.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/mock/shutdown_guard_detail.h"
#include "libvorn/hal/motor/Motor.h"

namespace libvorn::hal::mock {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How long the platform's log lines (the motors going off) may take to reach
// a sink that hands them to another thread, before the signal ends the process.
constexpr auto kLogFlushWait = std::chrono::milliseconds(250);
constexpr std::size_t kGuardedCount = std::size(kGuardedSignals);

// Written by the signal handler, so it must be lock-free to be async-signal-safe.
std::atomic<int> g_recorded_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_running{true};
std::atomic<bool> g_motors_disabled{false};
// Set once arming has succeeded; the exit paths registered by a failed
// attempt stay inert.
std::atomic<bool> g_armed{false};
// Deliberately never destroyed: a joinable std::thread destroyed at exit would terminate.
std::thread* g_watcher = nullptr;
detail::WatcherStarter g_start_watcher = nullptr;
std::mutex g_arm_mutex;
bool g_first_attempt_done = false;  // guarded by g_arm_mutex

void disableOnce() {
    bool expected = false;
    if (g_motors_disabled.compare_exchange_strong(expected, true)) {
        motor::Motor::disableAll();
    }
}

extern "C" void recordSignal(int signal_number) { g_recorded_signal.store(signal_number); }

struct sigaction guardAction() {
    struct sigaction action {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // interrupted system calls resume: the handler only records
    return action;
}

bool isGuarded(int signal_number) {
    return std::find(std::begin(kGuardedSignals), std::end(kGuardedSignals), signal_number) !=
           std::end(kGuardedSignals);
}

sigset_t guardedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kGuardedSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

void setDefaultAction(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Ends the process the way the signal's default action does.
void reraise(int signal_number) {
    foundation::log::flush(kLogFlushWait);
    setDefaultAction(signal_number);
    std::raise(signal_number);
}

struct PreviousAction {
    int signal_number = 0;
    bool replaced = false;
    struct sigaction action {};
};
using PreviousActions = std::array<PreviousAction, kGuardedCount>;

PreviousActions installHandlers() {
    PreviousActions previous{};
    const struct sigaction guard = guardAction();
    for (std::size_t i = 0; i < kGuardedCount; ++i) {
        PreviousAction& entry = previous[i];
        entry.signal_number = kGuardedSignals[i];
        if (entry.signal_number == SIGHUP) {
            struct sigaction current {};
            sigaction(SIGHUP, nullptr, &current);
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
                continue;  // started under nohup: the program is not to end on a hang-up
            }
        }
        entry.replaced = sigaction(entry.signal_number, &guard, &entry.action) == 0;
    }
    return previous;
}

// Puts back the actions exactly as found, flags and masks included.
void restoreHandlers(const PreviousActions& previous) {
    for (const PreviousAction& entry : previous) {
        if (entry.replaced) {
            sigaction(entry.signal_number, &entry.action, nullptr);
        }
    }
}

// Where nobody polls any longer, a recorded signal would be lost.
void releaseGuardedSignals() {
    for (const int signal_number : kGuardedSignals) {
        if (guardHandles(signal_number)) {
            setDefaultAction(signal_number);
        }
    }
}

void watch() {
    // The thread that armed the guard may hold the signals back; the re-raise
    // below goes to this thread and must be delivered.
    const sigset_t guarded = guardedSet();
    pthread_sigmask(SIG_UNBLOCK, &guarded, nullptr);
    while (g_running.load()) {
        const int signal_number = g_recorded_signal.load();
        if (signal_number != 0) {
            disableOnce();
            reraise(signal_number);
            break;
        }
        pollWatchdogs();  // control loops that stalled get their motors braked
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Runs first at exit (registered last): stops the watcher, then switches off.
extern "C" void exitHandlerStopWatcher() {
    g_running.exchange(false);
    if (g_watcher != nullptr && g_watcher->joinable()) {
        g_watcher->join();
    }
    disableOnce();
    // From here the signals act directly; one recorded after the watcher's
    // last poll still ends the process by that signal.
    releaseGuardedSignals();
    if (const int signal_number = g_recorded_signal.load(); signal_number != 0) {
        reraise(signal_number);
    }
}

extern "C" void exitHandlerDisable() {
    if (g_armed.load()) {
        disableOnce();
    }
}

// fork() copies the handlers but not the watcher thread: without a watcher of
// its own a forked child would record the signals and never act on them.
extern "C" void restartWatcherInChild() {
    if (!g_armed.load()) {
        return;
    }
    g_watcher = nullptr;  // the parent's thread, absent here
    try {
        g_watcher = new std::thread(g_start_watcher(watch));
    } catch (...) {
        // No watcher: let the signals act directly rather than be swallowed.
        releaseGuardedSignals();
    }
}

}  // namespace

void detail::armShutdownGuardWith(WatcherStarter start) {
    const std::lock_guard lock(g_arm_mutex);
    if (g_armed.load()) {
        return;
    }
    if (!g_first_attempt_done) {
        // Objects built on first use are destroyed after exit handlers
        // registered later; build the hardware state and the default logger
        // now so that both are still alive when the handlers switch the motors off.
        (void)portRegisters(0);
        (void)spdlog::default_logger_raw();
        std::atexit(exitHandlerDisable);
        pthread_atfork(nullptr, nullptr, restartWatcherInChild);
        g_first_attempt_done = true;
    }
    const PreviousActions previous = installHandlers();
    try {
        g_watcher = new std::thread(start(watch));
    } catch (...) {
        // Nobody would poll: the process could no longer be interrupted or terminated.
        restoreHandlers(previous);
        // A signal recorded meanwhile belongs to the handlers now back in place.
        if (const int signal_number = g_recorded_signal.exchange(0); signal_number != 0) {
            std::raise(signal_number);
        }
        throw;
    }
    g_start_watcher = start;
    std::atexit(exitHandlerStopWatcher);
    g_armed.store(true);
}

void armShutdownGuard() {
    detail::armShutdownGuardWith([](void (*body)()) { return std::thread(body); });
}

bool guardHandles(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) {
        return false;
    }
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == recordSignal;
}

bool reclaimSignal(int signal_number) {
    if (!g_armed.load() || !isGuarded(signal_number)) {
        return false;
    }
    const struct sigaction guard = guardAction();
    return sigaction(signal_number, &guard, nullptr) == 0;
}

void disableMotorsOnce() {
    if (g_armed.load()) {
        disableOnce();
    }
}

GuardedSignalHold::GuardedSignalHold() {
    const sigset_t guarded = guardedSet();
    pthread_sigmask(SIG_BLOCK, &guarded, &previous_mask_);
}

GuardedSignalHold::~GuardedSignalHold() { pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr); }

}  // namespace libvorn::hal::mock
