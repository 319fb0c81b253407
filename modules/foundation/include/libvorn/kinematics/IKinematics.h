#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/hal/motor/IMotor.h"

namespace libvorn::kinematics {

struct MotorCommands {
    std::vector<double> wheel_velocities;  // rad/s, in getMotors() order, after desaturation
    bool saturated = false;                // wheel velocities were scaled down
    std::int32_t aux = 0;                  // always 0 here

    bool operator==(const MotorCommands&) const = default;
};

// Indexed by motor port (0..3), not by wheel position.
struct KinematicsMatrices {
    float forward[4][4] = {};  // [row][port]: rows 0..2 -> vx, vy, wz per rad/s; row 3 -> signed ticks_to_rad
    float inverse[4][3] = {};  // [port][axis]: d(wheel rad/s) / d(vx, vy, wz)
};

// Drive-train model. The order of the virtual operations is binding.
struct IKinematics {
    virtual ~IKinematics() = default;
    virtual std::size_t wheelCount() const = 0;
    virtual MotorCommands applyCommand(const foundation::ChassisVelocity& cmd, double dt) = 0;  // dt seconds
    virtual foundation::ChassisVelocity estimateState() const = 0;
    virtual void hardStop() = 0;
    virtual bool supportsLateralMotion() const = 0;
    virtual void resetEncoders() = 0;
    virtual double getWheelRadius() const = 0;  // metres
    virtual std::vector<hal::motor::IMotor*> getMotors() const = 0;
    virtual KinematicsMatrices getKinematicsMatrices() const = 0;
    virtual void applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) = 0;
};

}  // namespace libvorn::kinematics
