#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "libvorn/drive/pose_controller.h"
#include "libvorn/foundation/types.h"

namespace libvorn::drive {

// Drives a PoseController through a sequence of goal poses (table frame),
// one after the other. With a blend radius > 0 an intermediate waypoint
// counts as passed as soon as the robot is within that distance of it, and
// the controller turns to the next one without braking to zero; with 0 the
// robot settles at every waypoint. The last waypoint always ends with a
// settled stop (PoseController::atGoal), and the controller then keeps
// holding it.
//
// Not synchronised; belongs to the control loop's thread.
class WaypointFollower {
public:
    // \throw std::invalid_argument from PoseControllerConfig::validate, or
    // "WaypointFollower: blend_radius must be finite and >= 0".
    explicit WaypointFollower(const PoseControllerConfig& config = {}, double blend_radius = 0.0);

    // Starts a new course at its first waypoint; the current command is kept,
    // so replacing a course while moving does not jump the velocity. An
    // empty course is finished at once and commands zero.
    // \throw std::invalid_argument "WaypointFollower::setWaypoints: waypoints
    // must be finite" when any x, y or heading is NaN or infinite; the
    // previous course is kept.
    void setWaypoints(std::vector<foundation::Pose> waypoints);
    const std::vector<foundation::Pose>& getWaypoints() const { return waypoints_; }

    // \throw std::invalid_argument "WaypointFollower: blend_radius must be finite and >= 0".
    void setBlendRadius(double blend_radius);
    double getBlendRadius() const { return blend_radius_; }  // m

    // One control cycle, as PoseController::update: pose estimate in the
    // table frame, dt in seconds; returns the body-frame command.
    foundation::ChassisVelocity update(const foundation::Pose& current, double dt);

    // Index of the waypoint being driven to; equals the number of waypoints
    // once the course is finished (so it also counts the waypoints reached).
    std::size_t getCurrentIndex() const { return index_; }
    bool finished() const { return index_ >= waypoints_.size(); }
    // The waypoint passed or reached during the last update, if any.
    std::optional<std::size_t> getJustReached() const { return just_reached_; }

    // The controller underneath, e.g. to change its limits.
    PoseController& getController() { return controller_; }
    const PoseController& getController() const { return controller_; }

private:
    void advance();

    PoseController controller_;
    double blend_radius_;  // m
    std::vector<foundation::Pose> waypoints_;
    std::size_t index_ = 0;
    std::optional<std::size_t> just_reached_;
};

}  // namespace libvorn::drive
