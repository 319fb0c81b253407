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
    // Share of max_acceleration (dimensionless, (0, 1]) that the braking
    // curve plans with; the rest is headroom for a robot that lags its command.
    double braking_share = 0.5;
    // Pull back onto the straight segment from where the move started, 1/s
    // on the distance off that segment. 0 aims straight at the goal from
    // wherever the robot is (the path then drifts with every disturbance).
    double cross_track_gain = 5.0;
    // Smallest command the wheels execute (m/s, rad/s): an axis outside its
    // tolerance never asks for less, so the final approach cannot stall below
    // one unit of the motors' velocity command. 0: no floor.
    double min_speed = 0.0;
    double min_yaw_rate = 0.0;
    // A cycle longer than this (s) is a stall: an update with the measured
    // velocity restarts the profile from it and steps no further than over a
    // cycle of this length.
    double max_cycle_s = 0.05;
    // A settled axis found outside its tolerance (inside the reengage band)
    // for this long (s) moves again, so the robot does not rest off the goal.
    double rest_check_s = 0.1;

    // \throw std::invalid_argument for the first field, in declaration order,
    // that is not finite and > 0 ("PoseControllerConfig: max_speed must be
    // finite and > 0", ...), or "PoseControllerConfig: reengage_factor must
    // be finite and >= 1", "PoseControllerConfig: braking_share must be in
    // (0, 1]", "PoseControllerConfig: <field> must be finite and >= 0" for
    // cross_track_gain, min_speed, min_yaw_rate and rest_check_s.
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

    // New goal (z ignored). Both axes track it from the current command, or,
    // when the next update brings a measured velocity, from that one, so a
    // goal change while moving does not jump the velocity. The straight
    // segment to track starts at `start` when given, else at the pose of the
    // next update.
    // \throw std::invalid_argument "PoseController::setGoal: goal must be finite"
    // when x, y or heading is NaN or infinite; the previous goal is kept.
    void setGoal(const foundation::Pose& goal);
    void setGoal(const foundation::Pose& goal, const foundation::Pose& start);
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
    // The same, with the robot's measured body-frame velocity (m/s, rad/s,
    // e.g. Drive::estimateState()): after a restart (a goal change, reset(),
    // restart(), a cycle longer than max_cycle_s) the profile continues from
    // it, so the acceleration limits hold across a stall and a braked robot
    // is not kicked back to its former speed.
    foundation::ChassisVelocity update(const foundation::Pose& current, double dt,
                                       const foundation::ChassisVelocity& measured);

    // Both axes settled, the last pose within both tolerances, and the command
    // exactly zero.
    bool atGoal() const;

    // Command to zero and both axes tracking again; the goal is kept. With a
    // measured velocity the next update starts from that instead of zero.
    void reset();
    // The next update restarts the profile from the measured velocity (from
    // the current command when that update brings none). Call it after the
    // drive's watchdog braked the motors.
    void restart() { restart_pending_ = true; }

    // The last command in the table frame: vx, vy along the table's x and y
    // axes (m/s), wz (rad/s). This is the profiled state the limits apply to.
    foundation::ChassisVelocity getTableVelocity() const { return command_; }

private:
    foundation::ChassisVelocity step(const foundation::Pose& current, double dt,
                                     const foundation::ChassisVelocity* measured);
    void restartFrom(const foundation::Pose& current, const foundation::ChassisVelocity& measured);
    void updateTranslation(double dx, double dy, double dt, double max_step);
    void updateHeading(double error, double dt, double max_step);
    void trackTarget(double dx, double dy, double distance, double dt, double& target_vx, double& target_vy) const;

    PoseControllerConfig config_;
    foundation::Pose goal_{};
    bool has_goal_ = false;
    bool position_settled_ = false;
    bool heading_settled_ = false;
    bool restart_pending_ = false;
    bool start_pending_ = true;              // take the next pose as the segment's start
    double start_x_ = 0.0;                   // m, table frame: where the segment to the goal starts
    double start_y_ = 0.0;                   // m
    double position_error_ = 0.0;            // m, at the last update
    double heading_error_ = 0.0;             // rad, magnitude at the last update
    double position_outside_s_ = 0.0;        // s a settled position has been outside its tolerance
    double heading_outside_s_ = 0.0;         // s, the same for the heading
    foundation::ChassisVelocity command_{};  // table frame, m/s and rad/s
};

}  // namespace libvorn::drive
