"""Follow a trajectory made by robotpy-wpimath with drive.TrajectoryFollower.

robotpy-wpimath is an optional dependency: this adapter imports nothing from
it, it reads the trajectory's states (time, pose, velocity along the path,
acceleration along the path, curvature). wpimath's pose rotation is the
direction of travel; a holonomic robot's heading is its own, given here as a
function of time (default: the heading of the first state, held).

    from wpimath import geometry, trajectory
    planned = trajectory.TrajectoryGenerator.generateTrajectory(
        geometry.Pose2d(0.3, 0.3, 0.0), [], geometry.Pose2d(1.3, 0.3, 0.0), trajectory.TrajectoryConfig(0.25, 0.5)
    )
    follower = drive.TrajectoryFollower()
    follower.start(from_wpimath(planned, heading=lambda t: 0.0))
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import Any

from velkor import foundation

import drive

HEADING_STEP_S = 1e-3  # s: the yaw rate and acceleration of `heading` by central differences


def from_wpimath(trajectory: Any, heading: Callable[[float], float] | None = None) -> drive.HolonomicTrajectory:
    """A drive.HolonomicTrajectory through the states of a wpimath Trajectory
    (typed Any: the package is optional).

    heading: the robot's heading (rad, CCW from the table's x axis) at time t
    (s); None holds the heading of the first state's pose."""
    states = trajectory.states()
    start: float = states[0].pose.rotation().radians()
    heading_at = heading if heading is not None else (lambda t: start)
    converted = []
    h = HEADING_STEP_S
    for s in states:
        t, speed, along, curvature = s.t, s.velocity, s.acceleration, s.curvature
        travel = s.pose.rotation().radians()  # direction of travel
        c, n = math.cos(travel), math.sin(travel)
        across = speed * speed * curvature  # m/s^2 toward the centre of the bend
        before, now, after = heading_at(t - h), heading_at(t), heading_at(t + h)
        converted.append(
            drive.TrajectoryState(
                t=t,
                x=s.pose.X(),
                y=s.pose.Y(),
                heading=now,
                velocity=foundation.ChassisVelocity(vx=speed * c, vy=speed * n, wz=(after - before) / (2 * h)),
                acceleration=foundation.ChassisVelocity(
                    vx=along * c - across * n, vy=along * n + across * c, wz=(after - 2 * now + before) / (h * h)
                ),
            )
        )
    return drive.HolonomicTrajectory.from_states(converted)
