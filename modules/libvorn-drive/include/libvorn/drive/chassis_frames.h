#pragma once

#include <cmath>

#include "libvorn/foundation/types.h"

// A chassis velocity between the table frame (vx, vy along the table's axes)
// and the body frame (vx forward, vy to the left) of a robot at a heading
// (rad, CCW from the table's +x axis); wz is the same in both.
namespace libvorn::drive::frames {

inline bool isFinite(const foundation::ChassisVelocity& v) {
    return std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.wz);
}

inline foundation::ChassisVelocity toBody(const foundation::ChassisVelocity& table, double heading_rad) {
    const double c = std::cos(heading_rad);
    const double s = std::sin(heading_rad);
    return {c * table.vx + s * table.vy, -s * table.vx + c * table.vy, table.wz};
}

inline foundation::ChassisVelocity toTable(const foundation::ChassisVelocity& body, double heading_rad) {
    const double c = std::cos(heading_rad);
    const double s = std::sin(heading_rad);
    return {c * body.vx - s * body.vy, s * body.vx + c * body.vy, body.wz};
}

}  // namespace libvorn::drive::frames
