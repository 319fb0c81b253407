#pragma once

#include <cstddef>
#include <vector>

#include "libvorn/foundation/types.h"

namespace libvorn::drive {

// A pose the trajectory goes through (table frame: x, y in metres, heading in
// radians CCW from the table's +x axis). The robot comes to rest at a stop;
// it passes any other waypoint at speed. The first and last waypoints, and
// both ends of a turn on the spot (two waypoints less than 5 mm apart, taken
// as one position: the first's), are stops whatever the flag says.
struct TrajectoryWaypoint {
    foundation::Pose pose{};
    bool stop = false;

    bool operator==(const TrajectoryWaypoint&) const = default;
};

// Limits the timing keeps at every point of the trajectory.
struct TrajectoryConfig {
    double max_speed = 0.3;             // m/s, translation
    double max_acceleration = 0.6;      // m/s^2, the whole translation acceleration (along and across the path)
    double max_yaw_rate = 2.0;          // rad/s
    double max_yaw_acceleration = 4.0;  // rad/s^2
    // Wheel rim speed limit, m/s; 0: none. A mecanum wheel's rim runs at up
    // to |vx| + |vy| + wheel_lever x |wz| (body frame), so the limit also
    // slows diagonals and turns taken while driving.
    double max_wheel_speed = 0.0;
    double wheel_lever = 0.0;  // m: (wheelbase + track width) / 2
    // Share of both acceleration limits the timing leaves free, in [0, 1):
    // a follower's corrections add to the planned acceleration, and with no
    // room left a robot that lags could not catch up within the limits.
    double feedback_share = 0.05;

    // \throw std::invalid_argument "TrajectoryConfig: max_speed must be finite
    // and > 0" (likewise the other three limits), "TrajectoryConfig:
    // max_wheel_speed must be finite and >= 0" (likewise wheel_lever), or
    // "TrajectoryConfig: feedback_share must be finite, >= 0 and < 1".
    void validate() const;

    bool operator==(const TrajectoryConfig&) const = default;
};

// A point of the trajectory: where the robot should be at time t and how it
// moves there, in the table frame.
struct TrajectoryState {
    double t = 0.0;                              // s since the start
    double x = 0.0;                              // m
    double y = 0.0;                              // m
    double heading = 0.0;                        // rad, wrapped to [-pi, pi)
    foundation::ChassisVelocity velocity{};      // vx, vy m/s along the table axes; wz rad/s
    foundation::ChassisVelocity acceleration{};  // m/s^2 and rad/s^2, same axes
};

// A timed path through waypoints for a holonomic base. The position path is a
// smooth curve (cubic pieces with continuous direction through the passed
// waypoints); the heading follows its own smooth profile from waypoint to
// waypoint, independent of the direction of travel, turning the short way.
// The timing is the fastest that keeps every limit of the config at every
// point, at rest at each stop. Immutable once built.
class HolonomicTrajectory {
public:
    // \throw std::invalid_argument from TrajectoryConfig::validate,
    // "HolonomicTrajectory: at least two waypoints are needed", or
    // "HolonomicTrajectory: waypoints must be finite".
    HolonomicTrajectory(const std::vector<TrajectoryWaypoint>& waypoints, const TrajectoryConfig& config = {});

    // A trajectory timed elsewhere (another planning library, a file): the
    // states at strictly increasing times, the first taken as time 0.
    // sample(t) interpolates position and heading as cubic curves matching
    // the states' velocities, and velocity and acceleration linearly.
    // waypoints() is empty; waypointTimes() holds 0 and the duration;
    // config() holds the largest speeds and accelerations of the states (the
    // accelerations over 1 - feedback_share, so a follower keeps the default
    // room for its corrections).
    // \throw std::invalid_argument "HolonomicTrajectory::fromStates: at
    // least two states are needed", "...: states must be finite" or "...:
    // times must increase strictly".
    static HolonomicTrajectory fromStates(std::vector<TrajectoryState> states);

    double duration() const;  // s
    // The state at time t (s); before 0 the start, after duration() the end,
    // both at rest. \throw std::invalid_argument "HolonomicTrajectory::sample:
    // t must be finite".
    TrajectoryState sample(double t) const;
    // When the trajectory reaches each waypoint (s), in order; the robot is at
    // rest there for the stops.
    const std::vector<double>& waypointTimes() const { return waypoint_times_; }
    const std::vector<TrajectoryWaypoint>& waypoints() const { return waypoints_; }
    const TrajectoryConfig& config() const { return config_; }

    // One point of the dense table the timing was computed on. q is the path
    // parameter: arc length (m) on a drive, heading (rad) on a turn on the spot.
    struct Knot {
        double q = 0.0;
        double x = 0.0;
        double y = 0.0;
        double heading = 0.0;   // rad, unwrapped along the trajectory
        double dx = 0.0;        // dx/dq
        double dy = 0.0;        // dy/dq
        double ddx = 0.0;       // d2x/dq2
        double ddy = 0.0;       // d2y/dq2
        double dheading = 0.0;  // dheading/dq
        double ddheading = 0.0;
        double speed = 0.0;  // dq/dt
        double t = 0.0;      // s
        bool stop = false;
    };

private:
    HolonomicTrajectory() = default;
    void time(std::vector<Knot>& knots) const;
    TrajectoryState sampleStates(double t) const;

    std::vector<TrajectoryWaypoint> waypoints_;
    TrajectoryConfig config_;
    std::vector<Knot> knots_;
    std::vector<double> waypoint_times_;
    std::vector<TrajectoryState> states_;  // set by fromStates only
};

}  // namespace libvorn::drive
