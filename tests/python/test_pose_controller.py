"""The pose controller and the waypoint follower driving the simulated robot.

The test steps the simulation itself in simulated time and feeds the true pose
back, so every run is reproducible and takes no real time.
"""

import math

import pytest
from velkor import foundation, hal, sim
from velkor import map as vmap

import drive
import holonomic

DT = 0.01  # s
WHEELBASE, TRACK, RADIUS = 0.16, 0.18, 0.03  # m
CONFIG = drive.PoseControllerConfig()
SLACK = 1e-9  # rounding allowance on limit checks


def pose(x, y, heading=0.0):
    return foundation.Pose(x=x, y=y, z=0.0, heading=heading)


def heading_error(a, b):
    return abs(math.remainder(a - b, 2 * math.pi))


def distance(a, b):
    return math.hypot(a.x - b.x, a.y - b.y)


class Robot:
    """Mecanum base on the simulated table, velocity loop passing the set-point through."""

    def __init__(self, start):
        cal = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
        self.motors = [hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4)]
        kin = holonomic.MecanumKinematics(*self.motors, WHEELBASE, TRACK, RADIUS)
        kin.set_max_wheel_speed(30.0)
        imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)
        self.chassis = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)
        table = vmap.WorldMap(width=240.0, height=120.0, segments=[])
        config = sim.SimConfig(wheelbase=WHEELBASE, track_width=TRACK, wheel_radius=RADIUS)
        self.world = sim.MecanumSim(*self.motors, imu, table, config, start)
        self.table_velocity = foundation.ChassisVelocity()

    def step(self, controller, command):
        """One cycle with a command just computed by `controller`; checks its limits on the way."""
        v = (
            controller.get_table_velocity()
            if isinstance(controller, drive.PoseController)
            else controller.get_controller().get_table_velocity()
        )
        prev = self.table_velocity
        assert math.hypot(command.vx, command.vy) <= CONFIG.max_speed + SLACK
        assert abs(command.wz) <= CONFIG.max_yaw_rate + SLACK
        assert math.hypot(v.vx - prev.vx, v.vy - prev.vy) <= CONFIG.max_acceleration * DT + SLACK
        assert abs(v.wz - prev.wz) <= CONFIG.max_yaw_acceleration * DT + SLACK
        self.table_velocity = v
        self.chassis.set_velocity(command)
        self.chassis.update(DT)
        self.world.step(DT)

    def close(self):
        self.chassis.hard_stop()
        for m in self.motors:
            m.off()


@pytest.fixture
def make_robot():
    robots = []

    def make(start):
        robots.append(Robot(start))
        return robots[-1]

    yield make
    for robot in robots:
        robot.close()


@pytest.mark.parametrize(
    "start, goal",
    [
        (pose(1.0, 0.5), pose(1.0, 0.8)),  # strafe left
        (pose(1.0, 0.5, 2.8), pose(1.0, 0.5, -2.8)),  # turn CCW through +pi
        (pose(1.0, 0.5, -2.8), pose(1.0, 0.5, 2.8)),  # turn CW through -pi
        (pose(0.6, 0.4, 0.3), pose(1.1, 0.8, 2.0)),  # diagonal with turn
        (pose(1.2, 0.6, 0.0), pose(0.7, 0.6, 0.0)),  # goal behind the robot
        (pose(1.0, 0.5, 0.0), pose(1.004, 0.503, 0.01)),  # within tolerance already
    ],
    ids=["strafe", "turn through +pi", "turn through -pi", "diagonal with turn", "behind", "tiny"],
)
def test_reaches_goal_within_limits_and_stays_at_rest(make_robot, start, goal):
    robot = make_robot(start)
    world = robot.world
    controller = drive.PoseController()
    controller.set_goal(goal)
    turned = 0.0  # rad, signed, of the true heading
    for _ in range(round(8.0 / DT)):
        before = world.true_pose.heading
        robot.step(controller, controller.update(world.true_pose, DT))
        turned += math.remainder(world.true_pose.heading - before, 2 * math.pi)
        if controller.at_goal():
            break
    assert controller.at_goal()
    assert abs(turned) <= heading_error(goal.heading, start.heading) + CONFIG.heading_tolerance

    # Settled: exactly zero commands from here on, and the robot comes to rest.
    for _ in range(round(0.5 / DT)):
        command = controller.update(world.true_pose, DT)
        assert (command.vx, command.vy, command.wz) == (0.0, 0.0, 0.0)
        robot.step(controller, command)
    rest = world.true_pose
    for _ in range(round(2.0 / DT)):
        command = controller.update(world.true_pose, DT)
        assert (command.vx, command.vy, command.wz) == (0.0, 0.0, 0.0)
        robot.step(controller, command)
    end = world.true_pose
    assert controller.at_goal()
    assert distance(end, rest) < 1e-5 and heading_error(end.heading, rest.heading) < 1e-5
    assert distance(end, goal) <= CONFIG.position_tolerance
    assert heading_error(end.heading, goal.heading) <= CONFIG.heading_tolerance


def test_blended_course_passes_waypoints_without_stopping(make_robot):
    blend = 0.05  # m
    course = [pose(0.8, 0.3), pose(0.8, 0.7, math.pi / 2), pose(0.4, 0.8, math.pi), pose(0.3, 0.4, -math.pi / 2)]
    robot = make_robot(pose(0.3, 0.3))
    world = robot.world
    follower = drive.WaypointFollower(blend_radius=blend)
    follower.set_waypoints(course)
    reached = []
    closest = [math.inf] * len(course)  # m, while each waypoint is the current one
    slowest_between = math.inf  # m/s, true speed from the first pass to the last
    for _ in range(round(15.0 / DT)):
        index = follower.get_current_index()
        here = world.true_pose
        if index < len(course):
            closest[index] = min(closest[index], distance(here, course[index]))
        robot.step(follower, follower.update(here, DT))
        if follower.get_just_reached() is not None:
            reached.append(follower.get_just_reached())
        if 0 < len(reached) < len(course) - 1:
            v = world.true_velocity
            slowest_between = min(slowest_between, math.hypot(v.vx, v.vy))
        if follower.finished():
            break
    assert follower.finished() and follower.get_current_index() == len(course)
    assert reached == [0, 1, 2, 3]
    assert all(d <= blend for d in closest[:-1])
    assert slowest_between > 0.1

    for _ in range(round(1.0 / DT)):
        robot.step(follower, follower.update(world.true_pose, DT))
    end = world.true_pose
    assert follower.get_controller().at_goal() and follower.get_just_reached() is None
    assert distance(end, course[-1]) <= CONFIG.position_tolerance
    assert heading_error(end.heading, course[-1].heading) <= CONFIG.heading_tolerance
    assert math.hypot(world.true_velocity.vx, world.true_velocity.vy) < 1e-6


def test_config_record_is_keyword_built_and_shows_every_field():
    fields = dict(
        max_speed=0.5,
        max_acceleration=1.0,
        max_yaw_rate=3.0,
        max_yaw_acceleration=6.0,
        position_gain=4.0,
        heading_gain=4.5,
        position_tolerance=0.005,
        heading_tolerance=0.02,
        reengage_factor=1.5,
    )
    config = drive.PoseControllerConfig(**fields)
    assert {name: getattr(config, name) for name in fields} == fields
    assert repr(config) == "PoseControllerConfig(" + ", ".join(f"{k}={v!r}" for k, v in fields.items()) + ")"
    config.max_speed = 0.25
    assert drive.PoseController(config).get_config().max_speed == 0.25
    default = drive.PoseControllerConfig()
    assert (default.max_speed, default.max_acceleration, default.position_tolerance) == (0.3, 0.6, 0.01)
    assert math.radians(1.0) <= default.heading_tolerance <= math.radians(2.0)


def test_bad_input():
    with pytest.raises(ValueError, match=r"^PoseControllerConfig: max_yaw_rate must be finite and > 0$"):
        drive.PoseController(drive.PoseControllerConfig(max_yaw_rate=math.nan))
    with pytest.raises(ValueError, match=r"^PoseControllerConfig: reengage_factor must be finite and >= 1$"):
        drive.WaypointFollower(drive.PoseControllerConfig(reengage_factor=0.5))
    with pytest.raises(ValueError, match=r"^WaypointFollower: blend_radius must be finite and >= 0$"):
        drive.WaypointFollower(blend_radius=-1.0)
    controller = drive.PoseController()
    with pytest.raises(ValueError, match=r"^PoseController::setGoal: goal must be finite$"):
        controller.set_goal(pose(math.inf, 0.0))
    with pytest.raises(TypeError):
        controller.update(None, DT)
    controller.set_goal(pose(1.0, 0.0))
    controller.update(pose(0.0, 0.0), DT)
    stopped = controller.update(pose(math.nan, 0.0), DT)
    assert (stopped.vx, stopped.vy, stopped.wz) == (0.0, 0.0, 0.0)
