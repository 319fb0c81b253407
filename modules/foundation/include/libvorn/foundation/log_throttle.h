#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Holds back a log line that repeats: the first occurrence is logged, then at
// most one per interval, which tells how many were held back in between. Not
// thread-safe: one per thread that logs the line.

namespace libvorn::foundation::log {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration interval)
        : interval_(interval) {}

    // An occurrence at `now`: the number held back since the last one logged
    // when this one is to be logged, empty when it is held back.
    std::optional<std::uint64_t> admit(Clock::time_point now) {
        if (last_logged_ && now - *last_logged_ < interval_) {
            ++held_back_;
            return std::nullopt;
        }
        last_logged_ = now;
        const std::uint64_t held_back = held_back_;
        held_back_ = 0;
        return held_back;
    }

private:
    Clock::duration interval_;
    std::optional<Clock::time_point> last_logged_;
    std::uint64_t held_back_ = 0;
};

}  // namespace libvorn::foundation::log
