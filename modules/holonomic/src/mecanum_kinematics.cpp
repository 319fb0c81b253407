#include "mecanum_kinematics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "libvorn/foundation/int_conversion.h"
#include "speed_mode.h"

namespace libvorn::kinematics::mecanum {
namespace {

constexpr std::size_t kWheelCount = 4;
constexpr double kZeroMagnitude = 1e-9;   // below this a direction or command counts as zero
constexpr double kFullPowerPercent = 100.0;
constexpr int kPortCount = 4;

using WheelValues = std::array<double, kWheelCount>;

// Mecanum mixing without the division by the radius: fl, fr, bl, br.
WheelValues mix(const foundation::ChassisVelocity& v, double k) {
    return {v.vx + v.vy - k * v.wz, v.vx - v.vy + k * v.wz, v.vx - v.vy - k * v.wz, v.vx + v.vy + k * v.wz};
}

// A usable length: NaN and infinity fail as well as zero and negatives.
bool isPositiveLength(double metres) { return metres > 0.0 && std::isfinite(metres); }

// Largest magnitude; a NaN entry is skipped.
double largestMagnitude(const WheelValues& values) {
    double largest = 0.0;
    for (double value : values) {
        largest = std::max(largest, std::fabs(value));
    }
    return largest;
}

}  // namespace

MecanumKinematics::MecanumKinematics(hal::motor::IMotor* front_left_motor, hal::motor::IMotor* front_right_motor,
                                     hal::motor::IMotor* back_left_motor, hal::motor::IMotor* back_right_motor,
                                     double wheelbase, double track_width, double wheel_radius)
    : wheelbase(wheelbase),
      track_width(track_width),
      wheel_radius(wheel_radius),
      front_left(front_left_motor),
      front_right(front_right_motor),
      back_left(back_left_motor),
      back_right(back_right_motor) {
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
    const double k = (wheelbase + track_width) / 2.0;
    const double r = wheel_radius;
    WheelValues wheels = mix(cmd, k);
    for (double& w : wheels) {
        w /= r;
    }

    bool saturated = false;
    const double largest = largestMagnitude(wheels);
    if (max_wheel_speed > 0.0 && largest > max_wheel_speed) {
        const double scale = max_wheel_speed / largest;
        for (double& w : wheels) {
            w *= scale;
        }
        saturated = true;
    }

    MotorCommands result;
    result.wheel_velocities.assign(wheels.begin(), wheels.end());
    result.aux = 0;

    if (hal::isSpeedModeActive()) {
        // Open loop: the fastest wheel always runs at full power.
        const double fastest = largestMagnitude(wheels);
        std::array<int, kWheelCount> percents{};
        if (fastest >= kZeroMagnitude) {
            for (std::size_t i = 0; i < kWheelCount; ++i) {
                const double p = (kFullPowerPercent / fastest) * wheels[i];
                percents[i] = foundation::roundToInt32(std::clamp(p, -kFullPowerPercent, kFullPowerPercent));
            }
        }
        front_left.getMotor()->setSpeed(percents[0]);
        front_right.getMotor()->setSpeed(percents[1]);
        back_left.getMotor()->setSpeed(percents[2]);
        back_right.getMotor()->setSpeed(percents[3]);
        result.saturated = false;
        return result;
    }

    front_left.setVelocity(wheels[0], dt);
    front_right.setVelocity(wheels[1], dt);
    back_left.setVelocity(wheels[2], dt);
    back_right.setVelocity(wheels[3], dt);
    result.saturated = saturated;
    return result;
}

foundation::ChassisVelocity MecanumKinematics::estimateState() const {
    const double k = (wheelbase + track_width) / 2.0;
    const double r = wheel_radius;
    const double e0 = front_left.getVelocity();
    const double e1 = front_right.getVelocity();
    const double e2 = back_left.getVelocity();
    const double e3 = back_right.getVelocity();
    foundation::ChassisVelocity state;
    state.vx = (e0 + e1 + e2 + e3) * r * 0.25;
    state.vy = (e0 - e1 - e2 + e3) * r * 0.25;
    state.wz = (-e0 + e1 - e2 + e3) * r / (4.0 * k);
    return state;
}

void MecanumKinematics::hardStop() {
    front_left.brake();
    front_right.brake();
    back_left.brake();
    back_right.brake();
}

bool MecanumKinematics::supportsLateralMotion() const { return true; }

void MecanumKinematics::resetEncoders() {
    front_left.resetEncoderTracking();
    front_right.resetEncoderTracking();
    back_left.resetEncoderTracking();
    back_right.resetEncoderTracking();
}

double MecanumKinematics::getWheelRadius() const { return wheel_radius; }

std::vector<hal::motor::IMotor*> MecanumKinematics::getMotors() const {
    return {front_left.getMotor(), front_right.getMotor(), back_left.getMotor(), back_right.getMotor()};
}

KinematicsMatrices MecanumKinematics::getKinematicsMatrices() const {
    const double k = (wheelbase + track_width) / 2.0;
    const double r = wheel_radius;
    // Per wheel: forward rows 0..2, then inverse row (vx, vy, wz).
    const double forward[kWheelCount][3] = {
        {r / 4.0, r / 4.0, -r / (4.0 * k)},
        {r / 4.0, -r / 4.0, r / (4.0 * k)},
        {r / 4.0, -r / 4.0, -r / (4.0 * k)},
        {r / 4.0, r / 4.0, r / (4.0 * k)},
    };
    const double inverse[kWheelCount][3] = {
        {1.0 / r, 1.0 / r, -k / r},
        {1.0 / r, -1.0 / r, k / r},
        {1.0 / r, -1.0 / r, -k / r},
        {1.0 / r, 1.0 / r, k / r},
    };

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
        matrices.forward[3][port] = static_cast<float>(motor->isInverted() ? -ticks_to_rad : ticks_to_rad);
    }
    return matrices;
}

void MecanumKinematics::applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) {
    const double k = (wheelbase + track_width) / 2.0;
    const WheelValues terms = mix(direction, k);
    const double largest = largestMagnitude(terms);
    if (largest < kZeroMagnitude) {
        return;  // no direction: the motors keep their last command
    }
    const double scale = static_cast<double>(power_percent) / largest;
    front_left.getMotor()->setSpeed(foundation::roundToInt32(scale * terms[0]));
    front_right.getMotor()->setSpeed(foundation::roundToInt32(scale * terms[1]));
    back_left.getMotor()->setSpeed(foundation::roundToInt32(scale * terms[2]));
    back_right.getMotor()->setSpeed(foundation::roundToInt32(scale * terms[3]));
}

double MecanumKinematics::getMaxWheelSpeed() const { return max_wheel_speed; }

void MecanumKinematics::setMaxWheelSpeed(double max_wheel_speed) { this->max_wheel_speed = max_wheel_speed; }

}  // namespace libvorn::kinematics::mecanum
