#pragma once

// Value records shared by every module. Field order and widths are binding:
// these records cross extension-module boundaries as native memory.

namespace libvorn::foundation {

struct Pose {
    float x = 0.0f;        // metres, table x axis
    float y = 0.0f;        // metres, table y axis
    float z = 0.0f;        // metres, carried through unchanged by the localization
    float heading = 0.0f;  // radians, counter-clockwise

    bool operator==(const Pose&) const = default;
};

struct ChassisVelocity {
    double vx = 0.0;  // m/s, longitudinal (forward is +)
    double vy = 0.0;  // m/s, lateral (left is +)
    double wz = 0.0;  // rad/s, yaw rate (counter-clockwise is +)

    bool operator==(const ChassisVelocity&) const = default;
};

struct PidGains {
    double kp = 0.0;
    double ki = 0.0;
    double kd = 0.0;

    bool operator==(const PidGains&) const = default;
};

struct Feedforward {
    double kS = 0.0;  // static friction, applied with the sign of the reference
    double kV = 0.0;  // per unit of reference velocity
    double kA = 0.0;  // per unit of reference acceleration

    bool operator==(const Feedforward&) const = default;
};

}  // namespace libvorn::foundation
