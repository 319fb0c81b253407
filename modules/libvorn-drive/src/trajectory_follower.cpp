#include "libvorn/drive/trajectory_follower.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "libvorn/drive/chassis_frames.h"
#include "libvorn/drive/motion_profile.h"
#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/hypot.h"
#include "libvorn/foundation/log.h"

namespace libvorn::drive {
namespace {

using foundation::log::kWarn;

constexpr double kAnchorWindow_s = 0.5;  // how far past a stall the robot may have coasted, s of trajectory
constexpr double kAnchorStep_s = 0.005;  // s between the points tried
constexpr double kMoving = 1e-6;         // m/s (rad/s) below which the reference is at rest

void requireNonNegative(double value, const char* field) {
    if (!(std::isfinite(value) && value >= 0.0)) {
        throw std::invalid_argument(std::string("TrajectoryFollowerConfig: ") + field + " must be finite and >= 0");
    }
}

}  // namespace

void TrajectoryFollowerConfig::validate() const {
    requireNonNegative(position_gain, "position_gain");
    requireNonNegative(heading_gain, "heading_gain");
    if (!(std::isfinite(max_cycle_s) && max_cycle_s > 0.0)) {
        throw std::invalid_argument("TrajectoryFollowerConfig: max_cycle_s must be finite and > 0");
    }
    requireNonNegative(lag_allowance, "lag_allowance");
}

TrajectoryFollower::TrajectoryFollower(const TrajectoryFollowerConfig& config)
    : config_(config),
      regular_step_s_(config.max_cycle_s) {
    config_.validate();
}

void TrajectoryFollower::start(std::shared_ptr<const HolonomicTrajectory> trajectory) {
    trajectory_ = std::move(trajectory);
    time_ = 0.0;
    rate_ = 1.0;
    restart_pending_ = true;
    command_ = {};
    reference_ = trajectory_ ? trajectory_->sample(0.0) : TrajectoryState{};
    acceleration_ = {};
}

bool TrajectoryFollower::finished() const { return !trajectory_ || time_ >= trajectory_->duration(); }

foundation::ChassisVelocity TrajectoryFollower::update(const foundation::Pose& current, double dt) {
    return step(current, dt, nullptr);
}

foundation::ChassisVelocity TrajectoryFollower::update(const foundation::Pose& current, double dt,
                                                       const foundation::ChassisVelocity& measured) {
    if (!frames::isFinite(measured)) {
        VORN_LOG(kWarn, "TrajectoryFollower::update ignored a non-finite measured velocity ({}, {}, {})", measured.vx,
                 measured.vy, measured.wz);
        return step(current, dt, nullptr);
    }
    return step(current, dt, &measured);
}

void TrajectoryFollower::restartAt(const foundation::Pose& current, double dt,
                                   const foundation::ChassisVelocity* measured) {
    // The robot may have coasted ahead of a clock that was held: the clock
    // moves on to the nearest point of the path it could have reached, so
    // that the feedback does not pull it back.
    const double horizon = std::min(trajectory_->duration(), time_ + dt + kAnchorWindow_s);
    double nearest = std::numeric_limits<double>::infinity();
    double nearest_t = time_;
    for (double t = time_; t <= horizon; t += kAnchorStep_s) {
        const TrajectoryState s = trajectory_->sample(t);
        const double distance = foundation::hypot(s.x - current.x, s.y - current.y);
        if (distance < nearest) {
            nearest = distance;
            nearest_t = t;
        }
    }
    time_ = nearest_t;
    reference_ = trajectory_->sample(time_);
    if (measured == nullptr) {
        return;  // the commands go on from the last one
    }
    command_ = frames::toTable(*measured, current.heading);
    // The clock runs at the share of the reference's speed the robot has.
    const foundation::ChassisVelocity& v = reference_.velocity;
    const double speed2 = v.vx * v.vx + v.vy * v.vy;
    if (speed2 > kMoving * kMoving) {
        rate_ = std::clamp((command_.vx * v.vx + command_.vy * v.vy) / speed2, 0.0, 1.0);
    } else if (std::fabs(v.wz) > kMoving) {
        rate_ = std::clamp(command_.wz / v.wz, 0.0, 1.0);
    } else {
        rate_ = 1.0;
    }
}

double TrajectoryFollower::stepClockRate(const foundation::Pose& current, double step_s) {
    const TrajectoryState& here = reference_;  // the state at time_, before this step
    const foundation::ChassisVelocity& v = here.velocity;
    const foundation::ChassisVelocity& a = here.acceleration;
    const double speed = foundation::hypot(v.vx, v.vy);  // m/s
    double target = 1.0;
    if (config_.lag_allowance > 0.0 && speed > kMoving) {
        const double behind = ((here.x - current.x) * v.vx + (here.y - current.y) * v.vy) / speed;  // m
        target = std::clamp(2.0 - behind / config_.lag_allowance, 0.0, 1.0);
    }
    if (target == rate_ || step_s <= 0.0) {
        return 0.0;
    }
    // The reference's acceleration at rate r changing at r' is r' v + r^2 a:
    // r' is kept where that stays within the limits. Slowing the clock while
    // the reference speeds up (or the reverse) cancels, which leaves room.
    const TrajectoryConfig& limits = trajectory_->config();
    double lowest = -std::numeric_limits<double>::infinity();  // 1/s
    double highest = std::numeric_limits<double>::infinity();
    const double r2 = rate_ * rate_;
    if (speed > kMoving) {
        // |r' v + r^2 a| <= A: a quadratic in r'.
        const double along = (v.vx * a.vx + v.vy * a.vy) * r2;  // v . r^2 a
        const double planned2 = r2 * r2 * (a.vx * a.vx + a.vy * a.vy);
        const double room =
            along * along - speed * speed * (planned2 - limits.max_acceleration * limits.max_acceleration);
        const double half = std::sqrt(std::max(room, 0.0));
        lowest = std::max(lowest, (-along - half) / (speed * speed));
        highest = std::min(highest, (-along + half) / (speed * speed));
    }
    if (std::fabs(v.wz) > kMoving) {
        const double from = (-limits.max_yaw_acceleration - r2 * a.wz) / v.wz;
        const double to = (limits.max_yaw_acceleration - r2 * a.wz) / v.wz;
        lowest = std::max(lowest, std::min(from, to));
        highest = std::min(highest, std::max(from, to));
    }
    const double wanted = (target - rate_) / step_s;
    const double change = lowest <= highest ? std::clamp(wanted, lowest, highest) : 0.0;
    rate_ = std::clamp(rate_ + change * step_s, 0.0, 1.0);
    return change;
}

foundation::ChassisVelocity TrajectoryFollower::step(const foundation::Pose& current, double dt,
                                                     const foundation::ChassisVelocity* measured) {
    acceleration_ = {};
    if (!trajectory_) {
        return {};
    }
    if (!(std::isfinite(current.x) && std::isfinite(current.y) && std::isfinite(current.heading) &&
          std::isfinite(dt))) {
        VORN_LOG(kWarn, "TrajectoryFollower::update stopped on a non-finite input (x={}, y={}, heading={}, dt={})",
                 current.x, current.y, current.heading, dt);
        command_ = {};
        restart_pending_ = true;
        return {};
    }
    const double period = std::max(dt, 0.0);  // s
    const bool stalled = period > config_.max_cycle_s;
    if (restart_pending_ || stalled) {
        restartAt(current, period, measured);
        restart_pending_ = false;
    }
    // After a stall the command changes as much as in a regular cycle: the
    // robot answers it from now on, over one regular period.
    const double step_s = stalled ? regular_step_s_ : period;
    if (!stalled && period > 0.0) {
        regular_step_s_ = period;
    }
    const double rate_change = stepClockRate(current, step_s);
    time_ = std::min(time_ + rate_ * step_s, trajectory_->duration());
    reference_ = trajectory_->sample(time_);
    const foundation::ChassisVelocity& v = reference_.velocity;
    const foundation::ChassisVelocity& a = reference_.acceleration;
    const double heading = current.heading;
    double vx = rate_ * v.vx + config_.position_gain * (reference_.x - current.x);  // m/s, table
    double vy = rate_ * v.vy + config_.position_gain * (reference_.y - current.y);
    double wz = rate_ * v.wz + config_.heading_gain * foundation::wrapAngle(reference_.heading - heading);
    // Feedback included, the command changes no faster than the limits.
    const TrajectoryConfig& limits = trajectory_->config();
    const double change = foundation::hypot(vx - command_.vx, vy - command_.vy);
    const double most = limits.max_acceleration * step_s;
    if (change > most) {
        vx = command_.vx + (vx - command_.vx) * (most / change);
        vy = command_.vy + (vy - command_.vy) * (most / change);
    }
    wz = profile::stepToward(command_.wz, wz, limits.max_yaw_acceleration * step_s);
    command_ = {vx, vy, wz};
    // Into the body frame at the heading halfway through the coming period
    // (a regular one after a stall).
    const foundation::ChassisVelocity body = frames::toBody(command_, heading + 0.5 * wz * step_s);
    // d/dt of the body-frame velocity: the table-frame acceleration turned
    // into the body frame, plus the frame's own turning.
    const foundation::ChassisVelocity turned =
        frames::toBody({rate_ * rate_ * a.vx + rate_change * v.vx, rate_ * rate_ * a.vy + rate_change * v.vy,
                        rate_ * rate_ * a.wz + rate_change * v.wz},
                       heading);
    acceleration_ = {turned.vx + wz * body.vy, turned.vy - wz * body.vx, turned.wz};
    return body;
}

}  // namespace libvorn::drive
