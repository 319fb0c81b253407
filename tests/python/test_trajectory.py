"""Timed trajectories and their follower on the simulated robot, fed with the
true pose in simulated time."""

import math
import time

import pytest
from velkor import foundation, hal, sim
from velkor import map as vmap

import drive
import holonomic

DT = 0.01  # s
WHEELBASE, TRACK, RADIUS = 0.16, 0.18, 0.03  # m
LIMITS = drive.TrajectoryConfig(
    max_speed=0.25,
    max_acceleration=0.5,
    max_yaw_rate=1.5,
    max_yaw_acceleration=3.0,
    max_wheel_speed=0.6,
    wheel_lever=(WHEELBASE + TRACK) / 2,
)


def waypoint(x, y, heading_deg=0.0, stop=False):
    return drive.TrajectoryWaypoint(foundation.Pose(x=x, y=y, z=0.0, heading=math.radians(heading_deg)), stop)


@pytest.fixture
def robot():
    cal = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
    motors = [hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4)]
    kin = holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)
    kin.set_max_wheel_speed(30.0)
    imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)
    chassis = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)
    table = vmap.WorldMap(width=240.0, height=120.0, segments=[])
    config = sim.SimConfig(wheelbase=WHEELBASE, track_width=TRACK, wheel_radius=RADIUS)
    world = sim.MecanumSim(*motors, imu, table, config, foundation.Pose(x=0.5, y=0.5, z=0.0, heading=0.0))
    yield chassis, world
    chassis.hard_stop()
    for m in motors:
        m.off()


def test_square_through_its_corners_stays_on_the_planned_path_without_stopping(robot):
    chassis, world = robot
    square = [waypoint(0.5, 0.5, stop=True), waypoint(0.9, 0.5), waypoint(0.9, 0.9), waypoint(0.5, 0.9)]
    trajectory = drive.HolonomicTrajectory([*square, waypoint(0.5, 0.5, stop=True)], LIMITS)
    # The path through the corners is 1.70 m: 6.8 s at cruise, and 0.5 s to start and to stop.
    assert trajectory.duration() <= 7.35
    follower = drive.TrajectoryFollower()
    follower.start(trajectory)
    planned = [trajectory.sample(i * 0.005) for i in range(round(trajectory.duration() / 0.005) + 1)]
    worst, slowest = 0.0, math.inf
    corners = trajectory.waypoint_times()[1:4]
    while not follower.finished():
        chassis.set_reference(follower.update(world.true_pose, DT), follower.get_acceleration())
        chassis.update(DT)
        world.step(DT)
        here = world.true_pose
        worst = max(worst, min(math.hypot(here.x - s.x, here.y - s.y) for s in planned))
        if corners[0] <= follower.get_time() <= corners[-1]:
            v = world.true_velocity
            slowest = min(slowest, math.hypot(v.vx, v.vy))
    assert worst <= 0.01
    assert slowest > 0.05
    end = world.true_pose
    assert math.hypot(end.x - 0.5, end.y - 0.5) <= 0.01


def test_after_a_stall_the_watchdog_braked_the_commands_start_again_within_the_limits(robot):
    chassis, world = robot
    trajectory = drive.HolonomicTrajectory([waypoint(0.5, 0.5, stop=True), waypoint(1.5, 0.5, stop=True)], LIMITS)
    follower = drive.TrajectoryFollower()
    follower.start(trajectory)
    chassis.enable_watchdog(0.5)  # s of wall clock; the simulation runs on its own clock
    previous, worst, cycle = None, 0.0, 0
    while not follower.finished():
        dt = DT
        if cycle == 200:  # at cruise: the loop stalls 0.3 s, the watchdog brakes the wheels
            time.sleep(1.0)
            assert chassis.get_watchdog_expiries() == 1
            for _ in range(30):
                world.step(DT)
            dt += 0.3
            previous = (0.0, 0.0)  # what the watchdog left the wheels at
        body = follower.update(world.true_pose, dt, chassis.estimate_state())
        heading = world.true_pose.heading
        command = (
            math.cos(heading) * body.vx - math.sin(heading) * body.vy,
            math.sin(heading) * body.vx + math.cos(heading) * body.vy,
        )
        if previous is not None:
            change = math.hypot(command[0] - previous[0], command[1] - previous[1])
            worst = max(worst, change / (LIMITS.max_acceleration * DT))
        previous = command
        chassis.set_reference(body, follower.get_acceleration())
        chassis.update(DT)
        world.step(DT)
        cycle += 1
    chassis.disable_watchdog()
    assert worst <= 1.02
    assert world.true_pose.x == pytest.approx(1.5, abs=0.02)  # the clock ran to its end: a pose controller settles


def test_samples_keep_the_limits_and_reach_each_waypoint_when_it_says():
    points = [waypoint(0.3, 0.3, 0, True), waypoint(0.6, 0.4, 45), waypoint(0.6, 0.4, 90), waypoint(0.9, 0.9, -90)]
    trajectory = drive.HolonomicTrajectory(points, LIMITS)
    for i in range(round(trajectory.duration() / 0.002) + 1):
        s = trajectory.sample(i * 0.002)
        assert math.hypot(s.velocity.vx, s.velocity.vy) <= LIMITS.max_speed * (1 + 1e-4)
        assert abs(s.velocity.wz) <= LIMITS.max_yaw_rate * (1 + 1e-4)
        assert math.hypot(s.acceleration.vx, s.acceleration.vy) <= 1.05 * LIMITS.max_acceleration
        assert abs(s.acceleration.wz) <= 1.05 * LIMITS.max_yaw_acceleration
    for point, t in zip(points, trajectory.waypoint_times(), strict=True):
        s = trajectory.sample(t)
        assert math.hypot(s.x - point.pose.x, s.y - point.pose.y) < 1e-3
        assert abs(math.remainder(s.heading - point.pose.heading, 2 * math.pi)) < 1e-3
    # A turn on the spot is at rest at both ends.
    turn = trajectory.sample(trajectory.waypoint_times()[1])
    assert math.hypot(turn.velocity.vx, turn.velocity.vy) < 1e-3


def state(t, x=0.0):
    still = foundation.ChassisVelocity()
    return drive.TrajectoryState(t=t, x=x, y=0.0, heading=0.0, velocity=still, acceleration=still)


@pytest.mark.parametrize(
    "build, message",
    [
        (
            lambda: drive.HolonomicTrajectory([waypoint(0.3, 0.3)]),
            "HolonomicTrajectory: at least two waypoints are needed",
        ),
        (
            lambda: drive.HolonomicTrajectory([waypoint(0.3, 0.3), waypoint(math.nan, 0.3)]),
            "HolonomicTrajectory: waypoints must be finite",
        ),
        (
            lambda: drive.HolonomicTrajectory(
                [waypoint(0.3, 0.3), waypoint(0.6, 0.3)], drive.TrajectoryConfig(max_speed=math.inf)
            ),
            "TrajectoryConfig: max_speed must be finite and > 0",
        ),
        (
            lambda: drive.HolonomicTrajectory([waypoint(0.3, 0.3), waypoint(0.6, 0.3)]).sample(math.nan),
            "HolonomicTrajectory::sample: t must be finite",
        ),
        (
            lambda: drive.TrajectoryFollower(drive.TrajectoryFollowerConfig(max_cycle_s=0.0)),
            "TrajectoryFollowerConfig: max_cycle_s must be finite and > 0",
        ),
        (
            lambda: drive.TrajectoryFollower(drive.TrajectoryFollowerConfig(lag_allowance=-0.01)),
            "TrajectoryFollowerConfig: lag_allowance must be finite and >= 0",
        ),
        (
            lambda: drive.TrajectoryConfig(feedback_share=1.0).validate(),
            "TrajectoryConfig: feedback_share must be finite, >= 0 and < 1",
        ),
        (
            lambda: drive.HolonomicTrajectory.from_states([state(0.0), state(0.0)]),
            "HolonomicTrajectory::fromStates: times must increase strictly",
        ),
        (
            lambda: drive.HolonomicTrajectory.from_states([state(0.0), state(1.0, math.nan)]),
            "HolonomicTrajectory::fromStates: states must be finite",
        ),
    ],
    ids=[
        "one waypoint",
        "nan waypoint",
        "infinite limit",
        "nan time",
        "no cycle",
        "negative lag",
        "no room left",
        "time standing",
        "nan state",
    ],
)
def test_bad_input_is_refused_with_a_clear_error(build, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        build()
