#pragma once

#include <memory>

#include "libvorn/drive/trajectory.h"
#include "libvorn/foundation/types.h"

namespace libvorn::drive {

struct TrajectoryFollowerConfig {
    double position_gain = 5.0;  // 1/s: m/s of correction per m of position error
    double heading_gain = 5.0;   // 1/s: rad/s of correction per rad of heading error
    // The trajectory's clock advances by at most this much per update (s): a
    // stalled loop finds the reference where it left it, not far ahead.
    double max_cycle_s = 0.05;

    // \throw std::invalid_argument "TrajectoryFollowerConfig: position_gain
    // must be finite and >= 0" (likewise heading_gain), or
    // "TrajectoryFollowerConfig: max_cycle_s must be finite and > 0".
    void validate() const;

    bool operator==(const TrajectoryFollowerConfig&) const = default;
};

// Follows a HolonomicTrajectory: each update advances the trajectory's clock
// by dt, samples it, and commands the sampled velocity plus feedback on the
// pose error, in the body frame for Drive::setReference, together with the
// sampled acceleration (body frame) for the velocity loop's kA.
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
    // Body-frame acceleration reference of the last update (m/s^2, rad/s^2).
    foundation::ChassisVelocity getAcceleration() const { return acceleration_; }
    // The reference of the last update.
    TrajectoryState getReference() const { return reference_; }
    double getTime() const { return time_; }  // s on the trajectory's clock
    // The clock has reached the trajectory's end (the robot may still be
    // closing the last error; a PoseController holds the final pose exactly).
    bool finished() const;

private:
    TrajectoryFollowerConfig config_;
    std::shared_ptr<const HolonomicTrajectory> trajectory_;
    double time_ = 0.0;  // s
    TrajectoryState reference_{};
    foundation::ChassisVelocity acceleration_{};  // body frame
};

}  // namespace libvorn::drive
