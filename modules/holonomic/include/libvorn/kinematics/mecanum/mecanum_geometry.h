#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "libvorn/foundation/types.h"

// Mecanum wheel math without hardware: body velocity to wheel velocities and
// back, and desaturation. Wheel order everywhere: front-left, front-right,
// back-left, back-right. Body velocities in m/s (vx forward, vy to the left)
// and rad/s (wz counter-clockwise): a positive wz turns the left wheels
// backwards and the right wheels forwards.

namespace libvorn::kinematics::mecanum {

inline constexpr std::size_t kWheelCount = 4;

// One value per wheel, in wheel order.
using WheelSpeeds = std::array<double, kWheelCount>;

// Largest absolute value; a NaN entry is skipped.
inline double largestMagnitude(const WheelSpeeds& wheels) {
    double largest = 0.0;
    for (double value : wheels) {
        largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

// Scales all four by max_wheel_speed / largest when the largest magnitude lies
// strictly above max_wheel_speed (same unit as the wheels); the ratios, and so
// the direction of motion, stay. A limit <= 0 disables it. True when scaled.
inline bool desaturate(WheelSpeeds& wheels, double max_wheel_speed) {
    const double largest = largestMagnitude(wheels);
    if (!(max_wheel_speed > 0.0 && largest > max_wheel_speed)) {
        return false;
    }
    const double scale = max_wheel_speed / largest;
    for (double& w : wheels) {
        w *= scale;
    }
    return true;
}

struct MecanumGeometry {
    double wheelbase_m = 0.0;    // front to rear axle
    double track_width_m = 0.0;  // left to right wheels
    double wheel_radius_m = 0.0;

    // Half-sum of the two base dimensions, metres: the lever of wz at a wheel.
    double k() const { return (wheelbase_m + track_width_m) / 2.0; }

    // Wheel rim speeds in m/s, i.e. the wheel velocities without the division
    // by the radius; only their proportions matter for open-loop power.
    WheelSpeeds toRimSpeeds(const foundation::ChassisVelocity& v) const {
        const double k_m = k();
        return {v.vx + v.vy - k_m * v.wz, v.vx - v.vy + k_m * v.wz, v.vx - v.vy - k_m * v.wz, v.vx + v.vy + k_m * v.wz};
    }

    // Inverse kinematics: wheel angular velocities in rad/s.
    WheelSpeeds toWheels(const foundation::ChassisVelocity& v) const {
        WheelSpeeds wheels = toRimSpeeds(v);
        for (double& w : wheels) {
            w /= wheel_radius_m;
        }
        return wheels;
    }

    // Forward kinematics from wheel angular velocities in rad/s; undoes
    // toWheels.
    foundation::ChassisVelocity toChassis(const WheelSpeeds& w) const {
        const double r = wheel_radius_m;
        foundation::ChassisVelocity v;
        v.vx = (w[0] + w[1] + w[2] + w[3]) * r * 0.25;
        v.vy = (w[0] - w[1] - w[2] + w[3]) * r * 0.25;
        v.wz = (-w[0] + w[1] - w[2] + w[3]) * r / (4.0 * k());
        return v;
    }
};

}  // namespace libvorn::kinematics::mecanum
