#include "libvorn/drive/pose_controller.h"

#include <cmath>
#include <stdexcept>
#include <string>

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

// Table frame to body frame for a robot at heading_rad.
foundation::ChassisVelocity toBody(const foundation::ChassisVelocity& table, double heading_rad) {
    const double c = std::cos(heading_rad);
    const double s = std::sin(heading_rad);
    return {c * table.vx + s * table.vy, -s * table.vx + c * table.vy, table.wz};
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
}

void PoseController::clearGoal() {
    has_goal_ = false;
    reset();
}

void PoseController::reset() {
    command_ = {};
    position_settled_ = false;
    heading_settled_ = false;
}

bool PoseController::atGoal() const {
    return has_goal_ && position_settled_ && heading_settled_ && command_.vx == 0.0 && command_.vy == 0.0 &&
           command_.wz == 0.0;
}

foundation::ChassisVelocity PoseController::update(const foundation::Pose& current, double dt) {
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
    const double step = dt > 0.0 ? dt : 0.0;  // seconds the profile may advance
    const double heading = current.heading;
    updateTranslation(static_cast<double>(goal_.x) - current.x, static_cast<double>(goal_.y) - current.y, step);
    updateHeading(foundation::wrapAngle(static_cast<double>(goal_.heading) - heading), step);
    // The heading moves during the coming period: rotating by its midpoint
    // keeps the table-frame path straight while turning.
    const double midpoint = heading + 0.5 * command_.wz * step;  // rad
    return toBody(command_, std::isfinite(midpoint) ? midpoint : heading);
}

void PoseController::updateTranslation(double dx, double dy, double dt) {
    const double distance = foundation::hypot(dx, dy);  // m
    if (position_settled_) {
        position_settled_ = !(distance > config_.reengage_factor * config_.position_tolerance);
    } else {
        position_settled_ = distance <= config_.position_tolerance;
    }
    double target_vx = 0.0;  // m/s, table frame
    double target_vy = 0.0;
    if (!position_settled_) {
        // distance > tolerance > 0 here, so the direction is defined.
        const double speed =
            profile::targetSpeed(distance, config_.max_speed, config_.max_acceleration, config_.position_gain, dt);
        target_vx = speed * dx / distance;
        target_vy = speed * dy / distance;
    }
    // The acceleration limit applies to the velocity vector, so turning the
    // direction of travel (a new goal, an overshoot) is limited as well.
    const double change_x = target_vx - command_.vx;
    const double change_y = target_vy - command_.vy;
    const double change = foundation::hypot(change_x, change_y);
    const double max_change = config_.max_acceleration * dt;
    if (change <= max_change) {
        command_.vx = target_vx;
        command_.vy = target_vy;
    } else {
        command_.vx += change_x * (max_change / change);
        command_.vy += change_y * (max_change / change);
    }
}

void PoseController::updateHeading(double error, double dt) {
    const double magnitude = std::fabs(error);  // rad
    if (heading_settled_) {
        heading_settled_ = !(magnitude > config_.reengage_factor * config_.heading_tolerance);
    } else {
        heading_settled_ = magnitude <= config_.heading_tolerance;
    }
    double target = 0.0;  // rad/s
    if (!heading_settled_) {
        target = std::copysign(profile::targetSpeed(magnitude, config_.max_yaw_rate, config_.max_yaw_acceleration,
                                                    config_.heading_gain, dt),
                               error);
    }
    command_.wz = profile::stepToward(command_.wz, target, config_.max_yaw_acceleration * dt);
}

}  // namespace libvorn::drive
