#include "libvorn/drive/pose_controller.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "libvorn/drive/chassis_frames.h"
#include "libvorn/drive/motion_profile.h"
#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/hypot.h"
#include "libvorn/foundation/log.h"

namespace libvorn::drive {
namespace {

using foundation::log::kWarn;

void requirePositive(double value, const char* field) {
    if (!(std::isfinite(value) && value > 0.0)) {
        throw std::invalid_argument(std::string("PoseControllerConfig: ") + field + " must be finite and > 0");
    }
}

bool isFinitePose(const foundation::Pose& pose) {
    return std::isfinite(pose.x) && std::isfinite(pose.y) && std::isfinite(pose.heading);
}

void requireNonNegative(double value, const char* field) {
    if (!(std::isfinite(value) && value >= 0.0)) {
        throw std::invalid_argument(std::string("PoseControllerConfig: ") + field + " must be finite and >= 0");
    }
}

}  // namespace

void PoseControllerConfig::validate() const {
    requirePositive(max_speed, "max_speed");
    requirePositive(max_acceleration, "max_acceleration");
    requirePositive(max_yaw_rate, "max_yaw_rate");
    requirePositive(max_yaw_acceleration, "max_yaw_acceleration");
    requirePositive(position_gain, "position_gain");
    requirePositive(heading_gain, "heading_gain");
    requirePositive(position_tolerance, "position_tolerance");
    requirePositive(heading_tolerance, "heading_tolerance");
    if (!(std::isfinite(reengage_factor) && reengage_factor >= 1.0)) {
        throw std::invalid_argument("PoseControllerConfig: reengage_factor must be finite and >= 1");
    }
    if (!(braking_share > 0.0 && braking_share <= 1.0)) {
        throw std::invalid_argument("PoseControllerConfig: braking_share must be in (0, 1]");
    }
    requireNonNegative(cross_track_gain, "cross_track_gain");
    requireNonNegative(min_speed, "min_speed");
    requireNonNegative(min_yaw_rate, "min_yaw_rate");
    requirePositive(max_cycle_s, "max_cycle_s");
    requireNonNegative(rest_check_s, "rest_check_s");
}

PoseController::PoseController(const PoseControllerConfig& config)
    : config_(config) {
    config_.validate();
}

void PoseController::setConfig(const PoseControllerConfig& config) {
    config.validate();
    config_ = config;
}

void PoseController::setGoal(const foundation::Pose& goal) {
    if (!isFinitePose(goal)) {
        throw std::invalid_argument("PoseController::setGoal: goal must be finite");
    }
    goal_ = goal;
    has_goal_ = true;
    position_settled_ = false;
    heading_settled_ = false;
    restart_pending_ = true;
    start_pending_ = true;
}

void PoseController::setGoal(const foundation::Pose& goal, const foundation::Pose& start) {
    if (!isFinitePose(start)) {
        throw std::invalid_argument("PoseController::setGoal: start must be finite");
    }
    setGoal(goal);
    start_x_ = start.x;
    start_y_ = start.y;
    start_pending_ = false;
}

void PoseController::clearGoal() {
    has_goal_ = false;
    reset();
}

void PoseController::reset() {
    command_ = {};
    position_settled_ = false;
    heading_settled_ = false;
    restart_pending_ = true;
}

bool PoseController::atGoal() const {
    return has_goal_ && position_settled_ && heading_settled_ && position_error_ <= config_.position_tolerance &&
           heading_error_ <= config_.heading_tolerance && command_.vx == 0.0 && command_.vy == 0.0 &&
           command_.wz == 0.0;
}

foundation::ChassisVelocity PoseController::update(const foundation::Pose& current, double dt) {
    return step(current, dt, nullptr);
}

foundation::ChassisVelocity PoseController::update(const foundation::Pose& current, double dt,
                                                   const foundation::ChassisVelocity& measured) {
    if (!frames::isFinite(measured)) {
        VORN_LOG(kWarn, "PoseController::update ignored a non-finite measured velocity ({}, {}, {})", measured.vx,
                 measured.vy, measured.wz);
        return step(current, dt, nullptr);
    }
    return step(current, dt, &measured);
}

void PoseController::restartFrom(const foundation::Pose& current, const foundation::ChassisVelocity& measured) {
    // A robot above the limits (handed over from a follower whose feedback
    // adds to its speed) slows down within the acceleration limits from
    // there, not at once.
    command_ = frames::toTable(measured, current.heading);
}

foundation::ChassisVelocity PoseController::step(const foundation::Pose& current, double dt,
                                                 const foundation::ChassisVelocity* measured) {
    if (!isFinitePose(current) || !std::isfinite(dt)) {
        // A glitch in the estimate must not become a wild or NaN command.
        VORN_LOG(kWarn, "PoseController::update stopped on a non-finite input (x={}, y={}, heading={}, dt={})",
                 current.x, current.y, current.heading, dt);
        reset();
        return {};
    }
    if (!has_goal_) {
        reset();
        return {};
    }
    if (start_pending_) {
        start_x_ = current.x;
        start_y_ = current.y;
        start_pending_ = false;
    }
    const double period = dt > 0.0 ? dt : 0.0;  // seconds the profile may advance
    if ((restart_pending_ || period > config_.max_cycle_s) && measured != nullptr) {
        restartFrom(current, *measured);
    }
    restart_pending_ = restart_pending_ && period == 0.0;
    // With a measurement, a stalled cycle plans its stop for its own length
    // but steps no further than a regular one: the robot answers the new
    // command from now on. Without one, the robot's state is unknown and the
    // profile steps over the whole cycle, as it always has.
    const double step_s = measured != nullptr ? std::min(period, config_.max_cycle_s) : period;
    const double heading = current.heading;
    updateTranslation(static_cast<double>(goal_.x) - current.x, static_cast<double>(goal_.y) - current.y, period,
                      config_.max_acceleration * step_s);
    updateHeading(foundation::wrapAngle(static_cast<double>(goal_.heading) - heading), period,
                  config_.max_yaw_acceleration * step_s);
    // The heading moves during the coming period: rotating by its midpoint
    // keeps the table-frame path straight while turning.
    const double midpoint = heading + 0.5 * command_.wz * period;  // rad
    return frames::toBody(command_, std::isfinite(midpoint) ? midpoint : heading);
}

namespace {

// Settled-state update of one axis: within tolerance it settles; a settled
// axis moves again beyond the reengage band, or after resting outside the
// tolerance for longer than rest_check_s (outside_s accumulates that time).
bool stillSettled(bool settled, double error, double tolerance, const PoseControllerConfig& config, double step_s,
                  double& outside_s) {
    if (!settled) {
        outside_s = 0.0;
        return error <= tolerance;
    }
    if (error <= tolerance) {
        outside_s = 0.0;
        return true;
    }
    outside_s += step_s;
    if (error > config.reengage_factor * tolerance || outside_s > config.rest_check_s) {
        outside_s = 0.0;
        return false;
    }
    return true;
}

}  // namespace

void PoseController::trackTarget(double dx, double dy, double distance, double dt, double& target_vx,
                                 double& target_vy) const {
    const double segment_x = static_cast<double>(goal_.x) - start_x_;  // m
    const double segment_y = static_cast<double>(goal_.y) - start_y_;
    const double length = foundation::hypot(segment_x, segment_y);
    if (config_.cross_track_gain > 0.0 && length > config_.position_tolerance) {
        // Along the segment by the profile, across it back toward the line.
        const double ux = segment_x / length;
        const double uy = segment_y / length;
        const double along = dx * ux + dy * uy;   // m still to go along the segment
        const double across = dy * ux - dx * uy;  // m from the robot to the line, left of travel positive
        const double cross_speed = std::clamp(config_.cross_track_gain * across, -config_.max_speed, config_.max_speed);
        const double along_limit = std::sqrt(config_.max_speed * config_.max_speed - cross_speed * cross_speed);
        const double along_speed =
            std::copysign(profile::targetSpeed(std::fabs(along), along_limit, config_.max_acceleration,
                                               config_.position_gain, dt, config_.braking_share),
                          along);
        target_vx = along_speed * ux - cross_speed * uy;
        target_vy = along_speed * uy + cross_speed * ux;
    } else {
        const double speed = profile::targetSpeed(distance, config_.max_speed, config_.max_acceleration,
                                                  config_.position_gain, dt, config_.braking_share);
        target_vx = speed * dx / distance;
        target_vy = speed * dy / distance;
    }
    if (foundation::hypot(target_vx, target_vy) < config_.min_speed) {
        // Below what the wheels execute the robot would stop short for good.
        target_vx = config_.min_speed * dx / distance;
        target_vy = config_.min_speed * dy / distance;
    }
}

void PoseController::updateTranslation(double dx, double dy, double dt, double max_step) {
    const double distance = foundation::hypot(dx, dy);  // m
    position_error_ = distance;
    position_settled_ = stillSettled(position_settled_, distance, config_.position_tolerance, config_,
                                     std::min(dt, config_.max_cycle_s), position_outside_s_);
    double target_vx = 0.0;  // m/s, table frame
    double target_vy = 0.0;
    if (!position_settled_) {
        // distance > tolerance > 0 here, so the direction is defined.
        trackTarget(dx, dy, distance, dt, target_vx, target_vy);
    }
    // The acceleration limit applies to the velocity vector, so turning the
    // direction of travel (a new goal, an overshoot) is limited as well.
    const double change_x = target_vx - command_.vx;
    const double change_y = target_vy - command_.vy;
    const double change = foundation::hypot(change_x, change_y);
    if (change <= max_step) {
        command_.vx = target_vx;
        command_.vy = target_vy;
    } else {
        command_.vx += change_x * (max_step / change);
        command_.vy += change_y * (max_step / change);
    }
}

void PoseController::updateHeading(double error, double dt, double max_step) {
    const double magnitude = std::fabs(error);  // rad
    heading_error_ = magnitude;
    heading_settled_ = stillSettled(heading_settled_, magnitude, config_.heading_tolerance, config_,
                                    std::min(dt, config_.max_cycle_s), heading_outside_s_);
    double target = 0.0;  // rad/s
    if (!heading_settled_) {
        const double speed = profile::targetSpeed(magnitude, config_.max_yaw_rate, config_.max_yaw_acceleration,
                                                  config_.heading_gain, dt, config_.braking_share);
        target = std::copysign(std::max(speed, config_.min_yaw_rate), error);
    }
    command_.wz = profile::stepToward(command_.wz, target, max_step);
}

}  // namespace libvorn::drive
