#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/kinematics/mecanum/mecanum_geometry.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "velkor/body_motion.h"

// Desktop simulation of a four-wheel mecanum robot on a table. It reads what
// the program commanded from the mock motor registers, moves the wheels and
// the chassis, and writes back what the robot's sensors would see: encoder
// registers, gyro rates, floor-line and wall contacts. Time is simulated: the
// program steps it with its own dt, so runs are reproducible.

namespace velkor::sim {

struct SimConfig {
    double wheelbase = 0.16;            // m, front to rear axle
    double track_width = 0.18;          // m, left to right wheels
    double wheel_radius = 0.03;         // m
    double wheel_time_constant = 0.05;  // s, first-order wheel response to a velocity command
    double max_wheel_speed = 40.0;      // rad/s reached at 100 % open-loop power (speed mode)
    // Ground contact. Encoders see the wheel; the chassis moves by the wheel
    // speed times (1 - slip_bias + N(0, slip_std)) and strafes with strafe_efficiency.
    double slip_std = 0.0;             // fraction, per step and wheel
    double slip_bias = 0.0;            // fraction of wheel travel lost on the ground
    double strafe_efficiency = 1.0;    // share of the lateral velocity that the rollers deliver
    double gyro_noise_std = 0.0;       // rad/s, white noise on the yaw rate
    double gyro_bias = 0.0;            // rad/s, constant yaw-rate offset
    double sensor_misread_prob = 0.0;  // probability that a line/wall reading is flipped
    std::uint32_t seed = 1;            // noise generator seed

    bool operator==(const SimConfig&) const = default;
};

// Odometry that the robot would compute itself: wheel encoders for the
// translation, the gyro for the heading. Stepped by the simulation; read from
// any thread.
class SimOdometry : public libvorn::odometry::IOdometry {
public:
    explicit SimOdometry(const libvorn::foundation::Pose& start)
        : pose_(start) {}
    libvorn::foundation::Pose getPose() override;
    void reset(const libvorn::foundation::Pose& pose);
    // Integrates one step of body motion (m/s, rad/s) over dt seconds.
    void integrate(const libvorn::foundation::ChassisVelocity& body_velocity, double dt);

private:
    std::mutex mutex_;
    libvorn::foundation::Pose pose_;
    PlanarPose track_{pose_.x, pose_.y, pose_.heading};  // double accumulator behind pose_
};

class MecanumSim {
public:
    // Motors in wheel order front-left, front-right, back-left, back-right.
    // \throw std::invalid_argument for a null motor or IMU, or non-positive geometry.
    MecanumSim(std::array<libvorn::hal::motor::IMotor*, 4> motors, libvorn::hal::imu::IMU* imu,
               libvorn::map::WorldMap map, const SimConfig& config, const libvorn::foundation::Pose& start);

    // Advances the simulation by dt seconds (ignored when dt <= 0).
    void step(double dt);

    libvorn::foundation::Pose truePose() const;
    libvorn::foundation::ChassisVelocity trueVelocity() const { return body_velocity_; }  // body frame
    std::array<double, 4> wheelSpeeds() const { return wheel_speed_; }                    // rad/s, wheel-forward
    double time() const { return time_s_; }
    const std::shared_ptr<SimOdometry>& odometry() const { return odometry_; }
    const SimConfig& config() const { return config_; }

    // Floor-line and wall sensors at an offset from the robot centre, for the true pose.
    bool isOnLine(const libvorn::map::SensorOffset& sensor);
    bool isAtWall(const libvorn::map::SensorOffset& sensor);
    // An absolute pose fix (e.g. squared up at a known place) with Gaussian error per axis (m, m, rad).
    libvorn::foundation::Pose measurePose(double sigma_x, double sigma_y, double sigma_heading);

    // Puts the robot at a pose, at rest; the odometry restarts there too.
    void teleport(const libvorn::foundation::Pose& pose);

    // Faults, for testing what a program makes of them:
    // A bump: the robot is shoved by (dx, dy) m on the table and turned by
    // dheading rad at once; the wheels and the gyro feel nothing of it.
    void bump(double dx, double dy, double dheading);
    // A frozen odometry keeps reporting its last pose while the robot moves.
    void setOdometryFrozen(bool frozen) { odometry_frozen_ = frozen; }
    bool odometryFrozen() const { return odometry_frozen_; }
    // A constant offset (rad/s) added to the gyro's yaw rate from now on.
    void setGyroBias(double bias_rad_s) { config_.gyro_bias = bias_rad_s; }

private:
    double wheelTarget(int wheel) const;  // rad/s from the motor's last command
    double normal(double sigma);
    bool misread();

    std::array<libvorn::hal::motor::IMotor*, 4> motors_;
    libvorn::hal::imu::IMU* imu_;
    libvorn::map::WorldMap map_;
    SimConfig config_;
    libvorn::kinematics::mecanum::MecanumGeometry geometry_;  // from config_
    std::mt19937 rng_;
    PlanarPose pose_;  // true pose
    libvorn::foundation::ChassisVelocity body_velocity_{};
    std::array<double, 4> wheel_speed_{};    // rad/s
    std::array<double, 4> encoder_ticks_{};  // accumulated, wheel-forward sense
    double time_s_ = 0.0;
    bool odometry_frozen_ = false;
    std::shared_ptr<SimOdometry> odometry_;
};

}  // namespace velkor::sim
