#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Motor.h"
#include "libvorn/foundation/types.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/kinematics/IKinematics.h"
#include "velocity_controller.h"

namespace libvorn::drive {

// Control settings of one body axis. The defaults pass the set-point through.
struct AxisVelocityControlConfig {
    foundation::PidGains pid{};
    foundation::Feedforward ff{0.0, 1.0, 0.0};  // kS, kV, kA
};

struct ChassisVelocityControlConfig {
    AxisVelocityControlConfig vx{};  // m/s
    AxisVelocityControlConfig vy{};  // m/s
    AxisVelocityControlConfig wz{};  // rad/s
};

// Chassis velocity loop: one controller per body axis, yaw measured by the
// IMU, everything wheel-specific delegated to the kinematics model.
class Drive {
public:
    // \throw std::invalid_argument "Kinematics pointer cannot be null".
    // imu is not owned and must outlive the drive.
    Drive(std::shared_ptr<kinematics::IKinematics> kinematics, const ChassisVelocityControlConfig& vel_config,
          hal::imu::IMU* imu);

    void setVelocity(const foundation::ChassisVelocity& v_body);
    // One control cycle; dt in seconds since the previous one.
    kinematics::MotorCommands update(double dt);
    // The model's estimate with wz replaced by the last measured yaw rate.
    foundation::ChassisVelocity estimateState() const;
    std::size_t wheelCount() const;
    void softStop();  // set-point to zero; controllers and motors untouched
    void hardStop();  // set-point to zero, controllers reset, motors braked
    // Rebuilds every controller, so all controller state is cleared.
    void setVelocityControlConfig(const ChassisVelocityControlConfig& config);
    const ChassisVelocityControlConfig& getVelocityControlConfig() const;
    void resetVelocityControllers();
    double getWheelRadius() const;  // metres
    void applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent);
    bool supportsLateralMotion() const;
    // The model's motors as platform motors; an entry is null for a motor that
    // is not a platform Motor.
    std::vector<hal::motor::Motor*> getMotors() const;

private:
    std::shared_ptr<kinematics::IKinematics> kinematics;
    foundation::ChassisVelocity target{};
    ChassisVelocityControlConfig configuration;
    hal::imu::IMU* imu;  // not owned
    VelocityController vx_controller;
    VelocityController vy_controller;
    VelocityController wz_controller;
    float last_yaw_rate = 0.0f;  // rad/s
};

}  // namespace libvorn::drive
