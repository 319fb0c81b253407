#include "libvorn/drive/trajectory_follower.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/log.h"

namespace libvorn::drive {
namespace {

using foundation::log::kWarn;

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
}

TrajectoryFollower::TrajectoryFollower(const TrajectoryFollowerConfig& config)
    : config_(config) {
    config_.validate();
}

void TrajectoryFollower::start(std::shared_ptr<const HolonomicTrajectory> trajectory) {
    trajectory_ = std::move(trajectory);
    time_ = 0.0;
    reference_ = trajectory_ ? trajectory_->sample(0.0) : TrajectoryState{};
    acceleration_ = {};
}

bool TrajectoryFollower::finished() const { return !trajectory_ || time_ >= trajectory_->duration(); }

foundation::ChassisVelocity TrajectoryFollower::update(const foundation::Pose& current, double dt) {
    acceleration_ = {};
    if (!trajectory_) {
        return {};
    }
    if (!(std::isfinite(current.x) && std::isfinite(current.y) && std::isfinite(current.heading) &&
          std::isfinite(dt))) {
        VORN_LOG(kWarn, "TrajectoryFollower::update stopped on a non-finite input (x={}, y={}, heading={}, dt={})",
                 current.x, current.y, current.heading, dt);
        return {};
    }
    time_ = std::min(time_ + std::clamp(dt, 0.0, config_.max_cycle_s), trajectory_->duration());
    reference_ = trajectory_->sample(time_);
    const double heading = current.heading;
    const double vx = reference_.velocity.vx + config_.position_gain * (reference_.x - current.x);  // m/s, table
    const double vy = reference_.velocity.vy + config_.position_gain * (reference_.y - current.y);
    const double wz =
        reference_.velocity.wz + config_.heading_gain * foundation::wrapAngle(reference_.heading - heading);
    // Into the body frame at the heading halfway through the coming period.
    const double midpoint = heading + 0.5 * wz * std::max(dt, 0.0);
    const double c = std::cos(midpoint);
    const double s = std::sin(midpoint);
    const foundation::ChassisVelocity body{c * vx + s * vy, -s * vx + c * vy, wz};
    // d/dt of the body-frame velocity: the table-frame acceleration turned
    // into the body frame, plus the frame's own turning.
    const double cr = std::cos(heading);
    const double sr = std::sin(heading);
    const double ax = reference_.acceleration.vx;
    const double ay = reference_.acceleration.vy;
    acceleration_ = {cr * ax + sr * ay + wz * body.vy, -sr * ax + cr * ay - wz * body.vx, reference_.acceleration.wz};
    return body;
}

}  // namespace libvorn::drive
