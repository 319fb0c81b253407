/*
 * Drives a four-wheel mecanum base by converting body velocities to wheel commands and wheel
 * readings back to a body velocity. Velocity commands pass through the geometry and desaturation,
 * then go to the motor adapters, or straight to the motors as percentages in speed mode.
 * applyPowerCommand takes a separate open-loop route that ignores the wheel speed limit. The wheel
 * order of the adapter array is shared by every loop and matrix here.
 */
#include "libvorn/kinematics/mecanum/mecanum_kinematics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "libvorn/foundation/int_conversion.h"
#include "libvorn/hal/speed_mode.h"

namespace libvorn::kinematics::mecanum {
namespace {

// Keeps the divisions by the largest wheel magnitude away from zero.
constexpr double kZeroMagnitude = 1e-9;  // below this a direction or command counts as zero
constexpr double kFullPowerPercent = hal::motor::kMaxSpeedPercent;
// Matches the port dimension of KinematicsMatrices; a larger value would index past its arrays.
constexpr int kPortCount = 4;

// A usable length: NaN and infinity fail as well as zero and negatives.
bool isPositiveLength(double metres) { return metres > 0.0 && std::isfinite(metres); }

}  // namespace

// The initialiser list runs before the checks, so adapters and geometry first hold unchecked
// values. The length checks matter because the geometry divides by the wheel radius and by the
// half-sum of the other two lengths.
MecanumKinematics::MecanumKinematics(hal::motor::IMotor* front_left_motor, hal::motor::IMotor* front_right_motor,
                                     hal::motor::IMotor* back_left_motor, hal::motor::IMotor* back_right_motor,
                                     double wheelbase, double track_width, double wheel_radius)
    : geometry_{wheelbase, track_width, wheel_radius},
      wheels_{drive::MotorAdapter(front_left_motor), drive::MotorAdapter(front_right_motor),
              drive::MotorAdapter(back_left_motor), drive::MotorAdapter(back_right_motor)} {
    if (front_left_motor == nullptr) {
        throw std::invalid_argument("front_left_motor cannot be null");
    }
    if (front_right_motor == nullptr) {
        throw std::invalid_argument("front_right_motor cannot be null");
    }
    if (back_left_motor == nullptr) {
        throw std::invalid_argument("back_left_motor cannot be null");
    }
    if (back_right_motor == nullptr) {
        throw std::invalid_argument("back_right_motor cannot be null");
    }
    if (!isPositiveLength(wheelbase)) {
        throw std::invalid_argument("wheelbase must be positive");
    }
    if (!isPositiveLength(track_width)) {
        throw std::invalid_argument("trackWidth must be positive");
    }
    if (!isPositiveLength(wheel_radius)) {
        throw std::invalid_argument("wheelRadius must be positive");
    }
}

std::size_t MecanumKinematics::wheelCount() const { return kWheelCount; }

MotorCommands MecanumKinematics::applyCommand(const foundation::ChassisVelocity& cmd, double dt) {
    WheelSpeeds speeds = geometry_.toWheels(cmd);
    // With a limit of 10 rad/s, wheels at 20, 10, 10 and 0 become 10, 5, 5 and 0. The limit starts
    // at 0, so nothing is scaled until setMaxWheelSpeed is called.
    const bool saturated = desaturate(speeds, max_wheel_speed_);

    MotorCommands result;
    // Copied before the mode is chosen, so even in speed mode the result reports rad/s, not the
    // percentages sent.
    result.wheel_velocities.assign(speeds.begin(), speeds.end());
    result.aux = 0;

    if (hal::isSpeedModeActive()) {
        // Open loop: the fastest wheel always runs at full power.
        const double fastest = largestMagnitude(speeds);
        // Starts at zero, so a near-zero command actively sends 0 to each motor instead of leaving
        // the last percentage running.
        std::array<int, kWheelCount> percents{};
        if (fastest >= kZeroMagnitude) {
            for (std::size_t i = 0; i < kWheelCount; ++i) {
                // Only ratios count: speeds of 10, 5, -5 and 0 give full, half, reversed half and
                // zero power. The clamp absorbs rounding that could push the fastest wheel just
                // past full power.
                const double p = (kFullPowerPercent / fastest) * speeds[i];
                percents[i] = foundation::roundToInt32(std::clamp(p, -kFullPowerPercent, kFullPowerPercent));
            }
        }
        for (std::size_t i = 0; i < kWheelCount; ++i) {
            wheels_[i].getMotor()->setSpeed(percents[i]);
        }
        // The speed limit has no effect on the percentages, as scaling keeps the ratios, so
        // saturation is not reported.
        result.saturated = false;
        return result;
    }

    for (std::size_t i = 0; i < kWheelCount; ++i) {
        wheels_[i].setVelocity(speeds[i], dt);
    }
    result.saturated = saturated;
    return result;
}

// Uses the velocities the adapters hold; it does not advance them itself.
foundation::ChassisVelocity MecanumKinematics::estimateState() const {
    WheelSpeeds estimates{};
    for (std::size_t i = 0; i < kWheelCount; ++i) {
        estimates[i] = wheels_[i].getVelocity();
    }
    return geometry_.toChassis(estimates);
}

void MecanumKinematics::hardStop() {
    for (drive::MotorAdapter& wheel : wheels_) {
        wheel.brake();
    }
}

bool MecanumKinematics::supportsLateralMotion() const { return true; }

void MecanumKinematics::resetEncoders() {
    for (drive::MotorAdapter& wheel : wheels_) {
        wheel.resetEncoderTracking();
    }
}

double MecanumKinematics::getWheelRadius() const { return geometry_.wheel_radius_m; }

std::vector<hal::motor::IMotor*> MecanumKinematics::getMotors() const {
    std::vector<hal::motor::IMotor*> motors;
    motors.reserve(kWheelCount);
    for (const drive::MotorAdapter& wheel : wheels_) {
        motors.push_back(wheel.getMotor());
    }
    return motors;
}

// Builds per-wheel coefficients in wheel order, then files them under each motor's port. The
// coefficients restate toChassis and toWheels from the geometry, so a sign or order changed there
// must change here too.
KinematicsMatrices MecanumKinematics::getKinematicsMatrices() const {
    const double k = geometry_.k();
    const double r = geometry_.wheel_radius_m;
    // Per wheel: forward rows 0..2, then inverse row (vx, vy, wz).
    const double forward[kWheelCount][3] = {
        {r / 4.0, r / 4.0, -r / (4.0 * k)},
        {r / 4.0, -r / 4.0, r / (4.0 * k)},
        {r / 4.0, -r / 4.0, -r / (4.0 * k)},
        {r / 4.0, r / 4.0, r / (4.0 * k)},
    };
    // With r = 0.05 m and k = 0.2 m, the wz entries are 4 in size here and 0.05 / 0.8 = 0.0625 in
    // the forward table. Summed over four wheels, 4 x 0.0625 gives 1, so the two tables undo each
    // other.
    const double inverse[kWheelCount][3] = {
        {1.0 / r, 1.0 / r, -k / r},
        {1.0 / r, -1.0 / r, k / r},
        {1.0 / r, -1.0 / r, -k / r},
        {1.0 / r, 1.0 / r, k / r},
    };

    // Zero-filled, so a port without a motor keeps zero entries in both matrices.
    KinematicsMatrices matrices{};
    const std::vector<hal::motor::IMotor*> motors = getMotors();
    for (std::size_t wheel = 0; wheel < kWheelCount; ++wheel) {
        const hal::motor::IMotor* motor = motors[wheel];
        const int port = motor->getPort();
        if (port < 0 || port >= kPortCount) {
            continue;  // no column for it
        }
        for (int row = 0; row < 3; ++row) {
            matrices.forward[row][port] = static_cast<float>(forward[wheel][row]);
            matrices.inverse[port][row] = static_cast<float>(inverse[wheel][row]);
        }
        const double ticks_to_rad = motor->getCalibration().ticks_to_rad;
        // The sign carries the motor's inversion, so raw ticks multiplied by this entry already
        // follow the wheel's direction; the rows above stay unsigned by inversion.
        matrices.forward[3][port] = static_cast<float>(motor->isInverted() ? -ticks_to_rad : ticks_to_rad);
    }
    return matrices;
}

void MecanumKinematics::applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) {
    // Rim speeds suffice because the radius would cancel in the division by the largest term.
    const WheelSpeeds terms = geometry_.toRimSpeeds(direction);
    const double largest = largestMagnitude(terms);
    if (largest < kZeroMagnitude) {
        return;  // no direction: the motors keep their last command
    }
    // For vx = vy = 1 and wz = 0 the terms are 2, 0, 0, 2; at 50 percent the scale is 25 and the
    // motors get 50, 0, 0, 50. A negative percentage reverses the motion.
    const double scale = static_cast<double>(power_percent) / largest;
    for (std::size_t i = 0; i < kWheelCount; ++i) {
        wheels_[i].getMotor()->setSpeed(foundation::roundToInt32(scale * terms[i]));
    }
}

double MecanumKinematics::getMaxWheelSpeed() const { return max_wheel_speed_; }

// Stored unchecked; the next applyCommand uses it, and desaturate treats zero, negative and NaN
// limits as disabled.
void MecanumKinematics::setMaxWheelSpeed(double max_wheel_speed) { max_wheel_speed_ = max_wheel_speed; }

}  // namespace libvorn::kinematics::mecanum
