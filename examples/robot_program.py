"""A robot program on the simulated table.

Written the way a team writes its match program: it builds the four wheel
motors, the mecanum kinematics, the chassis velocity loop with the IMU, the
odometry and the table map, starts the localization, then drives a course of
table poses at a 100 Hz control loop. A pose controller fed by the
localization estimate drives the robot to each waypoint and stops there. At a
resync site the robot, once stopped, pushes an absolute pose observation and
settles again on the corrected estimate; whenever a floor sensor crosses a
line it pushes a line reading. The program prints, per waypoint, the true
pose reached, the goal and the error, then how far the localization estimate
and plain dead reckoning were from the truth, and draws the run into a PNG
picture.

On a desktop the motors are the mock platform's and the table is
``velkor.sim``: the simulation reads the motor commands, turns the wheels and
feeds encoders, gyro and floor sensor back, with wheel slip, strafe loss, gyro
noise and sensor misreads.

Two clocks:
- real time (default): the loop is paced to the wall clock, the localization's
  own worker ticks at 100 Hz in the background and the drive's motor watchdog
  brakes the wheels if the loop stalls, as on the robot;
- ``--sim-time``: the loop runs unpaced in simulated time and ticks the
  localization itself once per 10 ms of simulated time: the course takes a
  fraction of a second, and a seed gives the same run bit for bit.

``--record PATH`` records what the localization saw; ``--replay PATH`` (or
``examples/replay.py PATH``) reruns such a recording offline to the same
estimates. ``--live [HOST:]PORT`` serves the run's state to a robotics viewer
over its WebSocket protocol (``localization_view``, the ``view`` extra).

    python examples/robot_program.py [--no-noise] [--seed N] [--output PATH]
                                     [--sim-time] [--record PATH] [--replay PATH]
                                     [--live [HOST:]PORT]
"""

from __future__ import annotations

import argparse
import math
import pathlib
import sys
import time
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

import replay as recorded_run  # examples/replay.py
from velkor import foundation, hal, kinematics, odometry, sim  # noqa: F401  (register types)
from velkor import map as vmap

import drive
import holonomic
import localization

if TYPE_CHECKING:
    from localization_view.live import LiveView

# Robot geometry (m) and encoder resolution.
WHEELBASE_M = 0.16
TRACK_WIDTH_M = 0.18
WHEEL_RADIUS_M = 0.03
TICKS_PER_REV = 8192  # 2048-line quadrature encoder on the wheel
TICKS_TO_RAD = 2.0 * math.pi / TICKS_PER_REV
MAX_WHEEL_SPEED = 30.0  # rad/s, desaturation limit
WHEEL_LAG_S = 0.04  # time constant with which a wheel follows its command

CONTROL_HZ = 100
CONTROL_PERIOD_MS = 1000 // CONTROL_HZ
DT = CONTROL_PERIOD_MS / 1000  # s
LOCALIZATION_TICK_MS = 10  # the localization's tick period (its worker's rate: 100 Hz)
PARTICLE_COUNT = 256

# The motors are braked when the loop has not updated the drive for this long
# (ten control periods). Only in real time: in simulated time nothing moves
# between cycles, and a wall-clock stall would only make the run irreproducible.
WATCHDOG_TIMEOUT_S = 0.1

# Floor sensors looking down for lines: one at the front, one on the left side.
LINE_SENSORS = (
    vmap.SensorOffset(forward_cm=8.0, strafe_cm=0.0),
    vmap.SensorOffset(forward_cm=0.0, strafe_cm=9.0),
)
LINE_WIDTH_CM = 2.0  # every painted line of the table
# A line counts a cycle after the sensor first sees it (LineDebouncer): the
# sensor is then on average this many cycles of travel past the line's edge.
LINE_SEEN_CYCLES_PAST_EDGE = 1.5
# Standard deviation (cm) of a line reading once placed on the line's centre
# (line_reading_offset): what remains is mostly the sensor's travel in a cycle.
LINE_READING_SIGMA_CM = 0.5

# Standard deviation of a resync fix (m, m, rad): squared up at a known place.
RESYNC_SIGMA = (0.005, 0.005, 0.01)

# The smallest commands the wheels execute (one unit of a motor's velocity
# command is TICKS_TO_RAD x VELOCITY_COMMAND_RATE_HZ rad/s of wheel), three
# units per wheel: driving straight (m/s) and turning on the spot (rad/s).
WHEEL_LEVER_M = (WHEELBASE_M + TRACK_WIDTH_M) / 2  # a wheel's rim speed per rad/s of turn, m
MIN_SPEED_M_S = 3 * TICKS_TO_RAD * hal.VELOCITY_COMMAND_RATE_HZ * WHEEL_RADIUS_M
MIN_YAW_RATE = MIN_SPEED_M_S / WHEEL_LEVER_M  # rad/s
TRAJECTORY_WHEEL_SPEED_M_S = 20.0 * WHEEL_RADIUS_M  # 20 of MAX_WHEEL_SPEED's 30 rad/s: room for the loop

# Profiled drive to each waypoint. The limits keep every wheel below
# MAX_WHEEL_SPEED with room for the velocity loop's corrections: at full speed
# on a diagonal while turning at full rate the fastest wheel needs
# (|vx| + |vy| + k * wz) / r = (0.25 * sqrt(2) + 0.17 * 1.5) / 0.03 = 20 rad/s.
POSE_CONTROL = drive.PoseControllerConfig(
    max_speed=0.25,  # m/s
    max_acceleration=0.5,  # m/s^2
    max_yaw_rate=1.5,  # rad/s
    max_yaw_acceleration=3.0,  # rad/s^2
    position_gain=5.0,  # 1/s
    heading_gain=5.0,  # 1/s
    # Tight: the robot stops where the estimate says the goal is, and the
    # estimate's own error comes on top of the tolerance.
    position_tolerance=0.003,  # m
    heading_tolerance=math.radians(0.5),
    reengage_factor=2.0,
    # The final approach never asks for less than the wheels execute: three
    # units of the motors' velocity command on every wheel.
    min_speed=MIN_SPEED_M_S,
    min_yaw_rate=MIN_YAW_RATE,
)
# Between resync sites the course is one timed trajectory: the same limits,
# waypoints passed at speed, at rest where it turns on the spot; a wheel's rim
# stays below TRAJECTORY_WHEEL_SPEED_M_S.
TRAJECTORY = drive.TrajectoryConfig(
    max_speed=POSE_CONTROL.max_speed,
    max_acceleration=POSE_CONTROL.max_acceleration,
    max_yaw_rate=POSE_CONTROL.max_yaw_rate,
    max_yaw_acceleration=POSE_CONTROL.max_yaw_acceleration,
    max_wheel_speed=TRAJECTORY_WHEEL_SPEED_M_S,
    wheel_lever=WHEEL_LEVER_M,
)
SETTLE_S = 0.2  # the controller holds the goal this long before the waypoint counts as reached
WAYPOINT_TIMEOUT_S = 10.0  # gives up on a waypoint not reached by then

# What the course aims at: every waypoint reached this close in true pose.
AIM_POSITION_CM = 2.0
AIM_HEADING_DEG = 2.0


@dataclass(frozen=True)
class Waypoint:
    """A pose on the table to drive to and stop at."""

    name: str
    x: float  # m
    y: float  # m
    heading_deg: float  # degrees, counter-clockwise from the table's +x axis
    resync: bool = False  # once stopped, push an absolute pose fix and settle again

    @property
    def pose(self) -> foundation.Pose:
        return foundation.Pose(x=self.x, y=self.y, z=0.0, heading=math.radians(self.heading_deg))


# The course: where to go, apart from how the loop gets there (drive_course).
# Wheel slip makes the odometry overstate forward travel by about 4 % and
# strafing by about 16 %, and only a resync fix corrects both axes at once:
# long legs, strafes and diagonals end at a resync site; in between the robot
# turns in place and makes short forward hops, best over a line it crosses
# square on, whose reading corrects the distance travelled.
COURSE = [
    Waypoint("over the first line", 0.58, 0.25, 0.0),
    Waypoint("bottom middle", 1.00, 0.25, 0.0, resync=True),
    Waypoint("face up", 1.00, 0.25, 90.0),
    Waypoint("over the centre line", 1.00, 0.55, 90.0),
    Waypoint("top middle", 1.00, 0.85, 90.0, resync=True),
    Waypoint("face right", 1.00, 0.85, 0.0),
    Waypoint("over the second line", 1.18, 0.85, 0.0),
    Waypoint("top right, turning", 1.55, 0.75, -90.0, resync=True),
    Waypoint("down over the centre line", 1.55, 0.57, -90.0),
    Waypoint("strafe to the corner", 1.95, 0.35, 45.0, resync=True),
    Waypoint("square up", 1.95, 0.35, 0.0),
]

START = foundation.Pose(x=0.30, y=0.25, z=0.0, heading=0.0)


def build_table() -> vmap.WorldMap:
    """A 240 x 120 cm table with a few painted lines and two walls (cm)."""
    line, wall = vmap.SegmentKind.LINE, vmap.SegmentKind.WALL
    segments = [
        vmap.MapSegment(kind=line, x1=60.0, y1=10.0, x2=60.0, y2=110.0, width=LINE_WIDTH_CM),
        vmap.MapSegment(kind=line, x1=120.0, y1=10.0, x2=120.0, y2=110.0, width=LINE_WIDTH_CM),
        vmap.MapSegment(kind=line, x1=180.0, y1=10.0, x2=180.0, y2=110.0, width=LINE_WIDTH_CM),
        vmap.MapSegment(kind=line, x1=20.0, y1=60.0, x2=220.0, y2=60.0, width=LINE_WIDTH_CM),
        vmap.MapSegment(kind=wall, x1=0.0, y1=95.0, x2=30.0, y2=95.0, width=2.0),
        vmap.MapSegment(kind=wall, x1=210.0, y1=0.0, x2=210.0, y2=25.0, width=2.0),
    ]
    return vmap.WorldMap(width=240.0, height=120.0, segments=segments)


def build_robot(noise: bool, seed: int) -> tuple[drive.Drive, sim.MecanumSim, vmap.WorldMap]:
    calibration = hal.MotorCalibration(ticks_to_rad=TICKS_TO_RAD, vel_lpf_alpha=0.6)
    # The right-hand motors are mounted mirrored, so they run inverted.
    fl = hal.Motor(0, inverted=False, calibration=calibration)
    fr = hal.Motor(1, inverted=True, calibration=calibration)
    bl = hal.Motor(2, inverted=False, calibration=calibration)
    br = hal.Motor(3, inverted=True, calibration=calibration)

    kin = holonomic.MecanumKinematics(fl, fr, bl, br, WHEELBASE_M, TRACK_WIDTH_M, WHEEL_RADIUS_M)
    kin.set_max_wheel_speed(MAX_WHEEL_SPEED)

    # The gyro is mounted upside down: its z axis points at the floor.
    imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)

    config = drive.ChassisVelocityControlConfig()
    for axis in (config.vx, config.vy, config.wz):
        # kA: the wheels' lag, as characterised (examples/characterize.py); it
        # acts on the acceleration a trajectory hands to Drive.set_reference.
        axis.ff = foundation.Feedforward(kS=0.0, kV=1.0, kA=WHEEL_LAG_S)
    for axis in (config.vx, config.vy):
        axis.pid = foundation.PidGains(kp=0.3, ki=0.5, kd=0.0)
    config.wz.pid = foundation.PidGains(kp=0.8, ki=1.5, kd=0.0)
    chassis = drive.Drive(kin, config, imu)

    sim_config = sim.SimConfig(
        wheelbase=WHEELBASE_M,
        track_width=TRACK_WIDTH_M,
        wheel_radius=WHEEL_RADIUS_M,
        wheel_time_constant=WHEEL_LAG_S,
        slip_std=0.08 if noise else 0.0,
        slip_bias=0.04 if noise else 0.0,
        strafe_efficiency=0.88 if noise else 1.0,
        gyro_noise_std=0.01 if noise else 0.0,
        sensor_misread_prob=0.002 if noise else 0.0,
        seed=seed,
    )
    # The simulated robot starts with its encoders at zero, whatever ran before
    # in this process, so that a seed gives the same run bit for bit.
    for motor in (fl, fr, bl, br):
        hal.set_encoder_position(motor.get_port(), 0.0)
    table = build_table()
    world = sim.MecanumSim(fl, fr, bl, br, imu, table, sim_config, START)
    return chassis, world, table


def start_localization(
    world: sim.MecanumSim, table: vmap.WorldMap, seed: int, sim_time: bool = False, record: pathlib.Path | None = None
) -> localization.Localization:
    """Starts the particle filter on the robot's odometry; returns once the cloud is seeded.

    In simulated time no worker runs: the loop ticks the service (LocalizationTicks).
    With ``record`` the service writes every step to that file from its first tick on."""
    # Process noise per 10 ms tick. Wheel slip makes the translation error grow
    # with the distance travelled; it loses a steady share of the travel (4 %
    # forward, 16 % strafing), which a random walk covers only with a wide
    # spread: a cloud that spreads as fast as the odometry errs lets line
    # readings and fixes pull the estimate back. The gyro (0.01 rad/s of noise
    # at 100 Hz) errs by about 0.0001 rad a tick: a heading spread as tight
    # keeps a fix's heading noise (0.6 degrees) from pulling a good heading off.
    config = localization.LocalizationConfig(
        tick_period_ms=LOCALIZATION_TICK_MS,
        particle_count=PARTICLE_COUNT,
        process_translation_noise_m=0.0003,
        process_translation_noise_per_m=0.6,
        process_heading_noise_rad=0.0001,
        process_heading_noise_per_rad=0.02,
        rng_seed=seed,
    )
    loc = localization.Localization(world.odometry, config, table, worker=not sim_time, record=record)
    if sim_time:
        loc.tick()  # the tick at simulated time 0 seeds the cloud
    # The worker seeds the cloud from its first odometry reading; drive after that.
    if not loc.wait_until_initialized(1.0):
        raise RuntimeError(f"localization did not start: {loc.status()}")
    return loc


class LocalizationTicks:
    """Ticks a worker-less localization from the loop: once per tick period of
    simulated time, as its worker would on the wall clock (integer ms, no drift)."""

    def __init__(
        self,
        loc: localization.Localization,
        tick_period_ms: int = LOCALIZATION_TICK_MS,
        cycle_ms: int = CONTROL_PERIOD_MS,
    ) -> None:
        self.loc = loc
        self.tick_period_ms = tick_period_ms
        self.cycle_ms = cycle_ms
        self.next_tick_ms = tick_period_ms  # the tick at 0 ms seeded the cloud

    def after_cycle(self, cycle: int) -> None:
        """Runs the ticks due once `cycle` control cycles of simulated time have passed."""
        now_ms = cycle * self.cycle_ms
        while self.next_tick_ms <= now_ms:
            self.loc.tick()
            self.next_tick_ms += self.tick_period_ms


class LineDebouncer:
    """One floor sensor's line reading: a reading counts once two cycles in a row agree."""

    def __init__(self) -> None:
        self.on_line = False
        self.last_raw = False

    def arrived(self, raw: bool) -> bool:
        """Takes this cycle's raw reading; True when the sensor has just come onto a line."""
        seen = raw if raw == self.last_raw else self.on_line
        self.last_raw = raw
        arrived = seen and not self.on_line
        self.on_line = seen
        return arrived


class SaturationCounter:
    """Counts the control cycles in which the kinematics desaturated the wheel speeds.

    Desaturation scales the fastest wheel to exactly MAX_WHEEL_SPEED, so in a
    saturated cycle a motor's velocity register holds the command count of
    that limit. Counting those cycles counts every saturated one (and an
    unsaturated one whose fastest wheel lies within half a count, 0.08 rad/s,
    below the limit: an upper bound)."""

    def __init__(self, ports: Iterable[int]) -> None:
        self.ports = tuple(ports)
        self.limit_count = round(MAX_WHEEL_SPEED / (TICKS_TO_RAD * hal.VELOCITY_COMMAND_RATE_HZ))
        self.cycles = 0

    def after_update(self) -> None:
        """Reads the motors' registers after Drive.update has commanded them."""
        for port in self.ports:
            if hal.port_registers(port).magnitude >= self.limit_count:
                self.cycles += 1
                return


@dataclass
class Arrival:
    """A waypoint as reached: where the robot came to rest against where it was sent."""

    number: int
    waypoint: Waypoint
    reached: bool  # the controller settled at the goal before the timeout
    truth: foundation.Pose  # true pose at rest (a waypoint passed at speed: as the trajectory reaches it)
    estimate_error_cm: float  # estimate to truth on arrival (at a resync site: before the fix)
    seconds: float  # from leaving the previous waypoint to coming to rest here

    @property
    def position_error_cm(self) -> float:
        return 100 * math.hypot(self.truth.x - self.waypoint.x, self.truth.y - self.waypoint.y)

    @property
    def heading_error_deg(self) -> float:
        error = math.remainder(self.truth.heading - math.radians(self.waypoint.heading_deg), 2 * math.pi)
        return abs(math.degrees(error))

    @property
    def label(self) -> str:
        return f"{self.number}. {self.waypoint.name}"

    def within_aim(self) -> bool:
        return self.reached and self.position_error_cm <= AIM_POSITION_CM and self.heading_error_deg <= AIM_HEADING_DEG


@dataclass
class RunLog:
    """What the run saw, for the report and the picture (positions in m)."""

    true_path: list[tuple[float, float]] = field(default_factory=list)
    odo_path: list[tuple[float, float]] = field(default_factory=list)
    est_path: list[tuple[float, float]] = field(default_factory=list)
    clouds: list[list[Any]] = field(default_factory=list)  # the particles before each resync
    arrivals: list[Arrival] = field(default_factory=list)  # Arrival per waypoint, in course order
    squared_errors: list[float] = field(default_factory=list)  # estimate to truth, m^2
    line_readings: int = 0
    saturated_cycles: int = 0

    def add_cycle(self, truth: foundation.Pose, odo: foundation.Pose, est: foundation.Pose) -> None:
        self.true_path.append((truth.x, truth.y))
        self.odo_path.append((odo.x, odo.y))
        self.est_path.append((est.x, est.y))
        self.squared_errors.append(pose_error(est, truth) ** 2)


def line_reading_offset(sensor: vmap.SensorOffset, velocity: foundation.ChassisVelocity) -> vmap.SensorOffset:
    """Where on the robot the centre of a line lies when `sensor` has just come onto it.

    The sensor sees the line from its near edge on and the debouncer counts it
    a cycle later, LINE_SEEN_CYCLES_PAST_EDGE cycles of travel past the edge on
    average. The line's centre lies the rest of the half width further along
    the sensor's path, i.e. ahead along the sensor's own velocity (from the
    body velocity `velocity`, m/s and rad/s, including the turn). The filter
    scores a reading against the line's centre, so reporting the sensor
    itself would place the robot too far along its path by up to half a line
    width, the same way as the slipping odometry errs."""
    sx, sy = sensor.forward_cm, sensor.strafe_cm
    ux = 100.0 * velocity.vx - velocity.wz * sy  # cm/s, body frame
    uy = 100.0 * velocity.vy + velocity.wz * sx
    speed = math.hypot(ux, uy)
    if speed < 1e-6:
        return sensor
    past_edge_cm = LINE_SEEN_CYCLES_PAST_EDGE * speed * DT
    ahead_cm = max(0.0, 0.5 * LINE_WIDTH_CM - past_edge_cm)
    return vmap.SensorOffset(forward_cm=sx + ahead_cm * ux / speed, strafe_cm=sy + ahead_cm * uy / speed)


def push_line_reading(loc: localization.Localization, sensor: vmap.SensorOffset) -> None:
    """A line crossing: only the surface reading is known, not the pose."""
    reading = localization.SurfaceMeasurement(localization.SurfaceKind.LINE, sensor, True, LINE_READING_SIGMA_CM)
    obs = localization.Observation(loc.get_pose(), [math.inf, math.inf, math.inf])
    obs.surface_measurements = [reading]
    loc.observe(obs)


def push_resync(world: sim.MecanumSim, loc: localization.Localization) -> None:
    """Squared up at a known place: pushes an absolute pose fix."""
    fix = world.measure_pose(*RESYNC_SIGMA)
    loc.observe(localization.Observation(fix, list(RESYNC_SIGMA)))


def wheel_commands_rad_s(motors: Sequence[hal.Motor]) -> list[float]:
    """The wheel velocities the motors were last commanded (rad/s, positive rolling the
    robot forward), read back from their registers; 0 for a motor not in velocity mode."""
    commands = []
    for motor in motors:
        registers = hal.port_registers(motor.get_port())
        if registers.command_kind != int(hal.CommandKind.VELOCITY):
            commands.append(0.0)
            continue
        sign = {int(hal.Direction.FORWARD): 1, int(hal.Direction.REVERSE): -1}.get(registers.direction, 0)
        if motor.is_inverted():
            sign = -sign
        commands.append(sign * registers.magnitude * TICKS_TO_RAD * hal.VELOCITY_COMMAND_RATE_HZ)
    return commands


class ControlLoop:
    """The 100 Hz loop: pose controller on the localization estimate, velocity
    loop, simulation step, localization ticks (in simulated time), line
    readings. ``clock`` (a velkor.sim.LoopClock) ends each cycle; ``ticks``
    (LocalizationTicks) ticks a worker-less localization after each
    simulation step; ``live`` gets every cycle's state (on the wall clock in
    real time, in simulated time otherwise)."""

    def __init__(
        self,
        chassis: drive.Drive,
        world: sim.MecanumSim,
        loc: localization.Localization,
        clock: sim.LoopClock,
        ticks: LocalizationTicks | None = None,
        config: drive.PoseControllerConfig = POSE_CONTROL,
        live: LiveView | None = None,
    ) -> None:
        self.chassis, self.world, self.loc, self.clock, self.ticks = chassis, world, loc, clock, ticks
        self.live = live
        self.controller = drive.PoseController(config)
        self.follower = drive.TrajectoryFollower()
        self.expiries = 0  # watchdog expiries seen
        self.debouncers = [LineDebouncer() for _ in LINE_SENSORS]
        self.saturation = SaturationCounter(motor.get_port() for motor in chassis.get_motors())
        self.rec = RunLog()

    def command(self) -> None:
        """Sets the drive's reference: from the trajectory while one runs,
        else from the pose controller (which continues from the measured
        velocity after a goal change or a stall the watchdog braked)."""
        if self.chassis.get_watchdog_expiries() != self.expiries:
            self.expiries = self.chassis.get_watchdog_expiries()
            self.controller.restart()
        if not self.follower.finished():
            body = self.follower.update(self.loc.get_pose(), DT)
            self.chassis.set_reference(body, self.follower.get_acceleration())
            return
        body = self.controller.update(self.loc.get_pose(), DT, self.chassis.estimate_state())
        self.chassis.set_reference(body, foundation.ChassisVelocity())

    def follow(self, trajectory: drive.HolonomicTrajectory, on_pass: Callable[[int], None]) -> None:
        """Drives `trajectory` until its clock ends; on_pass(i) when it reaches its waypoint i (i >= 1)."""
        self.follower.start(trajectory)
        times = trajectory.waypoint_times()
        passed = 1
        while not self.follower.finished():
            self.cycle()
            while passed < len(times) and self.follower.get_time() >= times[passed]:
                on_pass(passed)
                passed += 1
        self.follower.start(None)

    def cycle(self) -> None:
        self.command()
        self.chassis.update(DT)
        self.saturation.after_update()
        self.world.step(DT)
        if self.ticks is not None:
            self.ticks.after_cycle(self.clock.cycles + 1)

        for sensor, debouncer in zip(LINE_SENSORS, self.debouncers, strict=False):
            if debouncer.arrived(self.world.is_on_line(sensor)):
                push_line_reading(self.loc, line_reading_offset(sensor, self.chassis.estimate_state()))
                self.rec.line_readings += 1

        truth, odo, est = self.world.true_pose, self.world.odometry.get_pose(), self.loc.get_pose()
        self.rec.add_cycle(truth, odo, est)
        if self.live is not None:
            self.live.publish(
                time.time_ns() if self.clock.real_time else round(self.clock.now * 1e9),
                truth=truth,
                estimate=est,
                dead_reckoning=odo,
                wheel_velocities_rad_s=wheel_commands_rad_s(self.chassis.get_motors()),
                localization=self.loc,
            )
        self.clock.wait()

    def settle_at(self, goal: foundation.Pose) -> bool:
        """Drives to `goal` until the controller has held it for SETTLE_S;
        False if that does not happen within WAYPOINT_TIMEOUT_S."""
        self.controller.set_goal(goal)
        settle_cycles = round(SETTLE_S / DT)
        held = 0
        for _ in range(round(WAYPOINT_TIMEOUT_S / DT)):
            self.cycle()
            if not self.controller.at_goal():
                held = 0
                continue
            if held == 0:
                # The velocity loop's integrals would keep pushing once the
                # command is zero and carry the robot off the goal.
                self.chassis.reset_velocity_controllers()
            held += 1
            if held >= settle_cycles:
                return True
        return False


def drive_course(
    chassis: drive.Drive,
    world: sim.MecanumSim,
    loc: localization.Localization,
    course: Sequence[Waypoint],
    clock: sim.LoopClock,
    ticks: LocalizationTicks | None = None,
    live: LiveView | None = None,
) -> RunLog:
    """Drives the course as timed trajectories from one resync site to the
    next (and to the end): waypoints in between are passed at speed (at rest
    where the robot turns on the spot), each piece ends settled on its last
    waypoint; at a resync site pushes a pose fix once stopped and settles
    again on the corrected estimate. Returns what the run saw."""
    loop = ControlLoop(chassis, world, loc, clock, ticks, live=live)
    rec = loop.rec
    print_header()
    numbered = list(enumerate(course, start=1))
    piece: list[tuple[int, Waypoint]] = []
    for number, waypoint in numbered:
        piece.append((number, waypoint))
        if waypoint.resync or number == len(numbered):
            drive_piece(loop, piece)
            piece = []
    rec.saturated_cycles = loop.saturation.cycles
    return rec


def drive_piece(loop: ControlLoop, piece: Sequence[tuple[int, Waypoint]]) -> None:
    """One trajectory from the estimate through `piece` (numbered waypoints),
    then settles on its last waypoint (with a resync there if it asks)."""
    world, loc, clock, rec = loop.world, loop.loc, loop.clock, loop.rec
    points = [drive.TrajectoryWaypoint(loc.get_pose(), True)]
    points += [drive.TrajectoryWaypoint(w.pose, i == len(piece) - 1) for i, (_, w) in enumerate(piece)]
    started = [clock.now]

    def arrive(number: int, waypoint: Waypoint, reached: bool, estimate_error_cm: float) -> None:
        arrival = Arrival(number, waypoint, reached, world.true_pose, estimate_error_cm, clock.now - started[0])
        rec.arrivals.append(arrival)
        print_arrival(arrival)
        started[0] = clock.now

    def on_pass(index: int) -> None:
        if index < len(points) - 1:
            number, waypoint = piece[index - 1]
            arrive(number, waypoint, True, 100 * pose_error(loc.get_pose(), world.true_pose))

    loop.follow(drive.HolonomicTrajectory(points, TRAJECTORY), on_pass)
    number, waypoint = piece[-1]
    reached = loop.settle_at(waypoint.pose)
    estimate_error_cm = 100 * pose_error(loc.get_pose(), world.true_pose)
    if waypoint.resync:
        rec.clouds.append(loc.particles())
        push_resync(world, loc)
        reached = loop.settle_at(waypoint.pose)
    arrive(number, waypoint, reached, estimate_error_cm)


def run(
    noise: bool,
    seed: int,
    output: pathlib.Path | None,
    sim_time: bool = False,
    record: pathlib.Path | None = None,
    live: LiveView | None = None,
) -> dict[str, Any]:
    """Drives the course; in simulated time (``sim_time``) unpaced, with the
    localization ticked from the loop. ``record``: a file to record the
    localization's steps to; ``live``: a live view to serve every cycle's
    state to. Returns the figures of the report."""
    chassis, world, table = build_robot(noise, seed)
    loc = start_localization(world, table, seed, sim_time=sim_time, record=record)
    clock = sim.LoopClock(DT, real_time=not sim_time)
    if live is not None:
        live.set_scene(table, [waypoint.pose for waypoint in COURSE])
    if not sim_time:
        chassis.enable_watchdog(WATCHDOG_TIMEOUT_S)
    started = time.perf_counter()
    try:
        rec = drive_course(chassis, world, loc, COURSE, clock, LocalizationTicks(loc) if sim_time else None, live)
    finally:
        chassis.hard_stop()
        chassis.disable_watchdog()
    wall_s = time.perf_counter() - started
    loc.stop()
    status = loc.status()
    if record is not None:
        loc.stop_recording()

    result = report(world, loc, rec)
    result.update(
        simulated_s=clock.now,
        wall_s=wall_s,
        ticks=status.ticks,
        estimate=loc.get_pose(),
        truth=world.true_pose,
        dead_reckoning=world.odometry.get_pose(),
        watchdog_expiries=chassis.get_watchdog_expiries(),
    )
    mode = "simulated time"
    if not sim_time:
        mode = f"real time, loop stalls braked by the watchdog: {chassis.get_watchdog_expiries()}"
    print(
        f"clock: {mode}, {clock.now:.1f} s of driving in {wall_s:.2f} s of wall time; "
        f"localization ticks: {status.ticks}"
    )
    if record is not None:
        print(f"recording: {record}")
    if output is not None:
        draw(output, table, rec)
        print(f"picture: {output}")
    return result


def report(world: sim.MecanumSim, loc: localization.Localization, rec: RunLog) -> dict[str, Any]:
    """Prints how close the waypoints were reached and how far estimate and
    dead reckoning ended from the truth."""
    truth, odo, est = world.true_pose, world.odometry.get_pose(), loc.get_pose()
    arrivals = rec.arrivals
    result = {
        "arrivals": [
            {
                "name": a.waypoint.name,
                "reached": a.reached,
                "position_error_cm": a.position_error_cm,
                "heading_error_deg": a.heading_error_deg,
                "estimate_error_cm": a.estimate_error_cm,
            }
            for a in arrivals
        ],
        "waypoints_within_aim": sum(a.within_aim() for a in arrivals),
        "max_position_error_cm": max(a.position_error_cm for a in arrivals),
        "max_heading_error_deg": max(a.heading_error_deg for a in arrivals),
        "saturated_cycles": rec.saturated_cycles,
        "rms_estimate_cm": 100 * math.sqrt(sum(rec.squared_errors) / len(rec.squared_errors)),
        "final_estimate_cm": 100 * pose_error(est, truth),
        "final_dead_reckoning_cm": 100 * pose_error(odo, truth),
        "line_readings": rec.line_readings,
    }
    print_summary(result, len(arrivals))
    print(recorded_run.describe_estimate(est))
    return result


def pose_error(a: foundation.Pose, b: foundation.Pose) -> float:
    return math.hypot(a.x - b.x, a.y - b.y)


def fmt(p: foundation.Pose) -> str:
    return f"({p.x:6.3f}, {p.y:6.3f}, {math.degrees(p.heading):7.1f})"


def print_header() -> None:
    print(f"{'waypoint':<30}{'goal':>26}{'true pose at rest':>26}{'error':>18}{'est. error':>12}{'time':>8}")
    print(
        "poses as (x m, y m, heading deg); the estimate error is the one on arrival, at a resync site (*) the one "
        "just before the fix"
    )


def print_arrival(a: Arrival) -> None:
    label = a.label + (" *" if a.waypoint.resync else "")
    error = f"{a.position_error_cm:.1f}cm {a.heading_error_deg:.1f}deg"
    missed = "" if a.reached else "  not settled"
    print(
        f"{label:<30}{fmt(a.waypoint.pose):>26}{fmt(a.truth):>26}{error:>18}{a.estimate_error_cm:>10.1f}cm"
        f"{a.seconds:>7.1f}s{missed}"
    )


def print_summary(result: dict[str, Any], waypoints: int) -> None:
    print()
    print(
        f"waypoints reached within {AIM_POSITION_CM} cm and {AIM_HEADING_DEG} deg of the goal: "
        f"{result['waypoints_within_aim']} of {waypoints}; largest errors "
        f"{result['max_position_error_cm']:.1f} cm, {result['max_heading_error_deg']:.1f} deg"
    )
    print(f"cycles with a wheel at the speed limit ({MAX_WHEEL_SPEED:g} rad/s): {result['saturated_cycles']}")
    print(f"estimate error over the run (RMS): {result['rms_estimate_cm']:.1f} cm")
    print(
        f"final error: estimate {result['final_estimate_cm']:.1f} cm, "
        f"dead reckoning {result['final_dead_reckoning_cm']:.1f} cm"
    )
    print(f"line readings pushed: {result['line_readings']}")


def draw(path: pathlib.Path, table: vmap.WorldMap, rec: RunLog) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(12, 6.5))
    w, h = table.width / 100, table.height / 100
    ax.plot([0, w, w, 0, 0], [0, 0, h, h, 0], color="black", linewidth=2)
    for seg in table.segments:
        color = "0.75" if seg.kind == vmap.SegmentKind.LINE else "saddlebrown"
        ax.plot(
            [seg.x1 / 100, seg.x2 / 100], [seg.y1 / 100, seg.y2 / 100], solid_capstyle="butt", color=color, linewidth=4
        )
    for i, cloud in enumerate(rec.clouds):
        ax.scatter(
            [p[0] for p in cloud],
            [p[1] for p in cloud],
            s=3,
            color="purple",
            alpha=0.5,
            label="particles before each resync" if i == 0 else None,
            zorder=3,
        )
    ax.plot(*zip(*rec.true_path, strict=False), color="green", linewidth=2, label="true path")
    ax.plot(*zip(*rec.odo_path, strict=False), color="red", linestyle="--", linewidth=1.2, label="dead reckoning")
    ax.plot(*zip(*rec.est_path, strict=False), color="blue", linewidth=1, label="localization estimate")

    # The goals: a marker with an arrow along the heading, numbered in course order.
    arrow = 0.06  # m
    goals = [a.waypoint for a in rec.arrivals]
    for resync, marker, label in ((False, "o", "waypoints"), (True, "s", "waypoints with a resync")):
        chosen = [g for g in goals if g.resync == resync]
        if chosen:
            ax.scatter(
                [g.x for g in chosen],
                [g.y for g in chosen],
                marker=marker,
                s=50,
                facecolors="none",
                edgecolors="black",
                label=label,
                zorder=5,
            )
    ax.quiver(
        [g.x for g in goals],
        [g.y for g in goals],
        [arrow * math.cos(math.radians(g.heading_deg)) for g in goals],
        [arrow * math.sin(math.radians(g.heading_deg)) for g in goals],
        angles="xy",
        scale_units="xy",
        scale=1,
        width=0.003,
        color="black",
        zorder=5,
    )
    numbers: dict[tuple[float, float], list[str]] = {}  # (x, y) -> the waypoints there, in course order
    for a in rec.arrivals:
        numbers.setdefault((a.waypoint.x, a.waypoint.y), []).append(str(a.number))
    for (x, y), at in numbers.items():
        ax.annotate(
            ", ".join(at),
            (x, y),
            textcoords="offset points",
            xytext=(-10, 9),
            ha="right",
            fontsize=9,
            bbox=dict(boxstyle="round,pad=0.2", facecolor="white", edgecolor="0.6", alpha=0.85),
            zorder=6,
        )
    ax.set_aspect("equal")
    ax.set_xlim(-0.05, w + 0.05)
    ax.set_ylim(-0.05, h + 0.05)
    ax.set_xlabel("x (m)")
    ax.set_ylabel("y (m)")
    ax.set_title("Robot run on the simulated table: waypoints (arrows: goal headings) and the paths")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=4, fontsize=8)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=120, bbox_inches="tight")
    plt.close(fig)


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument(
        "--no-noise",
        action="store_true",
        help="ideal wheels, gyro and sensors (default: wheel slip, strafe loss, gyro noise and " "sensor misreads)",
    )
    parser.add_argument("--seed", type=int, default=7, help="noise and particle-filter seed (default: %(default)s)")
    parser.add_argument(
        "--output",
        type=pathlib.Path,
        default=pathlib.Path("out/robot_run.png"),
        metavar="PATH",
        help="where to write the picture (default: %(default)s)",
    )
    parser.add_argument(
        "--sim-time",
        action="store_true",
        help="run unpaced in simulated time, ticking the localization from the loop (default: "
        "real time, the loop paced to the wall clock and the localization ticked by its worker)",
    )
    parser.add_argument(
        "--record",
        type=pathlib.Path,
        metavar="PATH",
        help="record what the localization saw to PATH, one JSON object per line (default: no " "recording)",
    )
    parser.add_argument(
        "--replay",
        type=pathlib.Path,
        metavar="PATH",
        help="do not drive: replay the recording at PATH and print its final estimate (default: " "drive the course)",
    )
    parser.add_argument(
        "--live",
        metavar="[HOST:]PORT",
        help="serve the run's state to a robotics viewer over its WebSocket protocol at HOST:PORT; HOST "
        "defaults to 127.0.0.1 (this machine only), port 0 takes a free one; needs the package's view extra "
        "(default: no live view)",
    )
    args = parser.parse_args(argv)
    if args.replay is not None:
        return recorded_run.main([str(args.replay)])
    if args.record is not None:
        args.record.parent.mkdir(parents=True, exist_ok=True)
    live: LiveView | None = None
    if args.live is not None:
        try:
            from localization_view.live import LiveView, parse_address
        except ImportError as e:
            parser.error(f"--live needs the view extra (pip install 'vorn-motion[view]'): {e}")
        try:
            host, port = parse_address(args.live)
        except ValueError as e:
            parser.error(f"--live: {e}")
        live = LiveView(host, port)
        print(f"live view: {live.url}")
    try:
        run(
            noise=not args.no_noise,
            seed=args.seed,
            output=args.output,
            sim_time=args.sim_time,
            record=args.record,
            live=live,
        )
    finally:
        if live is not None:
            live.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
