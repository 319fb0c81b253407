#pragma once

#include <cstdint>

#include "libvorn/hal/motor/IMotor.h"

namespace libvorn::drive {

// One wheel: turns rad/s commands into the motor's integer velocity command and
// estimates the wheel's rad/s from its encoder, low-pass filtered, refusing
// jumps no real wheel can make. Never owns the motor; a null motor makes every
// operation a no-op.
class MotorAdapter {
public:
    explicit MotorAdapter(hal::motor::IMotor* motor);

    // Commands w_ref (wheel rad/s), then refreshes the estimate over dt seconds
    // unless speed mode is active.
    void setVelocity(double w_ref, double dt);
    double getVelocity() const;  // rad/s
    void brake();
    // dt: seconds since the previous update; dt <= 0 skips the update. A sample
    // that would make the estimate non-finite, or a subnormal dt, moves the
    // baseline but keeps the estimate (and logs a warning).
    void updateEncoderVelocity(double dt);
    // The next update only captures a new baseline; the estimate becomes 0.
    void resetEncoderTracking();
    hal::motor::IMotor* getMotor() const;

private:
    hal::motor::IMotor* motor_;  // not owned, may be null
    double velocity_ = 0.0;      // filtered estimate, rad/s
    std::int64_t baseline_ = 0;  // encoder ticks at the previous accepted update
    bool baseline_valid_ = false;
};

}  // namespace libvorn::drive
