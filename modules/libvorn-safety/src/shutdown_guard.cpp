#include "libvorn/safety/shutdown_guard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/safety/command_watchdog.h"
#include "libvorn/safety/shutdown_guard_detail.h"

namespace libvorn::safety {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How long the platform's log lines (the motors going off) may take to reach
// a sink that hands them to another thread, before the signal ends the process.
constexpr auto kLogFlushWait = std::chrono::milliseconds(250);
// How long a thread that took a fatal signal waits for the watcher to switch
// the motors off. Bounded: the fault may have left the hardware state locked.
constexpr std::int64_t kFatalWait_ns = 1'000'000'000;
constexpr std::int64_t kFatalPoll_ns = 1'000'000;

// Every signal the guard installs a handler for, in one table:
//   kOnWatcher  the handler only records the signal; the watcher switches the
//               motors off and re-raises it with the default action;
//   kInHandler  the handler itself waits for the watcher to switch the motors
//               off, then gives the signal to the action found before the
//               guard's (a fatal signal) or to the default (an ending one).
enum class Handling : bool { kOnWatcher, kInHandler };
// Which actions found when the guard arms it replaces.
enum class Take : std::uint8_t { kAlways, kUnlessIgnored, kOnlyAtDefault };
struct GuardedSignal {
    int signal_number;
    Handling handling;
    Take take;
};

constexpr std::size_t kWatchedCount = std::size(kGuardedSignals);
constexpr std::size_t kTableSize = kWatchedCount + std::size(kFatalSignals) + std::size(kEndingSignals);

constexpr std::array<GuardedSignal, kTableSize> makeTable() {
    std::array<GuardedSignal, kTableSize> table{};
    std::size_t i = 0;
    for (const int s : kGuardedSignals) {
        // A hang-up that is ignored (a program started under nohup) stays ignored.
        table[i++] = {s, Handling::kOnWatcher, s == SIGHUP ? Take::kUnlessIgnored : Take::kAlways};
    }
    for (const int s : kFatalSignals) {
        table[i++] = {s, Handling::kInHandler, Take::kUnlessIgnored};
    }
    for (const int s : kEndingSignals) {
        table[i++] = {s, Handling::kInHandler, Take::kOnlyAtDefault};
    }
    return table;
}
constexpr std::array<GuardedSignal, kTableSize> kTable = makeTable();

// Written by the signal handlers, so they must be lock-free to be async-signal-safe.
std::atomic<int> g_recorded_signal{0};  // the last guarded signal received
std::atomic<int> g_fatal_signal{0};     // a fatal or ending signal waiting for the motors to go off
std::atomic<bool> g_fatal_handled{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
std::atomic<bool> g_running{true};
std::atomic<bool> g_motors_disabled{false};
// Set once the process is on its way out through a signal: the watcher then
// stops giving defaults back to the guard, which would catch that signal again.
std::atomic<bool> g_ending{false};
// Set once arming has succeeded; the exit paths registered by a failed
// attempt stay inert.
std::atomic<bool> g_armed{false};
// Deliberately never destroyed: a joinable std::thread destroyed at exit would terminate.
std::thread* g_watcher = nullptr;
std::atomic<pthread_t> g_watcher_id{};  // read by the fatal handler: is it on the watcher itself?
// True from the watcher's start (before its first poll) until it stops polling.
std::atomic<bool> g_watcher_polling{false};
detail::WatcherStarter g_start_watcher = nullptr;
SwitchOffAll g_switch_off_all = nullptr;  // set once, while arming
std::mutex g_arm_mutex;
bool g_first_attempt_done = false;  // guarded by g_arm_mutex

// Per table entry: whether the guard installed its handler, and the action it
// replaced (what a fatal signal is handed to afterwards). Written while
// arming and when the watcher takes a default back, before the handler goes in.
struct Installed {
    bool taken = false;
    struct sigaction previous {};
};
std::array<Installed, kTableSize> g_installed{};

void disableOnce() {
    bool expected = false;
    if (g_motors_disabled.compare_exchange_strong(expected, true)) {
        if (g_switch_off_all != nullptr) {
            g_switch_off_all();
        }
    }
}

std::size_t indexOf(int signal_number) {
    for (std::size_t i = 0; i < kTableSize; ++i) {
        if (kTable[i].signal_number == signal_number) {
            return i;
        }
    }
    return kTableSize;
}

extern "C" void recordSignal(int signal_number) { g_recorded_signal.store(signal_number); }

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Waits, inside a signal handler, for the watcher to switch the motors off.
// Only async-signal-safe calls: atomics, clock_gettime, nanosleep.
void waitForMotorsOff(int signal_number) {
    if (g_motors_disabled.load() || !g_watcher_polling.load() ||
        pthread_equal(pthread_self(), g_watcher_id.load()) != 0) {
        return;  // already off, nobody to do it, or the watcher itself failed
    }
    int expected = 0;
    g_fatal_signal.compare_exchange_strong(expected, signal_number);
    const std::int64_t deadline = monotonicNs() + kFatalWait_ns;
    const timespec pause{0, kFatalPoll_ns};
    while (!g_fatal_handled.load() && monotonicNs() < deadline) {
        nanosleep(&pause, nullptr);
    }
}

extern "C" void onFatalSignal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    g_ending.store(true);
    waitForMotorsOff(signal_number);
    const std::size_t index = indexOf(signal_number);
    const bool fatal = index < kTableSize && kTable[index].take == Take::kUnlessIgnored;
    struct sigaction next {};
    next.sa_handler = SIG_DFL;
    sigemptyset(&next.sa_mask);
    if (fatal) {
        next = g_installed[index].previous;  // a crash reporter installed before the guard, or the default
    }
    sigaction(signal_number, &next, nullptr);
    // A fault raised by the processor comes again when the instruction is
    // retried on return, now to `next`; a signal sent by kill, raise or abort
    // is raised again here and reaches `next` once this handler returns.
    const bool processor_fault = fatal && signal_number != SIGABRT && info != nullptr && info->si_code > 0;
    if (!processor_fault) {
        raise(signal_number);
    }
    errno = saved_errno;
}

struct sigaction guardAction(Handling handling) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (handling == Handling::kOnWatcher) {
        action.sa_handler = recordSignal;
        action.sa_flags = SA_RESTART;  // interrupted system calls resume: the handler only records
    } else {
        action.sa_sigaction = onFatalSignal;
        // SA_ONSTACK: a stack overflow can be handled where the thread has an alternate stack.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    }
    return action;
}

bool isGuardHandler(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) {
        return action.sa_sigaction == onFatalSignal;
    }
    return action.sa_handler == recordSignal;
}

bool isDefault(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

sigset_t guardedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kGuardedSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

// The signals whose handler waits for the watcher: the watcher must never be
// the thread that takes one sent to the process.
sigset_t waitingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const GuardedSignal& entry : kTable) {
        if (entry.handling == Handling::kInHandler) {
            sigaddset(&set, entry.signal_number);
        }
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
    g_ending.store(true);
    foundation::log::flush(kLogFlushWait);
    setDefaultAction(signal_number);
    std::raise(signal_number);
}

using Snapshot = std::array<Installed, kTableSize>;

// Installs the guard's handlers; returns what was there before, to restore
// if arming fails.
Snapshot installHandlers() {
    Snapshot found{};
    for (std::size_t i = 0; i < kTableSize; ++i) {
        const GuardedSignal& entry = kTable[i];
        struct sigaction current {};
        if (sigaction(entry.signal_number, nullptr, &current) != 0) {
            continue;
        }
        const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
        if ((entry.take == Take::kUnlessIgnored && ignored) ||
            (entry.take == Take::kOnlyAtDefault && !isDefault(current))) {
            continue;  // left as the program has it
        }
        g_installed[i].previous = current;
        const struct sigaction guard = guardAction(entry.handling);
        found[i].previous = current;
        found[i].taken = sigaction(entry.signal_number, &guard, nullptr) == 0;
        g_installed[i].taken = found[i].taken;
    }
    return found;
}

// Puts back the actions exactly as found, flags and masks included.
void restoreHandlers(const Snapshot& found) {
    for (std::size_t i = 0; i < kTableSize; ++i) {
        if (found[i].taken) {
            sigaction(kTable[i].signal_number, &found[i].previous, nullptr);
            g_installed[i].taken = false;
        }
    }
}

// A signal put back to its default action (by a program restoring what it
// saved, or by a library that resets what it had taken) returns to the
// guard: the default would end the process with the motors still on.
void takeDefaultsBack() {
    if (g_ending.load()) {
        return;
    }
    for (std::size_t i = 0; i < kTableSize; ++i) {
        if (!g_installed[i].taken) {
            continue;  // never the guard's (an ignored hang-up, a program's own SIGUSR1)
        }
        const int signal_number = kTable[i].signal_number;
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) != 0 || !isDefault(current)) {
            continue;
        }
        g_installed[i].previous = current;
        const struct sigaction guard = guardAction(kTable[i].handling);
        sigaction(signal_number, &guard, nullptr);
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
    g_watcher_id.store(pthread_self());
    // The thread that armed the guard may hold the signals back; the re-raise
    // below goes to this thread and must be delivered.
    const sigset_t guarded = guardedSet();
    pthread_sigmask(SIG_UNBLOCK, &guarded, nullptr);
    const sigset_t waiting = waitingSet();
    pthread_sigmask(SIG_BLOCK, &waiting, nullptr);
    while (g_running.load()) {
        if (g_fatal_signal.load() != 0 && !g_fatal_handled.load()) {
            // The thread that took it waits in its handler and then lets the signal act.
            disableOnce();
            foundation::log::flush(kLogFlushWait);
            g_fatal_handled.store(true);
        }
        const int signal_number = g_recorded_signal.load();
        if (signal_number != 0) {
            disableOnce();
            reraise(signal_number);
            break;
        }
        takeDefaultsBack();
        pollWatchdogs();  // control loops that stalled get their motors braked
        std::this_thread::sleep_for(kPollInterval);
    }
    g_watcher_polling.store(false);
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
    g_watcher_polling.store(false);
    if (!g_armed.load()) {
        return;
    }
    g_watcher = nullptr;  // the parent's thread, absent here
    try {
        g_watcher = new std::thread(g_start_watcher(watch));
        g_watcher_polling.store(true);
    } catch (...) {
        // No watcher: let the signals act directly rather than be swallowed.
        releaseGuardedSignals();
    }
}

}  // namespace

void detail::armShutdownGuardWith(SwitchOffAll switch_off_all, WatcherStarter start) {
    const std::lock_guard lock(g_arm_mutex);
    if (g_armed.load()) {
        return;
    }
    if (!g_first_attempt_done) {
        // Objects built on first use are destroyed after exit handlers
        // registered later; build the default logger now so that it is still
        // alive when the handlers switch the motors off.
        (void)spdlog::default_logger_raw();
        std::atexit(exitHandlerDisable);
        pthread_atfork(nullptr, nullptr, restartWatcherInChild);
        g_first_attempt_done = true;
    }
    g_switch_off_all = switch_off_all;
    const Snapshot found = installHandlers();
    try {
        g_watcher = new std::thread(start(watch));
        g_watcher_polling.store(true);
    } catch (...) {
        // Nobody would poll: the process could no longer be interrupted or terminated.
        restoreHandlers(found);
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

void armShutdownGuard(SwitchOffAll switch_off_all) {
    detail::armShutdownGuardWith(switch_off_all, [](void (*body)()) { return std::thread(body); });
}

void endProcessBySignal(int signal_number) {
    disableMotorsOnce();
    reraise(signal_number);
}

bool guardHandles(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) {
        return false;
    }
    return isGuardHandler(current);
}

bool reclaimSignal(int signal_number) {
    const std::size_t index = indexOf(signal_number);
    if (!g_armed.load() || index >= kWatchedCount) {
        return false;
    }
    g_installed[index].taken = true;
    const struct sigaction guard = guardAction(Handling::kOnWatcher);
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

}  // namespace libvorn::safety
