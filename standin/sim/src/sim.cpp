#include "velkor/sim.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "libvorn/localization/map_geometry.h"
#include "mock_hardware.h"

namespace velkor::sim {

using libvorn::foundation::Pose;

namespace {

constexpr double kCommandRateHz = 200.0;  // velocity commands are ticks per 5 ms
constexpr double kPercentPerMagnitude = 0.25;  // setSpeed records percent x 4
constexpr double kCmPerM = 100.0;

double wrap(double a) {
    double r = std::fmod(a + std::numbers::pi, 2.0 * std::numbers::pi);
    if (r < 0.0) {
        r += 2.0 * std::numbers::pi;
    }
    return r - std::numbers::pi;
}

}  // namespace

Pose SimOdometry::getPose() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pose_;
}

void SimOdometry::reset(const Pose& pose) {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_ = pose;
    x_ = pose.x;
    y_ = pose.y;
    heading_ = pose.heading;
}

void SimOdometry::integrate(double vx, double vy, double wz, double dt) {
    std::lock_guard<std::mutex> lock(mutex_);
    const double mid = heading_ + 0.5 * wz * dt;  // midpoint heading over the step
    x_ += (vx * std::cos(mid) - vy * std::sin(mid)) * dt;
    y_ += (vx * std::sin(mid) + vy * std::cos(mid)) * dt;
    heading_ = wrap(heading_ + wz * dt);
    pose_.x = static_cast<float>(x_);
    pose_.y = static_cast<float>(y_);
    pose_.heading = static_cast<float>(heading_);
}

MecanumSim::MecanumSim(std::array<libvorn::hal::motor::IMotor*, 4> motors, libvorn::hal::imu::IMU* imu,
                       libvorn::map::WorldMap map, const SimConfig& config, const Pose& start)
    : motors_(motors),
      imu_(imu),
      map_(std::move(map)),
      config_(config),
      rng_(config.seed),
      x_(start.x),
      y_(start.y),
      heading_(wrap(start.heading)),
      odometry_(std::make_shared<SimOdometry>(start)) {
    static constexpr const char* kNames[4] = {"front_left_motor", "front_right_motor", "back_left_motor",
                                              "back_right_motor"};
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
        encoder_ticks_[i] = libvorn::hal::mock::portRegisters(motors_[i]->getPort()).position;
    }
    imu_->setRates(0.0f, 0.0f, 0.0f);
}

double MecanumSim::wheelTarget(int wheel) const {
    const libvorn::hal::motor::IMotor& motor = *motors_[wheel];
    const auto regs = libvorn::hal::mock::portRegisters(motor.getPort());
    double signed_magnitude = 0.0;
    if (regs.direction == 2) {
        signed_magnitude = regs.magnitude;
    } else if (regs.direction == 1) {
        signed_magnitude = -static_cast<double>(regs.magnitude);
    }
    // The motor applied its inversion to the register; undo it to get the wheel's sense.
    if (motor.isInverted()) {
        signed_magnitude = -signed_magnitude;
    }
    switch (regs.command_kind) {
        case libvorn::hal::mock::kCommandPercent:
            return signed_magnitude * kPercentPerMagnitude / 100.0 * config_.max_wheel_speed;
        case libvorn::hal::mock::kCommandVelocity:
            return signed_magnitude * motor.getCalibration().ticks_to_rad * kCommandRateHz;
        default:
            return 0.0;
    }
}

double MecanumSim::normal(double sigma) {
    if (!(sigma > 0.0)) {
        return 0.0;
    }
    // Box-Muller on the raw engine, so a seed gives the same run everywhere.
    const double u1 = (static_cast<double>(rng_()) + 1.0) / 4294967297.0;
    const double u2 = static_cast<double>(rng_()) / 4294967296.0;
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

bool MecanumSim::misread() {
    if (!(config_.sensor_misread_prob > 0.0)) {
        return false;
    }
    return static_cast<double>(rng_()) / 4294967296.0 < config_.sensor_misread_prob;
}

void MecanumSim::step(double dt) {
    if (!(dt > 0.0)) {
        return;
    }
    const double r = config_.wheel_radius;
    const double k = 0.5 * (config_.wheelbase + config_.track_width);
    const double tau = std::max(config_.wheel_time_constant, 1e-9);
    const double response = 1.0 - std::exp(-dt / tau);
    // Mean of the first-order response over the step, as a share of the initial error.
    const double mean_share = tau / dt * response;

    std::array<double, 4> ground{};    // rad/s delivered to the floor
    std::array<double, 4> measured{};  // rad/s as the encoders count it over this step
    for (int i = 0; i < 4; ++i) {
        const double target = wheelTarget(i);
        const double error = wheel_speed_[i] - target;
        const double mean_speed = target + error * mean_share;
        wheel_speed_[i] = target + error * (1.0 - response);

        const double ticks_to_rad = motors_[i]->getCalibration().ticks_to_rad;
        const double before = std::round(encoder_ticks_[i]);
        encoder_ticks_[i] += mean_speed * dt / ticks_to_rad;
        const double after = std::round(encoder_ticks_[i]);
        libvorn::hal::mock::setEncoderPosition(motors_[i]->getPort(), static_cast<float>(encoder_ticks_[i]));
        measured[i] = (after - before) * ticks_to_rad / dt;

        ground[i] = mean_speed * (1.0 - config_.slip_bias + normal(config_.slip_std));
    }

    // Mecanum forward kinematics (front-left, front-right, back-left, back-right).
    const double vx = (ground[0] + ground[1] + ground[2] + ground[3]) * r * 0.25;
    const double vy = (ground[0] - ground[1] - ground[2] + ground[3]) * r * 0.25 * config_.strafe_efficiency;
    const double wz = (-ground[0] + ground[1] - ground[2] + ground[3]) * r / (4.0 * k);
    body_velocity_ = {vx, vy, wz};

    const double mid = heading_ + 0.5 * wz * dt;
    x_ += (vx * std::cos(mid) - vy * std::sin(mid)) * dt;
    y_ += (vx * std::sin(mid) + vy * std::cos(mid)) * dt;
    heading_ = wrap(heading_ + wz * dt);
    time_s_ += dt;

    // Gyro: the selected axis carries the yaw rate divided by the scale the drive will apply.
    const double gyro_yaw = wz + config_.gyro_bias + normal(config_.gyro_noise_std);
    const float scale = imu_->yaw_scale;
    const float raw = scale != 0.0f ? static_cast<float>(gyro_yaw / scale) : 0.0f;
    const int axis = imu_->yaw_axis == 1 ? 0 : imu_->yaw_axis == 2 ? 1 : 2;
    float rates[3] = {0.0f, 0.0f, 0.0f};
    rates[axis] = raw;
    imu_->setRates(rates[0], rates[1], rates[2]);

    // The robot's own dead reckoning: encoders for translation, gyro for heading.
    const double odo_vx = (measured[0] + measured[1] + measured[2] + measured[3]) * r * 0.25;
    const double odo_vy = (measured[0] - measured[1] - measured[2] + measured[3]) * r * 0.25;
    odometry_->integrate(odo_vx, odo_vy, static_cast<double>(raw) * scale, dt);
}

Pose MecanumSim::truePose() const {
    return Pose{static_cast<float>(x_), static_cast<float>(y_), 0.0f, static_cast<float>(heading_)};
}

bool MecanumSim::isOnLine(const libvorn::map::SensorOffset& sensor) {
    const bool truth = libvorn::localization::isOnLine(map_, static_cast<float>(x_ * kCmPerM),
                                                       static_cast<float>(y_ * kCmPerM),
                                                       static_cast<float>(heading_), sensor);
    return misread() ? !truth : truth;
}

bool MecanumSim::isAtWall(const libvorn::map::SensorOffset& sensor) {
    const bool truth = libvorn::localization::isAtWall(map_, static_cast<float>(x_ * kCmPerM),
                                                       static_cast<float>(y_ * kCmPerM),
                                                       static_cast<float>(heading_), sensor);
    return misread() ? !truth : truth;
}

Pose MecanumSim::measurePose(double sigma_x, double sigma_y, double sigma_heading) {
    const double mx = x_ + normal(sigma_x);
    const double my = y_ + normal(sigma_y);
    const double mh = wrap(heading_ + normal(sigma_heading));
    return Pose{static_cast<float>(mx), static_cast<float>(my), 0.0f, static_cast<float>(mh)};
}

void MecanumSim::teleport(const Pose& pose) {
    x_ = pose.x;
    y_ = pose.y;
    heading_ = wrap(pose.heading);
    wheel_speed_ = {};
    body_velocity_ = {};
    odometry_->reset(pose);
}

}  // namespace velkor::sim
