/*
 * Steers through a list of poses by giving the pose controller one goal at a time. The current
 * index and the controller's goal move on together, in setWaypoints and advance. An update may
 * first pass a waypoint by distance, then computes the command, then checks for arrival.
 */
#include "libvorn/drive/waypoint_follower.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "libvorn/foundation/hypot.h"

namespace libvorn::drive {
namespace {

double checkedBlendRadius(double blend_radius) {
    if (!(std::isfinite(blend_radius) && blend_radius >= 0.0)) {
        throw std::invalid_argument("WaypointFollower: blend_radius must be finite and >= 0");
    }
    return blend_radius;
}

}  // namespace

WaypointFollower::WaypointFollower(const PoseControllerConfig& config, double blend_radius)
    : controller_(config),
      blend_radius_(checkedBlendRadius(blend_radius)) {}

void WaypointFollower::setWaypoints(std::vector<foundation::Pose> waypoints) {
    // Every pose is checked before any member changes, so a throw leaves the old route, index and
    // goal in force.
    for (const foundation::Pose& waypoint : waypoints) {
        if (!(std::isfinite(waypoint.x) && std::isfinite(waypoint.y) && std::isfinite(waypoint.heading))) {
            throw std::invalid_argument("WaypointFollower::setWaypoints: waypoints must be finite");
        }
    }
    waypoints_ = std::move(waypoints);
    index_ = 0;
    just_reached_.reset();
    if (waypoints_.empty()) {
        controller_.clearGoal();
    } else {
        controller_.setGoal(waypoints_.front());
    }
}

void WaypointFollower::setBlendRadius(double blend_radius) { blend_radius_ = checkedBlendRadius(blend_radius); }

void WaypointFollower::advance() {
    // Passing index 2 of three waypoints leaves index_ at 3 and sets no new goal.
    just_reached_ = index_;
    ++index_;
    if (index_ < waypoints_.size()) {
        controller_.setGoal(waypoints_[index_]);
    }
}

foundation::ChassisVelocity WaypointFollower::update(const foundation::Pose& current, double dt) {
    just_reached_.reset();
    // Blending passes an intermediate waypoint on position alone and steers
    // to the next one in the same cycle. A non-finite pose never compares
    // within the radius.
    if (index_ + 1 < waypoints_.size() && blend_radius_ > 0.0) {
        const foundation::Pose& waypoint = waypoints_[index_];
        const double distance =
            foundation::hypot(static_cast<double>(waypoint.x) - current.x, static_cast<double>(waypoint.y) - current.y);
        // With radius 0.2, a waypoint at (1, 0) and a pose at (0.85, 0), the distance 0.15 moves
        // the goal on before the command is computed.
        if (distance <= blend_radius_) {
            advance();
        }
    }
    // An arrival found below changes the goal only for the next update.
    const foundation::ChassisVelocity command = controller_.update(current, dt);
    // At most one waypoint per update, so getJustReached() misses none.
    if (!just_reached_ && !finished() && controller_.atGoal()) {
        advance();
    }
    return command;
}

}  // namespace libvorn::drive
