#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/safety/safety_export.h"

// Motor safety for control loops: a watchdog brakes the motors of a loop that
// has stopped commanding them.
//
// Who checks. pollWatchdogs() checks every enabled watchdog of the process.
// The shutdown guard's watcher calls it on each of its 5 ms polls once the
// guard is armed (importing `drive` arms it; a native program calls its
// platform's arming, e.g. hal::mock::armShutdownGuard()), so a loop is caught however its thread is stuck: in a
// long native call, a sleep or a blocked read, holding the Python interpreter
// lock or not. Where the guard is not armed nothing checks by itself: call
// pollWatchdogs() from a thread of your own, or, in tests, pollWatchdogs(now_ns)
// with explicit times.
//
// Threads and locks. enable, disable, feed and the destructor belong to the
// loop's thread; the check runs on the watcher. The loop's hot path shares
// only atomics with it (the armed flag and the last feed time). The settings
// and the motors are guarded by one process-wide registry mutex, which the
// watcher holds while it checks and brakes, and enable, disable and the
// destructor hold while they change them: once disable() or the destructor
// has returned, no check touches the watchdog or its motors again. A fork
// waits for a check in progress; the child's watcher (restarted by the guard)
// goes on checking the child's copies.
//
// The motors' side of it: brake() is called on the watcher, under the registry
// mutex, while the loop may be using the same motor. It must therefore be safe
// against the motor's other operations and must never wait for the Python
// interpreter lock (nor call back into a watchdog). The mock platform's Motor
// qualifies: its brake is one atomic register write and a log line.
// A model written in Python is never asked for anything on the watcher: the
// motors are collected when the watchdog is enabled. The motors must outlive
// the registration.
namespace libvorn::safety {

inline constexpr double kDefaultWatchdogTimeout_s = 0.1;
// Shortest timeout accepted, s. Below it a healthy loop is braked between two
// of its cycles (a timeout of 1e-9 brakes after every one), and the check
// itself runs only every 5 ms.
inline constexpr double kMinWatchdogTimeout_s = 0.001;

// Steady-clock nanoseconds, the watchdog's time base.
inline std::int64_t watchdogClockNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Checks every enabled watchdog at now_ns (steady-clock nanoseconds): each one
// whose last feed lies more than its timeout back, and that has not yet fired
// for that feed, brakes its motors, logs a warning and counts an expiry.
// Throws nothing of its own: a motor whose brake throws is reported in the
// log and the other motors are still braked.
VORN_SAFETY_API void pollWatchdogs(std::int64_t now_ns);
inline void pollWatchdogs() { pollWatchdogs(watchdogClockNs()); }

class VORN_SAFETY_API CommandWatchdog {
public:
    CommandWatchdog() = default;
    ~CommandWatchdog();  // disables
    CommandWatchdog(const CommandWatchdog&) = delete;
    CommandWatchdog& operator=(const CommandWatchdog&) = delete;

    // \throw std::invalid_argument "Watchdog timeout must be a finite number of
    // seconds >= 0.001" (kMinWatchdogTimeout_s) for a timeout that is not.
    static void checkTimeout(double timeout_s);

    // Starts watching `motors` with the timeout in seconds, or, when already
    // on, replaces both. Counts as a feed now. Nothing changes when it throws.
    // \throw std::invalid_argument as checkTimeout, or "Watchdog motors cannot
    // be null" for a null motor.
    void enable(double timeout_s, std::vector<hal::motor::IMotor*> motors);
    void disable();

    // The loop is alive. Off: one relaxed load. On: one clock read and one
    // relaxed store.
    void feed() noexcept {
        if (armed_.load(std::memory_order_relaxed)) {
            last_feed_ns_.store(watchdogClockNs(), std::memory_order_relaxed);
        }
    }
    // With an explicit steady-clock time, for tests.
    void feed(std::int64_t now_ns) noexcept {
        if (armed_.load(std::memory_order_relaxed)) {
            last_feed_ns_.store(now_ns, std::memory_order_relaxed);
        }
    }

    std::optional<double> timeout() const;  // seconds while enabled, empty while off
    std::uint64_t expiries() const;         // stalls caught since construction

private:
    friend void pollWatchdogs(std::int64_t now_ns);
    // On the watcher, under the registry mutex.
    void check(std::int64_t now_ns);
    void expire(std::int64_t elapsed_ns);

    std::atomic<bool> armed_{false};
    std::atomic<std::int64_t> last_feed_ns_{0};  // steady-clock ns of the last feed
    std::atomic<std::uint64_t> expiries_{0};
    // Settings, written by the loop's thread under the registry mutex; that
    // thread reads them without it, the watcher under it.
    double timeout_s_ = 0.0;
    std::int64_t timeout_ns_ = 0;
    std::vector<hal::motor::IMotor*> motors_;  // not owned
    // The stall already handled, named by its last feed: the watchdog fires
    // again only once a later feed has been seen. Written by the watcher (and
    // reset by enable) under the registry mutex; a feed stores only the time.
    bool fired_ = false;
    std::int64_t fired_feed_ns_ = 0;
};

}  // namespace libvorn::safety
