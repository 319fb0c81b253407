#pragma once

#include <numbers>

#include "libvorn/foundation/types.h"

namespace libvorn::drive {

// Limits, gains and tolerances of the pose controller. Defaults suit a small
// table robot. Like every record it checks nothing on construction; the
// controller runs validate() when it is given one.
struct PoseControllerConfig {
    double max_speed = 0.3;             // m/s, translation speed along the line to the goal
    double max_acceleration = 0.6;      // m/s^2, translation, speeding up and braking alike
    double max_yaw_rate = 2.0;          // rad/s
    double max_yaw_acceleration = 4.0;  // rad/s^2, speeding up and braking alike
    // Final approach: speed <= gain x remaining error. The approach is damped
    // while gain x lag <= 1/4, lag being the time constant (s) with which the
    // robot's velocity follows its command; the defaults suit a lag of 0.05 s.
    double position_gain = 5.0;                           // 1/s, on the distance to the goal
    double heading_gain = 5.0;                            // 1/s, on the heading error
    double position_tolerance = 0.01;                     // m, the goal counts as reached within this distance
    double heading_tolerance = std::numbers::pi / 120.0;  // rad (1.5 degrees)
    // A settled axis (position or heading) moves again only once its error
    // exceeds reengage_factor x its tolerance (dimensionless, >= 1).
    double reengage_factor = 2.0;

    // \throw std::invalid_argument for the first field, in declaration order,
    // that is not finite and > 0 ("PoseControllerConfig: max_speed must be
    // finite and > 0", ...), or "PoseControllerConfig: reengage_factor must
    // be finite and >= 1".
    void validate() const;

    bool operator==(const PoseControllerConfig&) const = default;
};

// Drives the robot to a goal pose on the table. Each update takes the current
// pose estimate (table frame: x, y in metres, heading in radians CCW from the
// table's +x axis) and returns the body-frame velocity for Drive::setVelocity
// (vx forward, vy left in m/s, wz CCW in rad/s).
//
// Translation and heading are profiled independently, each as a trapezoid in
// feedback form: the speed target is the lowest of the cruise limit, the
// braking curve (so the robot can stop at the goal) and a linear final
// approach, and the command moves toward it by at most one acceleration step
// per update, braking included. Translation is one vector along the straight
// line to the goal, so a diagonal stays a diagonal; the heading error is
// wrapped, so the robot turns the short way.
//
// Once an axis is within its tolerance it brakes to exactly zero and stays
// there until its error exceeds reengage_factor x tolerance (no creep, no
// chatter at the goal). atGoal() is true when both axes have settled. A
// velocity loop with integral gains keeps pushing on its integrals after the
// command reaches zero; resetting its controllers when atGoal() turns true
// keeps them from carrying the robot past the goal.
//
// Not synchronised; belongs to the control loop's thread.
class PoseController {
public:
    // \throw std::invalid_argument from PoseControllerConfig::validate.
    explicit PoseController(const PoseControllerConfig& config = {});

    // Validates, then replaces the limits; the current command is kept, so a
    // lower speed limit is reached by braking at the acceleration limit.
    // \throw std::invalid_argument from PoseControllerConfig::validate.
    void setConfig(const PoseControllerConfig& config);
    const PoseControllerConfig& getConfig() const { return config_; }

    // New goal (z ignored). Both axes track it from the current command, so
    // a goal change while moving does not jump the velocity.
    // \throw std::invalid_argument "PoseController::setGoal: goal must be finite"
    // when x, y or heading is NaN or infinite; the previous goal is kept.
    void setGoal(const foundation::Pose& goal);
    // Forgets the goal; updates then command zero.
    void clearGoal();
    bool hasGoal() const { return has_goal_; }
    foundation::Pose getGoal() const { return goal_; }

    // One control cycle: `current` is the pose estimate (table frame), `dt`
    // the seconds since the previous update. Returns the body-frame command.
    // dt <= 0 advances nothing: the previous command is held. Without a goal,
    // or for a non-finite pose or dt, the command is zero and the profile
    // state is reset (a warning is logged for the non-finite input): the
    // result is always finite. The command is planned to be held for dt, so
    // the longer dt, the lower the speed that still stops at the goal: a dt
    // so long that any speed would overshoot (1e300) commands zero, through
    // the profile, without a reset.
    foundation::ChassisVelocity update(const foundation::Pose& current, double dt);

    // Both axes settled at the goal and the command exactly zero.
    bool atGoal() const;

    // Command to zero and both axes tracking again; the goal is kept.
    void reset();

    // The last command in the table frame: vx, vy along the table's x and y
    // axes (m/s), wz (rad/s). This is the profiled state the limits apply to.
    foundation::ChassisVelocity getTableVelocity() const { return command_; }

private:
    void updateTranslation(double dx, double dy, double dt);
    void updateHeading(double error, double dt);

    PoseControllerConfig config_;
    foundation::Pose goal_{};
    bool has_goal_ = false;
    bool position_settled_ = false;
    bool heading_settled_ = false;
    foundation::ChassisVelocity command_{};  // table frame, m/s and rad/s
};

}  // namespace libvorn::drive
