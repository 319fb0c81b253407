#pragma once

#include <cmath>
#include <numbers>

namespace libvorn::foundation {

// Wraps an angle to [-pi, pi), radians: fmod(a + pi, 2 pi), plus 2 pi when
// negative, minus pi. An angle just below -pi rounds up to +pi in that sum;
// it is returned as -pi so the interval stays half-open. A non-finite angle
// gives NaN.
inline double wrapAngle(double angle_rad) {
    constexpr double kPi = std::numbers::pi;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    double r = angle_rad + kPi;
    if (!(std::fabs(r) < kTwoPi)) {  // fmod would return r itself: skip the call
        r = std::fmod(r, kTwoPi);
    }
    if (r < 0.0) {
        r += kTwoPi;
    }
    r -= kPi;
    return r >= kPi ? r - kTwoPi : r;
}

}  // namespace libvorn::foundation
