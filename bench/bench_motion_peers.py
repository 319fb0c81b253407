"""Motion on the simulated table against robotpy-wpimath's holonomic controller.

Same robot as the main job (examples/robot_program.py: geometry, wheel lag,
velocity loop, default noise unless a move says otherwise), same limits
(0.25 m/s, 0.5 m/s^2, 1.5 rad/s, 3 rad/s^2), every contender fed with the true
pose, 100 Hz, simulated time. Contenders:
  pose       drive.PoseController to each goal
  traj       drive.HolonomicTrajectory + TrajectoryFollower (acceleration fed to
             Drive.set_reference), a PoseController holding the end pose
  wpimath    wpimath HolonomicDriveController on a TrajectoryGenerator
             trajectory (P gains 5/s, heading profiled), a peer only: skipped
             with a note when the package is missing

Per move: time until at rest within 3 mm and 0.5 deg (held 0.2 s); the largest
command acceleration over 50 ms windows against the limit; the largest
distance from the planned path (the straight segment for point-to-point moves,
the planned curve for the square); the resting error.

The peer is not a dependency of the project. Install it in a separate venv
and run this script there, with the built modules on the path:
    python3.12 -m venv build/peers-venv
    build/peers-venv/bin/pip install robotpy-wpimath numpy pytest
    PYTHONPATH=build/py312/python build/peers-venv/bin/python bench/bench_motion_peers.py
"""

from __future__ import annotations

import math
import pathlib
import sys
import time
from dataclasses import dataclass

from velkor import foundation

import drive

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import robot_program as rp  # noqa: E402

try:
    from wpimath import controller as wc
    from wpimath import geometry as wg
    from wpimath import trajectory as wt
except ModuleNotFoundError:
    wc = None

DT = rp.DT
LIMITS = {"max_speed": 0.25, "max_acceleration": 0.5, "max_yaw_rate": 1.5, "max_yaw_acceleration": 3.0}
POSITION_TOLERANCE_M = 0.003
HEADING_TOLERANCE_RAD = math.radians(0.5)
REST_SPEED = 0.002  # m/s (and rad/s x 0.1 m) below which the robot counts as at rest
HOLD_S = 0.2
WINDOW = 5  # cycles over which command accelerations are measured
TIMEOUT_S = 30.0
STALL_S = 0.3


def pose(x, y, heading_deg):
    return foundation.Pose(x=x, y=y, z=0.0, heading=math.radians(heading_deg))


def pose_config(**overrides) -> drive.PoseControllerConfig:
    return drive.PoseControllerConfig(
        **LIMITS,
        position_tolerance=POSITION_TOLERANCE_M,
        heading_tolerance=HEADING_TOLERANCE_RAD,
        **overrides,
    )


def trajectory_config() -> drive.TrajectoryConfig:
    return drive.TrajectoryConfig(
        **LIMITS,
        max_wheel_speed=rp.TRAJECTORY_WHEEL_SPEED_M_S,
        wheel_lever=(rp.WHEELBASE_M + rp.TRACK_WIDTH_M) / 2,
    )


def to_body(vx, vy, wz, heading):
    c, s = math.cos(heading), math.sin(heading)
    return foundation.ChassisVelocity(vx=c * vx + s * vy, vy=-s * vx + c * vy, wz=wz)


def settle(controller, chassis, truth, dt, start_from=None):
    """One update of a pose controller; as the main job does, the velocity
    loop's integrals are cleared as the goal is reached (they would push on).
    `start_from`: the velocity a new goal's profile starts from (the measured
    one if None)."""
    was_at_goal = controller.at_goal()
    body = controller.update(truth, dt, chassis.estimate_state() if start_from is None else start_from)
    if controller.at_goal() and not was_at_goal:
        chassis.reset_velocity_controllers()
    return body


class PoseDriver:
    """PoseController to each goal in turn (stops at each)."""

    name = "pose"

    def __init__(self, goals, stops=None):
        self.goals = list(goals)
        self.controller = drive.PoseController(pose_config(min_speed=rp.MIN_SPEED_M_S, min_yaw_rate=rp.MIN_YAW_RATE))
        self.index = 0
        self.controller.set_goal(self.goals[0])

    def command(self, chassis, truth, dt):
        body = settle(self.controller, chassis, truth, dt)
        if self.controller.at_goal() and self.index + 1 < len(self.goals):
            self.index += 1
            self.controller.set_goal(self.goals[self.index])
        return body, None

    def change_goal(self, goal):
        self.goals[self.index] = goal
        self.controller.set_goal(goal)


class TrajectoryDriver:
    """One timed trajectory through the goals, at rest at `stops` (indices);
    a PoseController holds the last pose."""

    name = "traj"

    def __init__(self, goals, stops=()):
        self.goals, self.stops = list(goals), set(stops or ())
        self.follower = drive.TrajectoryFollower()
        self.holder = drive.PoseController(pose_config(min_speed=rp.MIN_SPEED_M_S, min_yaw_rate=rp.MIN_YAW_RATE))
        self.trajectory = None
        self.last = self.handover = None

    def begin(self, start):
        points = [drive.TrajectoryWaypoint(start, True)]
        points += [drive.TrajectoryWaypoint(g, i in self.stops) for i, g in enumerate(self.goals)]
        self.trajectory = drive.HolonomicTrajectory(points, trajectory_config())
        self.follower.start(self.trajectory)

    def command(self, chassis, truth, dt):
        if self.trajectory is None:
            self.begin(truth)
        if not self.follower.finished():
            # A stall restarts the follower from the measured velocity.
            body = self.follower.update(truth, dt, chassis.estimate_state())
            self.last = body
            if self.follower.finished():
                self.holder.set_goal(self.goals[-1])
                self.handover = body
            return body, self.follower.get_acceleration()
        # The pose controller starts from the follower's last command.
        start_from, self.handover = self.handover, None
        return settle(self.holder, chassis, truth, dt, start_from), None

    def change_goal(self, goal):
        # A trajectory starts at rest: the pose controller takes over from the
        # follower's last command instead.
        self.goals[-1] = goal
        self.follower.start(None)
        self.holder.set_goal(goal)
        self.handover = self.last

    def planned(self):
        steps = int(self.trajectory.duration() / 0.005) + 1
        return [(s.x, s.y) for s in (self.trajectory.sample(i * 0.005) for i in range(steps + 1))]


class WpimathDriver:
    """HolonomicDriveController on one generated trajectory per stop-to-stop
    piece (a turn on the spot: the controller on the goal pose at rest)."""

    name = "wpimath"

    def __init__(self, goals, stops=None):
        self.goals = list(goals)
        self.stops = set(range(len(goals))) if stops is None else set(stops) | {len(goals) - 1}
        # A turn on the spot is a piece of its own: wpimath plans no path of length zero.
        for i in range(len(goals) - 1):
            if math.hypot(goals[i + 1].x - goals[i].x, goals[i + 1].y - goals[i].y) < 1e-6:
                self.stops |= {i, i + 1}
        rotation = wc.ProfiledPIDControllerRadians(
            5.0,
            0.0,
            0.0,
            wt.TrapezoidProfileRadians.Constraints(LIMITS["max_yaw_rate"], LIMITS["max_yaw_acceleration"]),
        )
        self.controller = wc.HolonomicDriveController(
            wc.PIDController(5.0, 0.0, 0.0), wc.PIDController(5.0, 0.0, 0.0), rotation
        )
        self.pieces = []  # (trajectory or None, goal index at its end)
        self.piece = -1
        self.t = 0.0

    def begin(self, start):
        position, piece = start, []
        for i, goal in enumerate(self.goals):
            piece.append(goal)
            if i in self.stops:
                self.pieces.append((self.generate(position, piece), i))
                position, piece = goal, []
        self.piece, self.t = 0, 0.0

    def generate(self, start, goals):
        end = goals[-1]
        if len(goals) == 1 and math.hypot(end.x - start.x, end.y - start.y) < 1e-6:
            return None
        config = wt.TrajectoryConfig(LIMITS["max_speed"], LIMITS["max_acceleration"])
        points = [start, *goals]
        first = math.atan2(points[1].y - start.y, points[1].x - start.x)
        final = math.atan2(end.y - points[-2].y, end.x - points[-2].x)
        interior = [wg.Translation2d(g.x, g.y) for g in goals[:-1]]
        return wt.TrajectoryGenerator.generateTrajectory(
            wg.Pose2d(start.x, start.y, wg.Rotation2d(first)),
            interior,
            wg.Pose2d(end.x, end.y, wg.Rotation2d(final)),
            config,
        )

    def command(self, chassis, truth, dt):
        if self.piece < 0:
            self.begin(truth)
        trajectory, goal_index = self.pieces[self.piece]
        goal = self.goals[goal_index]
        current = wg.Pose2d(truth.x, truth.y, wg.Rotation2d(truth.heading))
        heading = wg.Rotation2d(goal.heading)
        self.t += dt
        if trajectory is None:
            speeds = self.controller.calculate(current, wg.Pose2d(goal.x, goal.y, heading), 0.0, heading)
            finished = True
        else:
            speeds = self.controller.calculate(current, trajectory.sample(self.t), heading)
            finished = self.t >= trajectory.totalTime()
        position, turn = pose_error(truth, goal)
        at_rest = is_at_rest(chassis) and position <= POSITION_TOLERANCE_M and turn <= HEADING_TOLERANCE_RAD
        if finished and at_rest and self.piece + 1 < len(self.pieces):
            self.piece, self.t = self.piece + 1, 0.0
        return foundation.ChassisVelocity(vx=speeds.vx, vy=speeds.vy, wz=speeds.omega), None

    def change_goal(self, goal):
        # Planned again from where the robot is, as wpimath's trajectories start at rest.
        self.goals[-1] = goal
        self.pieces, self.piece = [], -1

    def planned(self):
        trajectory = self.pieces[0][0]
        steps = int(trajectory.totalTime() / 0.005) + 1
        return [(p.X(), p.Y()) for p in (trajectory.sample(i * 0.005).pose for i in range(steps + 1))]


def pose_error(a, b):
    return math.hypot(a.x - b.x, a.y - b.y), abs(math.remainder(a.heading - b.heading, 2 * math.pi))


def is_at_rest(chassis):
    v = chassis.estimate_state()
    return math.hypot(v.vx, v.vy) < REST_SPEED and abs(v.wz) * 0.1 < REST_SPEED


@dataclass
class Result:
    seconds: float | None  # until at rest within tolerance at the last goal; None: not within TIMEOUT_S
    accel_ratio: float  # largest command acceleration / max_acceleration
    deviation_cm: float  # largest distance from the planned path
    rest_cm: float
    rest_deg: float


def segment_distance(p, a, b):
    length2 = (b.x - a.x) ** 2 + (b.y - a.y) ** 2
    u = 0.0 if length2 == 0 else max(0.0, min(1.0, ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / length2))
    return math.hypot(p.x - a.x - u * (b.x - a.x), p.y - a.y - u * (b.y - a.y))


def accel_ratio(commands):
    """Windows that span a stall (None: nothing commanded) are left out."""
    worst = 0.0
    for i in range(WINDOW, len(commands)):
        if any(c is None for c in commands[i - WINDOW : i + 1]):
            continue
        (ax, ay), (bx, by) = commands[i - WINDOW], commands[i]
        worst = max(worst, math.hypot(bx - ax, by - ay) / (WINDOW * DT))
    return worst / LIMITS["max_acceleration"]


def run(driver, start, goals, *, noise=True, seed=1, disturb=None, on_path=None, sim_config=None):
    """Drives to the last of `goals` with `driver`. `disturb(cycle, chassis,
    world, driver)` may act on the run and returns the dt the driver sees
    (None: DT); `on_path(driver)` gives the planned path as points (None: the
    straight segment from start to the last goal)."""
    chassis, world, _ = rp.build_robot(noise, seed)
    world.teleport(start)
    commands, deviation, held, path = [], 0.0, 0, None
    finish = goals[-1]
    for cycle in range(int(TIMEOUT_S / DT)):
        truth = world.true_pose
        seen_dt = disturb(cycle, chassis, world, driver) if disturb else None
        if seen_dt is False:  # stalled: nothing commanded, the world moves on
            commands.append(None)
            world.step(DT)
            continue
        body, accel = driver.command(chassis, truth, DT if seen_dt is None else seen_dt)
        if accel is None:
            chassis.set_reference(body, foundation.ChassisVelocity())
        else:
            chassis.set_reference(body, accel)
        c, s = math.cos(truth.heading), math.sin(truth.heading)
        commands.append((c * body.vx - s * body.vy, s * body.vx + c * body.vy))
        chassis.update(DT)
        if disturb is not None and getattr(disturb, "after_update", None):
            disturb.after_update(chassis)
        world.step(DT)
        truth = world.true_pose
        if on_path is not None and path is None:
            path = on_path(driver)
        if path is None:
            deviation = max(deviation, segment_distance(truth, start, finish))
        else:
            deviation = max(deviation, min(math.hypot(truth.x - x, truth.y - y) for x, y in path))
        finish = driver.goals[-1]  # a goal changed mid-move moves it
        position, heading = pose_error(truth, finish)
        done = position <= POSITION_TOLERANCE_M and heading <= HEADING_TOLERANCE_RAD and is_at_rest(chassis)
        held = held + 1 if done else 0
        if held * DT >= HOLD_S:
            return Result(
                (cycle + 1) * DT - HOLD_S, accel_ratio(commands), 100 * deviation, 100 * position, math.degrees(heading)
            )
    position, heading = pose_error(world.true_pose, driver.goals[-1])
    return Result(None, accel_ratio(commands), 100 * deviation, 100 * position, math.degrees(heading))


class BlockedFrontLeft:
    """The front-left wheel held still: its motor commanded zero after every update."""

    def __call__(self, cycle, chassis, world, driver):
        return None

    def after_update(self, chassis):
        chassis.get_motors()[0].set_velocity(0)


class Stall:
    """The loop stops for STALL_S at `at_s`. The drive's watchdog (on the wall
    clock) is given the time to brake the motors once the simulated stall has
    lasted its timeout; the first cycle after sees the whole gap as its dt."""

    def __init__(self, at_s):
        self.first, self.cycles = round(at_s / DT), round(STALL_S / DT)
        self.brake_after = round(rp.WATCHDOG_TIMEOUT_S / DT)

    def __call__(self, cycle, chassis, world, driver):
        if cycle == 0:
            chassis.enable_watchdog(rp.WATCHDOG_TIMEOUT_S)
        stalled = cycle - self.first
        if 0 <= stalled < self.cycles:
            if stalled == self.brake_after:
                time.sleep(3 * rp.WATCHDOG_TIMEOUT_S)
                assert chassis.get_watchdog_expiries() == 1
            return False
        return DT + STALL_S if stalled == self.cycles else None


class GoalChange:
    def __init__(self, at_s, goal):
        self.cycle, self.goal = round(at_s / DT), goal

    def __call__(self, cycle, chassis, world, driver):
        if cycle == self.cycle:
            driver.change_goal(self.goal)
        return None


def moves():
    """(name, start, goals, stops, options) of each move."""
    square = [pose(0.9, 0.5, 0), pose(0.9, 0.9, 0), pose(0.5, 0.9, 0), pose(0.5, 0.5, 0)]
    return [
        ("1 m straight", pose(0.3, 0.3, 0), [pose(1.3, 0.3, 0)], None, {}),
        ("0.5 m strafe, 12 % strafe loss", pose(0.5, 0.3, 0), [pose(0.5, 0.8, 0)], None, {}),
        ("diagonal, quarter turn, noise", pose(0.3, 0.3, 0), [pose(0.9, 0.8, 90)], None, {}),
        ("blocked front-left wheel", pose(0.3, 0.3, 0), [pose(1.3, 0.3, 0)], None, {"disturb": BlockedFrontLeft()}),
        ("0.3 s stall mid-move", pose(0.3, 0.3, 0), [pose(1.3, 0.3, 0)], None, {"disturb": Stall(2.0)}),
        (
            "goal changed mid-move",
            pose(0.3, 0.3, 0),
            [pose(1.3, 0.3, 0)],
            None,
            {"disturb": GoalChange(1.5, pose(1.0, 0.7, 45))},
        ),
        ("0.4 m square, corners passed", pose(0.5, 0.5, 0), square, (), {"path": True}),
    ]


def course():
    start = rp.START
    goals = [w.pose for w in rp.COURSE]
    stops = [i for i, w in enumerate(rp.COURSE) if w.resync]
    return start, goals, stops


def row(label, result):
    seconds = "   -- " if result.seconds is None else f"{result.seconds:6.2f}"
    return (
        f"  {label:8s} {seconds} s  accel {result.accel_ratio:5.2f}x  off path {result.deviation_cm:5.2f} cm  "
        f"rest {result.rest_cm:4.2f} cm {result.rest_deg:4.2f} deg"
    )


def drivers():
    out = [PoseDriver, TrajectoryDriver]
    if wc is not None:
        out.append(WpimathDriver)
    return out


def main():
    print(__doc__.splitlines()[0])
    if wc is None:
        print("  robotpy-wpimath is not installed here: the peer is skipped")
    for name, start, goals, stops, options in moves():
        print(name)
        for kind in drivers():
            if kind is PoseDriver and options.get("path"):
                continue  # a PoseController stops at each corner
            driver = kind(list(goals), stops)
            on_path = (lambda d: d.planned()) if options.get("path") else None
            result = run(driver, start, goals, disturb=options.get("disturb"), on_path=on_path)
            print(row(kind.name, result))
    start, goals, stops = course()
    print("main course (true pose, seed 1): pose stops at every waypoint; traj and wpimath at the resync sites")
    for kind in drivers():
        driver = kind(list(goals), None if kind is PoseDriver else stops)
        print(row(kind.name, run(driver, start, goals, disturb=None)))


if __name__ == "__main__":
    main()
