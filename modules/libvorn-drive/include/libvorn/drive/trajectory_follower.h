#pragma once

#include <memory>

#include "libvorn/drive/trajectory.h"
#include "libvorn/foundation/types.h"

namespace libvorn::drive {

struct TrajectoryFollowerConfig {
    double position_gain = 5.0;  // 1/s: m/s of correction per m of position error
    double heading_gain = 5.0;   // 1/s: rad/s of correction per rad of heading error
    // An update whose dt exceeds this (s) follows a stall: the follower
    // restarts, and its clock steps one regular period, not the stall's length.
    double max_cycle_s = 0.05;
    // m: a robot further behind its reference along the path than this
    // slows the trajectory's clock, which waits at twice this (0: the clock
    // never waits). A robot that cannot keep up (a blocked wheel, a push)
    // then closes a short gap instead of chasing a reference running away.
    double lag_allowance = 0.01;

    // \throw std::invalid_argument "TrajectoryFollowerConfig: position_gain
    // must be finite and >= 0" (likewise heading_gain and lag_allowance), or
    // "TrajectoryFollowerConfig: max_cycle_s must be finite and > 0".
    void validate() const;

    bool operator==(const TrajectoryFollowerConfig&) const = default;
};

// Follows a HolonomicTrajectory: each update advances the trajectory's clock
// by dt, samples it, and commands the sampled velocity plus feedback on the
// pose error, in the body frame for Drive::setReference, together with the
// sampled acceleration (body frame) for the velocity loop's kA.
//
// The commands keep the trajectory's acceleration limits (config()
// max_acceleration and max_yaw_acceleration) from one update to the next,
// feedback included. The clock runs slower than real time while the robot
// lags (see lag_allowance) and after a restart, speeding up again within
// those limits. A restart happens on start(), restart() and an update whose
// dt exceeds max_cycle_s (a stalled loop): the commands continue from the
// measured velocity when the update brings one, and the clock moves on to
// the point of the path nearest the robot, which may have coasted ahead.
//
// Not synchronised; belongs to the control loop's thread.
class TrajectoryFollower {
public:
    // \throw std::invalid_argument from TrajectoryFollowerConfig::validate.
    explicit TrajectoryFollower(const TrajectoryFollowerConfig& config = {});

    // Starts following at the trajectory's time 0 (null: stop following).
    void start(std::shared_ptr<const HolonomicTrajectory> trajectory);
    std::shared_ptr<const HolonomicTrajectory> getTrajectory() const { return trajectory_; }

    // One control cycle: `current` is the pose estimate (table frame), dt the
    // seconds since the previous update (<= 0 holds the clock). Returns the
    // body-frame velocity (m/s, rad/s); zero without a trajectory or for a
    // non-finite pose or dt (which also leaves the clock where it was).
    foundation::ChassisVelocity update(const foundation::Pose& current, double dt);
    // The same, with the robot's measured body-frame velocity (m/s, rad/s,
    // e.g. Drive::estimateState), which a restart starts from; without it a
    // restart continues from the last command.
    foundation::ChassisVelocity update(const foundation::Pose& current, double dt,
                                       const foundation::ChassisVelocity& measured);
    // The next update restarts (after a watchdog expiry braked the robot,
    // say): from its measured velocity, at the point of the path nearest it.
    void restart() { restart_pending_ = true; }
    // Body-frame acceleration reference of the last update (m/s^2, rad/s^2).
    foundation::ChassisVelocity getAcceleration() const { return acceleration_; }
    // The reference of the last update.
    TrajectoryState getReference() const { return reference_; }
    double getTime() const { return time_; }  // s on the trajectory's clock
    // Trajectory seconds per second, in [0, 1]: below 1 while the clock waits
    // for a lagging robot or speeds up after a restart.
    double getClockRate() const { return rate_; }
    // The clock has reached the trajectory's end (the robot may still be
    // closing the last error; a PoseController holds the final pose exactly).
    bool finished() const;

private:
    foundation::ChassisVelocity step(const foundation::Pose& current, double dt,
                                     const foundation::ChassisVelocity* measured);
    void restartAt(const foundation::Pose& current, double dt, const foundation::ChassisVelocity* measured);
    // Clock rate for this step (within the acceleration limits); sets rate_
    // and returns its change per second.
    double stepClockRate(const foundation::Pose& current, double step_s);

    TrajectoryFollowerConfig config_;
    std::shared_ptr<const HolonomicTrajectory> trajectory_;
    double time_ = 0.0;      // s
    double rate_ = 1.0;      // trajectory s per s
    double regular_step_s_;  // the last dt that was no stall (max_cycle_s before any), s
    bool restart_pending_ = false;
    TrajectoryState reference_{};
    foundation::ChassisVelocity command_{};       // table frame, m/s and rad/s, of the last update
    foundation::ChassisVelocity acceleration_{};  // body frame
};

}  // namespace libvorn::drive
