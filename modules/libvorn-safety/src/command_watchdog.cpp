#include "libvorn/safety/command_watchdog.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <pthread.h>

#include "libvorn/foundation/contained.h"
#include "libvorn/foundation/log.h"

namespace libvorn::safety {
namespace {

using foundation::log::kError;
using foundation::log::kWarn;

constexpr double kNanosecondsPerSecond = 1e9;
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr double kMillisecondsPerSecond = 1e3;
// Timeouts from here on are held as the longest representable one (~292 years).
constexpr double kLongestTimeout_s =
    static_cast<double>(std::numeric_limits<std::int64_t>::max()) / kNanosecondsPerSecond;

struct Registry {
    std::mutex mutex;
    std::vector<CommandWatchdog*> watchdogs;  // the enabled ones
};

// Published once the first watchdog is enabled; until then a poll costs one load.
std::atomic<Registry*> g_registry{nullptr};

// fork() copies a mutex as it is: were the watcher checking at that moment,
// the child's watcher (restarted by the shutdown guard) would wait for the
// registry forever and never handle a signal. The fork waits for the check.
extern "C" void lockRegistryForFork() { g_registry.load()->mutex.lock(); }
extern "C" void unlockRegistryAfterFork() { g_registry.load()->mutex.unlock(); }

// Built on first use and never destroyed: the watcher polls until the guard's
// exit handler stops it, after static destructors may already have run.
Registry& registry() {
    static Registry* const instance = [] {
        auto* created = new Registry();
        g_registry.store(created);
        pthread_atfork(lockRegistryForFork, unlockRegistryAfterFork, unlockRegistryAfterFork);
        return created;
    }();
    return *instance;
}

std::int64_t toNanoseconds(double timeout_s) {
    if (timeout_s >= kLongestTimeout_s) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Rounded up, so that no timeout is cut short by the conversion.
    return static_cast<std::int64_t>(std::ceil(timeout_s * kNanosecondsPerSecond));
}

}  // namespace

void CommandWatchdog::checkTimeout(double timeout_s) {
    if (!std::isfinite(timeout_s) || !(timeout_s >= kMinWatchdogTimeout_s)) {
        throw std::invalid_argument(
            fmt::format("Watchdog timeout must be a finite number of seconds >= {:g}", kMinWatchdogTimeout_s));
    }
}

CommandWatchdog::~CommandWatchdog() { disable(); }

void CommandWatchdog::enable(double timeout_s, std::vector<hal::motor::IMotor*> motors) {
    checkTimeout(timeout_s);
    if (std::find(motors.begin(), motors.end(), nullptr) != motors.end()) {
        throw std::invalid_argument("Watchdog motors cannot be null");
    }
    Registry& reg = registry();
    {
        const std::lock_guard lock(reg.mutex);
        if (!armed_.load(std::memory_order_relaxed)) {
            reg.watchdogs.push_back(this);  // the only step that can fail, taken first
        }
        timeout_s_ = timeout_s;
        timeout_ns_ = toNanoseconds(timeout_s);
        motors_.swap(motors);
        fired_ = false;
        last_feed_ns_.store(watchdogClockNs(), std::memory_order_relaxed);
        armed_.store(true, std::memory_order_relaxed);
    }
    // `motors` now holds the previous set, dropped outside the lock.
}

void CommandWatchdog::disable() {
    Registry* reg = g_registry.load();
    if (reg == nullptr || !armed_.load(std::memory_order_relaxed)) {
        return;  // never registered
    }
    std::vector<hal::motor::IMotor*> released;
    {
        const std::lock_guard lock(reg->mutex);
        reg->watchdogs.erase(std::remove(reg->watchdogs.begin(), reg->watchdogs.end(), this), reg->watchdogs.end());
        armed_.store(false, std::memory_order_relaxed);
        released.swap(motors_);
    }
}

std::optional<double> CommandWatchdog::timeout() const {
    if (!armed_.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    return timeout_s_;
}

std::uint64_t CommandWatchdog::expiries() const { return expiries_.load(std::memory_order_acquire); }

void CommandWatchdog::check(std::int64_t now_ns) {
    const std::int64_t last_feed_ns = last_feed_ns_.load(std::memory_order_relaxed);
    if (fired_ && last_feed_ns == fired_feed_ns_) {
        return;  // still the stall already handled
    }
    // A feed newer than now_ns (the loop woke meanwhile) gives a negative span.
    const std::int64_t elapsed_ns = now_ns - last_feed_ns;
    if (elapsed_ns <= timeout_ns_) {
        return;
    }
    fired_ = true;
    fired_feed_ns_ = last_feed_ns;
    expire(elapsed_ns);
}

void CommandWatchdog::expire(std::int64_t elapsed_ns) {
    std::size_t failed = 0;
    std::string first_failure;
    for (hal::motor::IMotor* motor : motors_) {
        // Every motor gets its brake, whatever another one did.
        foundation::runContained([motor] { motor->brake(); },
                                 [&](const std::exception_ptr& error) {
                                     if (failed++ == 0) {
                                         const char* text = foundation::describe(error);
                                         first_failure = text != nullptr ? text : "unknown exception";
                                     }
                                 });
    }
    // Counted once the motors are braked: a reader who sees the count also
    // sees the registers.
    expiries_.fetch_add(1, std::memory_order_release);
    VORN_LOG(kWarn, "Drive watchdog: no update for {} ms (timeout {:.6g} ms) \u2014 motors braked",
             elapsed_ns / kNanosecondsPerMillisecond, timeout_s_ * kMillisecondsPerSecond);
    if (failed != 0) {
        VORN_LOG(kError, "Drive watchdog: {} of {} motors failed to brake: {}", failed, motors_.size(), first_failure);
    }
}

void pollWatchdogs(std::int64_t now_ns) {
    Registry* reg = g_registry.load();
    if (reg == nullptr) {
        return;
    }
    const std::lock_guard lock(reg->mutex);
    for (CommandWatchdog* watchdog : reg->watchdogs) {
        // Only a log line can fail in a check, and the watcher must keep
        // running: such a failure has nowhere left to be reported.
        foundation::runContained([&] { watchdog->check(now_ns); }, [](const std::exception_ptr&) {});
    }
}

}  // namespace libvorn::safety
