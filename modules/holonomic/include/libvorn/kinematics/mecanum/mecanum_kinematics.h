#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "libvorn/drive/motor_adapter.h"
#include "libvorn/foundation/types.h"
#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/kinematics/IKinematics.h"
#include "libvorn/kinematics/mecanum/mecanum_geometry.h"

namespace libvorn::kinematics::mecanum {

// Four-wheel mecanum base over its wheel motors: the math of
// mecanum_geometry.h applied through one motor adapter per wheel. Wheel order
// everywhere: front-left, front-right, back-left, back-right. Body velocities
// in m/s and rad/s, wheel velocities in rad/s. Motors are borrowed.
class MecanumKinematics : public IKinematics {
public:
    // Motors may be null only to be refused: the adapters are built first, then
    // \throw std::invalid_argument for the first null motor (front-left first),
    // then for wheelbase, track_width, wheel_radius not positive and finite
    // (metres; NaN and infinity are refused like 0).
    MecanumKinematics(hal::motor::IMotor* front_left_motor, hal::motor::IMotor* front_right_motor,
                      hal::motor::IMotor* back_left_motor, hal::motor::IMotor* back_right_motor, double wheelbase,
                      double track_width, double wheel_radius);

    ~MecanumKinematics() override = default;  // leaves the motors untouched
    std::size_t wheelCount() const override;
    // Velocity path, or open-loop percentages while speed mode is active.
    MotorCommands applyCommand(const foundation::ChassisVelocity& cmd, double dt) override;
    foundation::ChassisVelocity estimateState() const override;
    void hardStop() override;
    bool supportsLateralMotion() const override;
    void resetEncoders() override;
    double getWheelRadius() const override;
    std::vector<hal::motor::IMotor*> getMotors() const override;
    // Columns/rows indexed by motor port. A motor whose port lies outside 0..3
    // contributes nothing; when two motors share a port the later one in wheel
    // order overwrites the earlier one's entries.
    KinematicsMatrices getKinematicsMatrices() const override;
    // Largest wheel gets exactly +-power_percent; nothing is sent for a zero
    // direction; the percentages are not clamped (the motor enforces its range).
    void applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) override;

    double getMaxWheelSpeed() const;
    void setMaxWheelSpeed(double max_wheel_speed);  // rad/s; <= 0 disables desaturation

private:
    MecanumGeometry geometry_;                             // wheelbase, track width, wheel radius in metres
    double max_wheel_speed_ = 0.0;                         // rad/s
    std::array<drive::MotorAdapter, kWheelCount> wheels_;  // in wheel order
};

}  // namespace libvorn::kinematics::mecanum
