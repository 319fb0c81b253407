/*
 * Moves a mecanum robot by the commands in the mock motor registers and writes encoder positions
 * and gyro rates back. In a step the mean wheel speed takes two paths: with slip and strafe loss
 * it moves the true pose, and as whole encoder ticks it feeds the robot's dead reckoning, which
 * turns by the noisy gyro. Line, wall and pose readings start from the true pose, so dead
 * reckoning can drift away from them. The noise comes from one seeded generator, so a run repeats
 * only if the calls that draw from it come in the same order.
 */
#include "velkor/sim.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/localization/map_geometry.h"

namespace velkor::sim {

using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::kCmPerM;
using libvorn::foundation::Pose;
using libvorn::foundation::wrapAngle;
using libvorn::hal::motor::kMaxSpeedPercent;
using libvorn::hal::motor::kVelocityCommandRateHz;
using libvorn::kinematics::mecanum::WheelSpeeds;
namespace mock = libvorn::hal::mock;

// Copies the pose under the lock, so a reader never gets x from one step and the heading from the
// next.
Pose SimOdometry::getPose() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pose_;
}

void SimOdometry::reset(const Pose& pose) {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_ = pose;
    // The accumulator has to move with pose_, or the next integrate() would jump back to the old
    // track.
    track_ = PlanarPose{pose.x, pose.y, pose.heading};
}

void SimOdometry::integrate(const ChassisVelocity& body_velocity, double dt) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Steps add up in double and are only then narrowed: near 2 m neighbouring floats lie about
    // 2.4e-7 m apart, so adding tiny steps to pose_ itself would lose them.
    track_ = integrateBodyMotion(track_, body_velocity, dt);
    pose_.x = static_cast<float>(track_.x);
    pose_.y = static_cast<float>(track_.y);
    pose_.heading = static_cast<float>(track_.heading);
}

MecanumSim::MecanumSim(std::array<libvorn::hal::motor::IMotor*, 4> motors, libvorn::hal::imu::IMU* imu,
                       libvorn::map::WorldMap map, const SimConfig& config, const Pose& start)
    : motors_(motors),
      imu_(imu),
      map_(std::move(map)),
      config_(config),
      geometry_{config.wheelbase, config.track_width, config.wheel_radius},
      rng_(config.seed),
      pose_{start.x, start.y, wrapAngle(start.heading)},
      odometry_(std::make_shared<SimOdometry>(start)) {
    static constexpr const char* kNames[4] = {"front_left_motor", "front_right_motor", "back_left_motor",
                                              "back_right_motor"};
    // The pointers are kept, not owned, so motors and IMU must outlive the simulation. They are
    // checked before the port reads and the setRates() call below use them.
    for (int i = 0; i < 4; ++i) {
        if (motors_[i] == nullptr) {
            throw std::invalid_argument(std::string(kNames[i]) + " cannot be null");
        }
    }
    if (imu_ == nullptr) {
        throw std::invalid_argument("imu cannot be null");
    }
    // NaN and infinity are no lengths either: they would turn every wheel speed into NaN.
    const auto positive = [](double metres) { return metres > 0.0 && std::isfinite(metres); };
    if (!positive(config_.wheelbase) || !positive(config_.track_width) || !positive(config_.wheel_radius)) {
        throw std::invalid_argument("wheelbase, track_width and wheel_radius must be positive");
    }
    for (int i = 0; i < 4; ++i) {
        // Start from whatever the registers hold, so that the adapters see no jump.
        encoder_ticks_[i] = mock::portRegisters(motors_[i]->getPort()).position;
    }
    imu_->setRates(0.0f, 0.0f, 0.0f);
}

double MecanumSim::wheelTarget(int wheel) const {
    const libvorn::hal::motor::IMotor& motor = *motors_[wheel];
    const auto regs = mock::portRegisters(motor.getPort());
    double signed_magnitude = 0.0;
    if (regs.direction == mock::kDirectionForward) {
        signed_magnitude = regs.magnitude;
    } else if (regs.direction == mock::kDirectionReverse) {
        signed_magnitude = -static_cast<double>(regs.magnitude);
    }
    // The motor applied its inversion to the register; undo it to get the wheel's sense.
    if (motor.isInverted()) {
        signed_magnitude = -signed_magnitude;
    }
    // A percent command scales max_wheel_speed: half of kMaxSpeedPercent gives 20 rad/s at the
    // default 40. A velocity command counts ticks per command period, hence the factor
    // kVelocityCommandRateHz. Other kinds give target 0, so the wheel runs down with its time
    // constant.
    switch (regs.command_kind) {
        case mock::kCommandPercent:
            return signed_magnitude / mock::kSpeedMagnitudePerPercent / kMaxSpeedPercent * config_.max_wheel_speed;
        case mock::kCommandVelocity:
            return signed_magnitude * motor.getCalibration().ticks_to_rad * kVelocityCommandRateHz;
        default:
            return 0.0;
    }
}

double MecanumSim::normal(double sigma) {
    // No noise means no draw, so switching one noise source on also shifts the numbers that the
    // others get.
    if (!(sigma > 0.0)) {
        return 0.0;
    }
    // Box-Muller on the raw engine, so a seed gives the same run everywhere.
    const double u1 = (static_cast<double>(rng_()) + 1.0) / 4294967297.0;
    // The + 1 above keeps u1 inside (0, 1): a raw 0 becomes 1 / (2^32 + 1), whose logarithm is
    // finite, and limits a sample to about 6.7 sigma. u2 may be 0.
    const double u2 = static_cast<double>(rng_()) / 4294967296.0;
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

bool MecanumSim::misread() {
    if (!(config_.sensor_misread_prob > 0.0)) {
        return false;
    }
    // The quotient lies in [0, 1), so a probability of 1 flips every reading.
    return static_cast<double>(rng_()) / 4294967296.0 < config_.sensor_misread_prob;
}

void MecanumSim::step(double dt) {
    // This form also turns away NaN, which would otherwise stay in the pose for good.
    if (!(dt > 0.0)) {
        return;
    }
    // The floor avoids a division by zero; with a time constant of 0 the wheel reaches its target
    // within the step.
    const double tau = std::max(config_.wheel_time_constant, 1e-9);
    const double response = 1.0 - std::exp(-dt / tau);
    // Mean of the first-order response over the step, as a share of the initial error.
    const double mean_share = tau / dt * response;

    WheelSpeeds ground{};    // rad/s delivered to the floor
    WheelSpeeds measured{};  // rad/s as the encoders count it over this step
    for (int i = 0; i < 4; ++i) {
        const double target = wheelTarget(i);
        const double error = wheel_speed_[i] - target;
        // From rest to 10 rad/s with dt 0.01 and tau 0.05, response is 0.181 and mean_share 0.906:
        // the wheel averages 0.94 rad/s over the step and ends it at 1.81. Travel uses the
        // average, so it does not lag or lead the speed curve.
        const double mean_speed = target + error * mean_share;
        wheel_speed_[i] = target + error * (1.0 - response);

        const double ticks_to_rad = motors_[i]->getCalibration().ticks_to_rad;
        // Rounding the running total, not the increment, carries fractions over: 0.4 ticks a step
        // gives totals 0.4, 0.8, 1.2, 1.6 and counts 0, 1, 0, 1.
        const double before = std::round(encoder_ticks_[i]);
        encoder_ticks_[i] += mean_speed * dt / ticks_to_rad;
        const double after = std::round(encoder_ticks_[i]);
        mock::setEncoderPosition(motors_[i]->getPort(), static_cast<float>(encoder_ticks_[i]));
        measured[i] = (after - before) * ticks_to_rad / dt;

        ground[i] = mean_speed * (1.0 - config_.slip_bias + normal(config_.slip_std));
    }

    // Forward kinematics of what reached the floor; the rollers deliver only
    // strafe_efficiency of the lateral motion.
    body_velocity_ = geometry_.toChassis(ground);
    body_velocity_.vy *= config_.strafe_efficiency;
    pose_ = integrateBodyMotion(pose_, body_velocity_, dt);
    time_s_ += dt;

    // Gyro: the selected axis carries the yaw rate divided by the scale the drive will apply.
    const double gyro_yaw = body_velocity_.wz + config_.gyro_bias + normal(config_.gyro_noise_std);
    const float scale = imu_->yaw_scale;
    // A scale of 0 cannot be divided by; the gyro then reads 0 and the odometry keeps its heading.
    const float raw = scale != 0.0f ? static_cast<float>(gyro_yaw / scale) : 0.0f;
    float rates[3] = {0.0f, 0.0f, 0.0f};
    rates[libvorn::hal::imu::yawRateIndex(imu_->yaw_axis)] = raw;
    imu_->setRates(rates[0], rates[1], rates[2]);

    // The robot's own dead reckoning: encoders for translation, gyro for heading.
    ChassisVelocity odometry_velocity = geometry_.toChassis(measured);
    // Multiplying the float rate back gives the odometry the same rounding as a reader of the
    // gyro.
    odometry_velocity.wz = static_cast<double>(raw) * scale;
    // Motion during a freeze is not made up later: the odometry goes on from its old pose, while
    // encoders and gyro were updated all along.
    if (!odometry_frozen_) {
        odometry_->integrate(odometry_velocity, dt);
    }
}

Pose MecanumSim::truePose() const {
    return Pose{static_cast<float>(pose_.x), static_cast<float>(pose_.y), 0.0f, static_cast<float>(pose_.heading)};
}

bool MecanumSim::isOnLine(const libvorn::map::SensorOffset& sensor) {
    // The map test takes centimetres, the pose is in metres: 0.5 m is passed as 50.
    const bool truth = libvorn::localization::isOnLine(map_, static_cast<float>(pose_.x * kCmPerM),
                                                       static_cast<float>(pose_.y * kCmPerM),
                                                       static_cast<float>(pose_.heading), sensor);
    return misread() ? !truth : truth;
}

bool MecanumSim::isAtWall(const libvorn::map::SensorOffset& sensor) {
    const bool truth = libvorn::localization::isAtWall(map_, static_cast<float>(pose_.x * kCmPerM),
                                                       static_cast<float>(pose_.y * kCmPerM),
                                                       static_cast<float>(pose_.heading), sensor);
    return misread() ? !truth : truth;
}

Pose MecanumSim::measurePose(double sigma_x, double sigma_y, double sigma_heading) {
    // An axis with sigma 0 is returned without error. The fix is only reported; neither the true
    // pose nor the odometry takes it over.
    const double mx = pose_.x + normal(sigma_x);
    const double my = pose_.y + normal(sigma_y);
    const double mh = wrapAngle(pose_.heading + normal(sigma_heading));
    return Pose{static_cast<float>(mx), static_cast<float>(my), 0.0f, static_cast<float>(mh)};
}

void MecanumSim::bump(double dx, double dy, double dheading) {
    // The odometry is not told, so it is off by the shove from here on until something resets it.
    pose_ = PlanarPose{pose_.x + dx, pose_.y + dy, wrapAngle(pose_.heading + dheading)};
}

void MecanumSim::teleport(const Pose& pose) {
    pose_ = PlanarPose{pose.x, pose.y, wrapAngle(pose.heading)};
    // Encoder totals, clock and noise generator carry on, so the registers show no jump. The motor
    // commands stay too: a wheel still commanded to turn speeds up again at the next step.
    wheel_speed_ = {};
    body_velocity_ = {};
    odometry_->reset(pose);
}

}  // namespace velkor::sim
