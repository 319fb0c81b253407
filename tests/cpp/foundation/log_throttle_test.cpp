#include "libvorn/foundation/log_throttle.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

using libvorn::foundation::log::LogThrottle;
using namespace std::chrono_literals;

TEST(LogThrottle, LogsTheFirstThenAtMostOnePerIntervalWithTheCountHeldBack) {
    LogThrottle throttle(1s);
    const LogThrottle::Clock::time_point t0{};
    EXPECT_EQ(throttle.admit(t0), std::optional<std::uint64_t>(0));
    for (int ms = 1; ms < 1000; ++ms) {  // a failure every millisecond
        ASSERT_EQ(throttle.admit(t0 + std::chrono::milliseconds(ms)), std::nullopt) << ms;
    }
    EXPECT_EQ(throttle.admit(t0 + 1s), std::optional<std::uint64_t>(999));
    EXPECT_EQ(throttle.admit(t0 + 1s + 1ms), std::nullopt);
    // After a quiet spell the next one is logged at once, with nothing held back but that one.
    EXPECT_EQ(throttle.admit(t0 + 5s), std::optional<std::uint64_t>(1));
    EXPECT_EQ(throttle.admit(t0 + 7s), std::optional<std::uint64_t>(0));
}

}  // namespace
