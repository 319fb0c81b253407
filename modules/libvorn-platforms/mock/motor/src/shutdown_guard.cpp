#include "shutdown_guard.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <spdlog/spdlog.h>

#include "Motor.h"
#include "mock_hardware.h"

namespace libvorn::hal::mock {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Written by the signal handler, so it must be lock-free to be async-signal-safe.
std::atomic<int> g_recorded_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> g_running{true};
std::atomic<bool> g_motors_disabled{false};
// Deliberately never destroyed: a joinable std::thread destroyed at exit would terminate.
std::thread* g_watcher = nullptr;
std::once_flag g_armed;

void disableOnce() {
    bool expected = false;
    if (g_motors_disabled.compare_exchange_strong(expected, true)) {
        motor::Motor::disableAll();
    }
}

extern "C" void recordSignal(int signal_number) { g_recorded_signal.store(signal_number); }

void watch() {
    while (g_running.load()) {
        const int signal_number = g_recorded_signal.load();
        if (signal_number != 0) {
            disableOnce();
            std::signal(signal_number, SIG_DFL);
            std::raise(signal_number);  // the default action ends the process
            break;
        }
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
}

extern "C" void exitHandlerDisable() { disableOnce(); }

// fork() copies the handlers but not the watcher thread: without a watcher of
// its own a forked child would record SIGINT/SIGTERM and never act on them.
extern "C" void restartWatcherInChild() {
    g_watcher = nullptr;  // the parent's thread, absent here
    try {
        g_watcher = new std::thread(watch);
    } catch (...) {
        // No watcher: let the signals act directly rather than be swallowed.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

void arm() {
    // Objects built on first use are destroyed after exit handlers registered
    // later; build the hardware state and the default logger now so that both
    // are still alive when the handlers below switch the motors off.
    (void)portRegisters(0);
    (void)spdlog::default_logger_raw();

    std::atexit(exitHandlerDisable);
    std::signal(SIGINT, recordSignal);
    std::signal(SIGTERM, recordSignal);
    g_watcher = new std::thread(watch);  // std::system_error if it cannot start
    std::atexit(exitHandlerStopWatcher);
    pthread_atfork(nullptr, nullptr, restartWatcherInChild);
}

}  // namespace

void armShutdownGuard() { std::call_once(g_armed, arm); }

}  // namespace libvorn::hal::mock
