/*
 * Counts control cycles and, in real time, sleeps out the rest of each period on a steady clock.
 */
#include "velkor/loop_clock.h"

#include <stdexcept>
#include <thread>

namespace velkor::sim {

namespace {
constexpr double kMaxPeriod_s = 86400.0;  // a day: keeps the deadline arithmetic in range
}  // namespace

LoopClock::LoopClock(double period_s, bool real_time)
    : period_s_(period_s),
      real_time_(real_time) {
    // The negated range makes NaN fail as well.
    if (!(period_s > 0.0 && period_s <= kMaxPeriod_s)) {
        throw std::invalid_argument("period_s must be greater than 0 and at most 86400 seconds");
    }
    next_deadline_ = Clock::now();
}

void LoopClock::wait() {
    ++cycles_;
    if (!real_time_) {
        return;
    }
    // Advancing from the old deadline, not from now, takes the cycle's own work off the sleep: 5
    // ms of a 20 ms period leave 15 ms.
    next_deadline_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_s_));
    const Clock::time_point now = Clock::now();
    if (now >= next_deadline_) {
        ++late_cycles_;
        next_deadline_ = now;  // no catch-up
        return;
    }
    std::this_thread::sleep_until(next_deadline_);
}

}  // namespace velkor::sim
