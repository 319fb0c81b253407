#pragma once

#include <algorithm>
#include <cmath>

// Pure pieces of a trapezoidal velocity profile evaluated in feedback form:
// each cycle the speed target follows from the remaining distance (cruise,
// or the braking curve, or a linear final approach), and the command moves
// toward that target by at most one acceleration step. Unit-agnostic: the
// same functions serve metres and radians.

namespace libvorn::drive::profile {

// Highest speed from which braking at `deceleration` for whole control periods
// of `dt` ends at rest within `distance`. Braking by deceleration*dt per cycle
// from speed n*deceleration*dt covers deceleration*dt^2*n*(n+1)/2, which gives
// sqrt(2*a*d + (a*dt/2)^2) - a*dt/2: never above the continuous sqrt(2*a*d),
// and one period later exactly one acceleration step lower, so following it
// never needs more than the deceleration limit.
// Evaluated as 2ad / (sqrt(2ad + h^2) + h), h = a*dt/2, which has no
// cancellation; a braking reach beyond the double range sets no limit.
inline double brakingSpeed(double distance, double deceleration, double dt) {
    const double reach = 2.0 * deceleration * std::max(distance, 0.0);  // speed^2
    if (!(reach > 0.0)) {
        return 0.0;
    }
    if (!std::isfinite(reach)) {
        return reach;
    }
    const double half_step = 0.5 * deceleration * std::max(dt, 0.0);
    return reach / (std::sqrt(reach + half_step * half_step) + half_step);
}

// Share of the acceleration limit that the braking curve plans with. The
// robot lags its command, so it runs ahead of a curve planned at the full
// limit and would need more than the limit to stop in time; the other half is
// headroom for that feedback. With half, the braking curve meets the linear
// approach (gain * distance) at speed max_acceleration / gain, where the
// linear approach itself asks for exactly the full limit.
inline constexpr double kBrakingShare = 0.5;

// Speed target for a remaining distance: the cruise limit, the braking curve
// and the linear final approach (gain * distance), whichever is lowest. The
// linear part keeps the loop gain near the goal bounded by `gain` (1/s),
// where the braking curve alone grows without bound.
inline double targetSpeed(double distance, double max_speed, double max_acceleration, double gain, double dt,
                          double braking_share = kBrakingShare) {
    return std::min(
        {max_speed, brakingSpeed(distance, braking_share * max_acceleration, dt), gain * std::max(distance, 0.0)});
}

// `current` moved toward `target` by at most `max_step` (>= 0); lands on the
// target exactly when it is within reach.
inline double stepToward(double current, double target, double max_step) {
    const double change = target - current;
    if (std::fabs(change) <= max_step) {
        return target;
    }
    return current + std::copysign(max_step, change);
}

}  // namespace libvorn::drive::profile
