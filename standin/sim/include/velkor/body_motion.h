#pragma once

#include <cmath>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/types.h"

// Dead-reckoning step of a body on the table, free of any sensor or motor.

namespace velkor::sim {

// A pose on the table in double precision, so that many small steps add up
// without float rounding.
struct PlanarPose {
    double x = 0.0;        // m
    double y = 0.0;        // m
    double heading = 0.0;  // rad, counter-clockwise from the table's x axis

    bool operator==(const PlanarPose&) const = default;
};

// Moves a pose by a body-frame velocity (vx forward, vy to the left, m/s; wz
// rad/s) held for dt seconds. The body motion is turned into the table frame at
// the heading halfway through the step; the new heading is wrapped to [-pi, pi).
inline PlanarPose integrateBodyMotion(const PlanarPose& pose, const libvorn::foundation::ChassisVelocity& v,
                                      double dt) {
    const double mid = pose.heading + 0.5 * v.wz * dt;
    PlanarPose next;
    next.x = pose.x + (v.vx * std::cos(mid) - v.vy * std::sin(mid)) * dt;
    next.y = pose.y + (v.vx * std::sin(mid) + v.vy * std::cos(mid)) * dt;
    next.heading = libvorn::foundation::wrapAngle(pose.heading + v.wz * dt);
    return next;
}

}  // namespace velkor::sim
