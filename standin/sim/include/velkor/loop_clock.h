#pragma once

#include <chrono>
#include <cstdint>

// The clock of a robot program's control loop on the simulated table. Each
// wait() ends one period of the program's time.
//
// Simulated time: wait() returns at once, so a run goes as fast as the
// machine allows and repeats bit for bit. Nothing that runs on the wall
// clock sees the motion at its pace then; whatever must follow it (the
// localization) is ticked from the loop.
//
// Real time: wait() sleeps until the period's wall-clock deadline, fixed rate
// without catch-up (a late cycle shifts the schedule instead of rushing), so
// that background workers see the motion as on the robot.

namespace velkor::sim {

class LoopClock {
public:
    // \throw std::invalid_argument "period_s must be greater than 0 and at most 86400 seconds".
    LoopClock(double period_s, bool real_time);

    // Ends the current cycle (see above).
    void wait();

    double now() const { return static_cast<double>(cycles_) * period_s_; }  // s of program time
    std::uint64_t cycles() const { return cycles_; }                         // wait() calls so far
    double period() const { return period_s_; }                              // s
    bool realTime() const { return real_time_; }
    // Real-time cycles whose deadline had passed when wait() was called.
    std::uint64_t lateCycles() const { return late_cycles_; }

private:
    using Clock = std::chrono::steady_clock;

    double period_s_;
    bool real_time_;
    std::uint64_t cycles_ = 0;
    std::uint64_t late_cycles_ = 0;
    Clock::time_point next_deadline_;
};

}  // namespace velkor::sim
