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

The localization runs with the robust options that help this robot (robot-frame
motion, a false-reading mixture for the floor sensors, a fix gate, recovery,
particles kept on the table; ``--filter specified`` runs the plain filter).
Its health is watched every cycle: a robot that is LOST stops where it stands
and takes a fix there; a resync fix the gate refuses is measured again, and
pushed with ``force`` when the second measurement agrees with the first.
``--scenario NAME`` injects a fault into the simulated run (a bump, misreading
floor sensors, a wrong fix, a frozen odometry, a gyro bias) to show the
failure, its alarm and the recovery.

    python examples/robot_program.py [--no-noise] [--seed N] [--output PATH]
                                     [--sim-time] [--record PATH] [--replay PATH]
                                     [--live [HOST:]PORT] [--filter {robust,specified}] [--scenario NAME]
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
# Two fixes agree when no axis differs by more than this many of their combined sigmas.
FIXES_AGREE_SIGMA = 4.0

# The robust options this robot uses (--filter robust, the default).
# - Robot-frame motion: after a heading correction the cloud moves where its
#   heading points. The wheels lose a steady share of the travel (4 % forward,
#   16 % strafing): as for the table-frame noise below, a cloud that spreads
#   at least as fast as the odometry errs lets line readings and fixes pull
#   it back (0.8 m per m: tuned over seeds 1 to 10 with the misread scenarios).
# - A false-reading mixture: a floor sensor misreads now and then; one misread
#   must not drag the cloud off.
# - A fix gate: a fix 4 sigma or more from the cloud is refused, and the
#   health is LOST for a second; the program measures again and forces a fix
#   two measurements agree on. The cloud spreads wider than the odometry errs
#   (above), so a right fix lies well within it: 2.8 sigma at most over the
#   resyncs of seeds 1 to 30 and 101 to 110, while a fix 20 cm off lies 4.3
#   to 7.0 sigma away.
# - Recovery and particles kept on the table: a cloud that lost the robot
#   spreads a few particles over the table, and none may live off it.
ROBUSTNESS = localization.Robustness(
    motion_frame=localization.MotionFrame.ROBOT,
    forward_noise_per_m=0.8,
    strafe_noise_per_m=0.8,
    turn_noise_per_rad=0.02,
    turn_noise_per_m=0.0,
    false_reading_probability=0.05,
    fix_gate_sigma=4.0,
    recovery=True,
    keep_on_table=True,
    health=localization.HealthThresholds(lost_fix_distance_sigma=4.0),
)
FILTERS = ("robust", "specified")

# A resync fix that moved the estimate by more than these (a long way back
# after a relocalization, a heading that drifted) is repeated once the robot
# has settled again on the corrected estimate, at most RESYNC_REPEATS times:
# the wheels slip over the few centimetres it moves to settle (4 to 16 %).
RESYNC_AGAIN_CM = 3.0
RESYNC_AGAIN_DEG = 2.0
RESYNC_REPEATS = 2

# A robot that is LOST stops and takes a fix where it stands, every
# RELOCALIZE_EVERY_S while it stays lost, for at most RELOCALIZE_GIVE_UP_S.
RELOCALIZE_EVERY_S = 0.5
RELOCALIZE_GIVE_UP_S = 5.0
# A piece is planned again from where a relocalized robot stands at most this
# often; after that it goes from waypoint to waypoint (each with its timeout).
REPLANS_PER_PIECE = 2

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
# The follower's clock waits for a robot that lags (blocked, pushed back): the
# program leaves a trajectory this much later than its duration.
TRAJECTORY_SLACK_S = 5.0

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


@dataclass(frozen=True)
class Scenario:
    """A fault injected into the simulated run (--scenario NAME)."""

    name: str
    description: str
    misread_prob: float | None = None  # floor sensors' misread probability, instead of the default
    gyro_bias: float = 0.0  # rad/s from the start
    bump_after: int | None = None  # waypoint number after which the robot is bumped (on its next leg)
    bump: tuple[float, float, float] = (0.0, 0.40, math.pi / 2)  # m, m, rad
    wrong_fix_at: int | None = None  # waypoint number whose resync fix is off
    wrong_fix_offset_m: float = 0.20
    freeze_after: int | None = None  # waypoint number after which the odometry freezes (on its next leg)
    frozen_s: float = 2.0
    fault_delay_s: float = 0.5  # into the leg


SCENARIOS = {
    s.name: s
    for s in (
        Scenario("nominal", "no fault"),
        Scenario("bump", "after waypoint 2 the robot is shoved 40 cm and turned 90 degrees", bump_after=2),
        Scenario("misreads", "the floor sensors misread 5 % of the time", misread_prob=0.05),
        Scenario("misreads-10", "the floor sensors misread 10 % of the time", misread_prob=0.10),
        Scenario("wrong-fix", "the resync fix at waypoint 5 is 20 cm off (sigma 0.5 cm)", wrong_fix_at=5),
        Scenario("frozen-odometry", "after waypoint 6 the odometry freezes for 2 s", freeze_after=6),
        Scenario("gyro-bias", "the gyro reads 0.03 rad/s too much", gyro_bias=0.03),
    )
}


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


def build_robot(
    noise: bool, seed: int, scenario: Scenario = SCENARIOS["nominal"]
) -> tuple[drive.Drive, sim.MecanumSim, vmap.WorldMap]:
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
        gyro_bias=scenario.gyro_bias,
        sensor_misread_prob=scenario.misread_prob if scenario.misread_prob is not None else 0.002 if noise else 0.0,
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
    world: sim.MecanumSim,
    table: vmap.WorldMap,
    seed: int,
    sim_time: bool = False,
    record: pathlib.Path | None = None,
    robustness: localization.Robustness | None = ROBUSTNESS,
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
    loc = localization.Localization(
        world.odometry, config, table, worker=not sim_time, record=record, robustness=robustness
    )
    if sim_time:
        loc.tick(time_s=0.0)  # the tick at simulated time 0 seeds the cloud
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
            self.loc.tick(time_s=self.next_tick_ms / 1000)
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
    health: localization.Health = localization.Health.TRACKING  # on arrival (at a resync site: before the fix)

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
    # (x, y, covariance) of the estimate before each resync: m and the 3 x 3 covariance
    ellipses: list[tuple[float, float, list[list[float]]]] = field(default_factory=list)
    health_log: list[tuple[float, localization.Health]] = field(default_factory=list)  # (s, health) per cycle
    fault_s: float | None = None  # when the scenario's fault struck
    relocalizations: int = 0  # times the robot stopped, LOST, to take a fix where it stood
    fixes_forced: int = 0  # resync fixes refused by the gate, measured again and forced
    wrong_fix: Resync | None = None  # what came of the scenario's wrong fix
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


def push_line_reading(loc: localization.Localization, sensor: vmap.SensorOffset, time_s: float | None = None) -> None:
    """A line crossing: only the surface reading is known, not the pose.
    ``time_s``: the simulated time, for the recording (None: the service's clock)."""
    reading = localization.SurfaceMeasurement(localization.SurfaceKind.LINE, sensor, True, LINE_READING_SIGMA_CM)
    obs = localization.Observation(loc.get_pose(), [math.inf, math.inf, math.inf])
    obs.surface_measurements = [reading]
    loc.observe(obs, time_s=time_s)


@dataclass(frozen=True)
class Resync:
    """What came of a resync (push_resync)."""

    gated: bool  # the gate refused the first measurement
    forced: bool  # a second measurement agreed with it and was forced past the gate
    first_moved_m: float  # how far the first measurement moved the estimate


def push_resync(
    world: sim.MecanumSim, loc: localization.Localization, offset_m: float = 0.0, time_s: float | None = None
) -> Resync:
    """Squared up at a known place: pushes an absolute pose fix (`offset_m`:
    a fix that is wrong by that much along x). A fix the filter's gate refuses
    is measured again; when both measurements agree, the robot is where they
    say and the second is forced past the gate. Returns what came of it.
    ``time_s`` as for push_line_reading."""
    gated = loc.status().fixes_gated
    before = loc.get_pose()
    first = world.measure_pose(*RESYNC_SIGMA)
    first = foundation.Pose(x=first.x + offset_m, y=first.y, z=first.z, heading=first.heading)
    loc.observe(localization.Observation(first, list(RESYNC_SIGMA)), time_s=time_s)
    moved_m = pose_error(before, loc.get_pose())
    if loc.status().fixes_gated == gated:
        return Resync(gated=False, forced=False, first_moved_m=moved_m)
    second = world.measure_pose(*RESYNC_SIGMA)
    agree = all(
        abs(math.remainder(a - b, 2 * math.pi) if axis == 2 else a - b) <= FIXES_AGREE_SIGMA * math.sqrt(2) * sigma
        for axis, (a, b, sigma) in enumerate(
            zip((first.x, first.y, first.heading), (second.x, second.y, second.heading), RESYNC_SIGMA, strict=True)
        )
    )
    loc.observe(localization.Observation(second, list(RESYNC_SIGMA)), force=agree, time_s=time_s)
    return Resync(gated=True, forced=agree, first_moved_m=moved_m)


class FaultInjector:
    """Strikes the scenario's fault a little into the leg after its waypoint."""

    def __init__(self, scenario: Scenario, world: sim.MecanumSim) -> None:
        self.scenario, self.world = scenario, world
        self.leg = 0  # the waypoint being driven to
        self.leg_started = 0.0
        self.struck_s: float | None = None

    def start_leg(self, number: int, now: float) -> None:
        self.leg, self.leg_started = number, now

    def before_step(self, now: float) -> None:
        sc = self.scenario
        due = now - self.leg_started >= sc.fault_delay_s
        if self.struck_s is None and due:
            if sc.bump_after is not None and self.leg == sc.bump_after + 1:
                self.world.bump(*sc.bump)
                self.struck_s = now
            elif sc.freeze_after is not None and self.leg == sc.freeze_after + 1:
                self.world.odometry_frozen = True
                self.struck_s = now
        if self.world.odometry_frozen and self.struck_s is not None and now - self.struck_s >= sc.frozen_s:
            self.world.odometry_frozen = False

    def fix_offset_m(self, number: int) -> float:
        """The error of the first resync fix at waypoint `number`."""
        if self.scenario.wrong_fix_at == number:
            self.struck_s = self.struck_s if self.struck_s is not None else self.world.time
            return self.scenario.wrong_fix_offset_m
        return 0.0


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
    simulation step; ``faults`` (FaultInjector) strikes a scenario's fault;
    ``live`` gets every cycle's state (on the wall clock in real time, in
    simulated time otherwise)."""

    def __init__(
        self,
        chassis: drive.Drive,
        world: sim.MecanumSim,
        loc: localization.Localization,
        clock: sim.LoopClock,
        ticks: LocalizationTicks | None = None,
        config: drive.PoseControllerConfig = POSE_CONTROL,
        faults: FaultInjector | None = None,
        live: LiveView | None = None,
    ) -> None:
        self.chassis, self.world, self.loc, self.clock, self.ticks = chassis, world, loc, clock, ticks
        self.faults, self.live = faults, live
        self.controller = drive.PoseController(config)
        self.follower = drive.TrajectoryFollower()
        self.expiries = 0  # watchdog expiries seen
        # The follower's last command, which the pose controller takes over
        # from (None: from the measured velocity).
        self.handover: foundation.ChassisVelocity | None = None
        self.debouncers = [LineDebouncer() for _ in LINE_SENSORS]
        self.saturation = SaturationCounter(motor.get_port() for motor in chassis.get_motors())
        self.rec = RunLog()

    def command(self) -> None:
        """Sets the drive's reference: from the trajectory while one runs,
        else from the pose controller (which takes over from the follower's
        last command, and continues from the measured velocity after a goal
        change or a stall the watchdog braked)."""
        if self.chassis.get_watchdog_expiries() != self.expiries:
            self.expiries = self.chassis.get_watchdog_expiries()
            self.controller.restart()
            self.follower.restart()
            self.handover = None
        measured = self.chassis.estimate_state()
        if not self.follower.finished():
            body = self.follower.update(self.loc.get_pose(), DT, measured)
            self.chassis.set_reference(body, self.follower.get_acceleration())
            self.handover = body
            return
        start_from, self.handover = self.handover, None
        body = self.controller.update(self.loc.get_pose(), DT, measured if start_from is None else start_from)
        self.chassis.set_reference(body, foundation.ChassisVelocity())

    def follow(self, trajectory: drive.HolonomicTrajectory, on_pass: Callable[[int], None]) -> None:
        """Drives `trajectory` until its clock ends, or TRAJECTORY_SLACK_S after its duration
        (a robot that cannot keep up); on_pass(i) when it reaches its waypoint i (i >= 1).
        A robot found LOST on the way stops, relocalizes and leaves the trajectory."""
        self.follower.start(trajectory)
        times = trajectory.waypoint_times()
        passed = 1
        for _ in range(round((trajectory.duration() + TRAJECTORY_SLACK_S) / DT)):
            if self.follower.finished():
                break
            self.cycle()
            if self.relocalize_if_lost():
                break  # the trajectory was planned from an estimate that was wrong
            while passed < len(times) and self.follower.get_time() >= times[passed]:
                on_pass(passed)
                passed += 1
        self.follower.start(None)

    def cycle(self, hold: bool = False) -> None:
        """One control cycle; `hold`: stand still instead of driving on."""
        if hold:
            self.chassis.set_velocity(foundation.ChassisVelocity())
        else:
            self.command()
        self.chassis.update(DT)
        self.saturation.after_update()
        if self.faults is not None:
            self.faults.before_step(self.clock.now)
        self.world.step(DT)
        if self.ticks is not None:
            self.ticks.after_cycle(self.clock.cycles + 1)

        for sensor, debouncer in zip(LINE_SENSORS, self.debouncers, strict=False):
            if debouncer.arrived(self.world.is_on_line(sensor)):
                push_line_reading(
                    self.loc, line_reading_offset(sensor, self.chassis.estimate_state()), self.program_time_s()
                )
                self.rec.line_readings += 1

        truth, odo, est = self.world.true_pose, self.world.odometry.get_pose(), self.loc.get_pose()
        self.rec.add_cycle(truth, odo, est)
        self.rec.health_log.append((self.clock.now + DT, self.loc.status().health))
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

    def program_time_s(self) -> float | None:
        """The time of a localization step: simulated seconds when the loop
        ticks the localization, else None (the service's own clock)."""
        return self.world.time if self.ticks is not None else None

    def relocalize_if_lost(self) -> bool:
        """A LOST robot stops where it stands and takes a fix there (forced:
        the cloud is not to be trusted), again every RELOCALIZE_EVERY_S while
        it stays lost, for at most RELOCALIZE_GIVE_UP_S. True when it did."""
        if self.rec.health_log[-1][1] != localization.Health.LOST:
            return False
        self.rec.relocalizations += 1
        self.handover = None  # the robot stops
        self.chassis.reset_velocity_controllers()
        every, give_up = round(RELOCALIZE_EVERY_S / DT), round(RELOCALIZE_GIVE_UP_S / DT)
        for waited in range(give_up):
            if waited % every == 0:
                fix = self.world.measure_pose(*RESYNC_SIGMA)
                self.loc.observe(
                    localization.Observation(fix, list(RESYNC_SIGMA)), force=True, time_s=self.program_time_s()
                )
            self.cycle(hold=True)
            if self.rec.health_log[-1][1] != localization.Health.LOST:
                break
        self.controller.restart()  # from standing, not from the speed before the stop
        return True

    def settle_at(self, goal: foundation.Pose) -> bool:
        """Drives to `goal` until the controller has held it for SETTLE_S;
        False if that does not happen within WAYPOINT_TIMEOUT_S."""
        self.controller.set_goal(goal)
        settle_cycles = round(SETTLE_S / DT)
        held = 0
        for _ in range(round(WAYPOINT_TIMEOUT_S / DT)):
            self.cycle()
            if self.relocalize_if_lost():
                held = 0
                continue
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
    scenario: Scenario = SCENARIOS["nominal"],
    quiet: bool = False,
    live: LiveView | None = None,
) -> RunLog:
    """Drives the course as timed trajectories from one resync site to the
    next (and to the end): waypoints in between are passed at speed (at rest
    where the robot turns on the spot), each piece ends settled on its last
    waypoint; at a resync site pushes a pose fix once stopped and settles
    again on the corrected estimate. Returns what the run saw."""
    faults = FaultInjector(scenario, world)
    loop = ControlLoop(chassis, world, loc, clock, ticks, faults=faults, live=live)
    rec = loop.rec
    if not quiet:
        print_header()
    numbered = list(enumerate(course, start=1))
    piece: list[tuple[int, Waypoint]] = []
    for number, waypoint in numbered:
        piece.append((number, waypoint))
        if waypoint.resync or number == len(numbered):
            drive_piece(loop, piece, faults, quiet)
            piece = []
    rec.saturated_cycles = loop.saturation.cycles
    rec.fault_s = faults.struck_s
    return rec


def drive_piece(
    loop: ControlLoop, piece: Sequence[tuple[int, Waypoint]], faults: FaultInjector, quiet: bool, replans: int = 0
) -> None:
    """One trajectory from the estimate through `piece` (numbered waypoints),
    then settles on its last waypoint (with a resync there if it asks). A
    robot that relocalized on the way drives the rest of the piece on a new
    trajectory from where it stands (`replans`: how often that happened in
    this piece, at most REPLANS_PER_PIECE; then from waypoint to waypoint)."""
    world, loc, clock, rec = loop.world, loop.loc, loop.clock, loop.rec
    points = [drive.TrajectoryWaypoint(loc.get_pose(), True)]
    points += [drive.TrajectoryWaypoint(w.pose, i == len(piece) - 1) for i, (_, w) in enumerate(piece)]
    started = [clock.now]
    passed = [0]  # waypoints of the piece passed at speed
    faults.start_leg(piece[0][0], clock.now)

    def arrive(
        number: int, waypoint: Waypoint, reached: bool, estimate_error_cm: float, health: localization.Health
    ) -> None:
        arrival = Arrival(number, waypoint, reached, world.true_pose, estimate_error_cm, clock.now - started[0], health)
        rec.arrivals.append(arrival)
        if not quiet:
            print_arrival(arrival)
        started[0] = clock.now

    def on_pass(index: int) -> None:
        if index < len(points) - 1:
            number, waypoint = piece[index - 1]
            error_cm = 100 * pose_error(loc.get_pose(), world.true_pose)
            arrive(number, waypoint, True, error_cm, rec.health_log[-1][1])
            passed[0] = index
            faults.start_leg(piece[index][0], clock.now)

    relocalizations = rec.relocalizations
    loop.follow(drive.HolonomicTrajectory(points, TRAJECTORY), on_pass)
    if rec.relocalizations != relocalizations:
        rest = piece[passed[0] :]
        if rec.health_log[-1][1] != localization.Health.LOST and replans < REPLANS_PER_PIECE:
            drive_piece(loop, rest, faults, quiet, replans + 1)
            return
        for number, waypoint in rest[:-1]:  # still lost: from waypoint to waypoint
            reached = loop.settle_at(waypoint.pose)
            error_cm = 100 * pose_error(loc.get_pose(), world.true_pose)
            arrive(number, waypoint, reached, error_cm, rec.health_log[-1][1])
    number, waypoint = piece[-1]
    reached = loop.settle_at(waypoint.pose)
    estimate_error_cm = 100 * pose_error(loc.get_pose(), world.true_pose)
    health = rec.health_log[-1][1]
    if waypoint.resync:
        reached = resync_at(loop, number, waypoint, faults)
    arrive(number, waypoint, reached, estimate_error_cm, health)


def resync_at(loop: ControlLoop, number: int, waypoint: Waypoint, faults: FaultInjector) -> bool:
    """Pushes a pose fix where the robot stands at a resync site and settles
    again on the corrected estimate; a fix that moved the estimate far or
    turned it much is repeated once settled again. True when settled."""
    world, loc, rec = loop.world, loop.loc, loop.rec
    rec.clouds.append(loc.particles())
    estimate = loc.get_pose()
    rec.ellipses.append((estimate.x, estimate.y, loc.status().covariance))
    offset_m = faults.fix_offset_m(number)
    reached = False
    for _ in range(1 + RESYNC_REPEATS):
        before = loc.get_pose()
        outcome = push_resync(world, loc, offset_m, loop.program_time_s())
        rec.fixes_forced += outcome.forced
        if offset_m != 0.0:
            rec.wrong_fix = outcome
        offset_m = 0.0
        after = loc.get_pose()
        moved_cm = 100 * pose_error(before, after)
        turned_deg = abs(math.degrees(math.remainder(after.heading - before.heading, 2 * math.pi)))
        reached = loop.settle_at(waypoint.pose)
        if moved_cm <= RESYNC_AGAIN_CM and turned_deg <= RESYNC_AGAIN_DEG:
            break
    return reached


def run(
    noise: bool,
    seed: int,
    output: pathlib.Path | None,
    sim_time: bool = False,
    record: pathlib.Path | None = None,
    robust: bool = True,
    scenario: str = "nominal",
    quiet: bool = False,
    live: LiveView | None = None,
) -> dict[str, Any]:
    """Drives the course; in simulated time (``sim_time``) unpaced, with the
    localization ticked from the loop. ``record``: a file to record the
    localization's steps to; ``robust``: the ROBUSTNESS options, else the
    specified filter; ``scenario``: a name of SCENARIOS; ``quiet``: print
    nothing; ``live``: a live view to serve every cycle's state to. Returns
    the figures of the report."""
    chosen = SCENARIOS[scenario]
    chassis, world, table = build_robot(noise, seed, chosen)
    loc = start_localization(
        world, table, seed, sim_time=sim_time, record=record, robustness=ROBUSTNESS if robust else None
    )
    clock = sim.LoopClock(DT, real_time=not sim_time)
    if live is not None:
        live.set_scene(table, [waypoint.pose for waypoint in COURSE])
    if not sim_time:
        chassis.enable_watchdog(WATCHDOG_TIMEOUT_S)
    started = time.perf_counter()
    try:
        rec = drive_course(
            chassis, world, loc, COURSE, clock, LocalizationTicks(loc) if sim_time else None, chosen, quiet, live
        )
    finally:
        chassis.hard_stop()
        chassis.disable_watchdog()
    wall_s = time.perf_counter() - started
    loc.stop()
    status = loc.status()
    if record is not None:
        loc.stop_recording()

    result = report(world, loc, rec, chosen, quiet)
    result.update(
        simulated_s=clock.now,
        wall_s=wall_s,
        ticks=status.ticks,
        estimate=loc.get_pose(),
        truth=world.true_pose,
        dead_reckoning=world.odometry.get_pose(),
        watchdog_expiries=chassis.get_watchdog_expiries(),
    )
    if quiet:
        return result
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


def health_times(rec: RunLog) -> tuple[float | None, float | None, float]:
    """From the fault on (or the start): seconds to the first LOST, seconds
    from there back to TRACKING, and the seconds LOST in the whole run."""
    since = rec.fault_s if rec.fault_s is not None else 0.0
    lost_s = sum(DT for _, h in rec.health_log if h == localization.Health.LOST)
    first_lost = next((t for t, h in rec.health_log if t >= since and h == localization.Health.LOST), None)
    if first_lost is None:
        return None, None, lost_s
    back = next((t for t, h in rec.health_log if t > first_lost and h == localization.Health.TRACKING), None)
    return first_lost - since, None if back is None else back - first_lost, lost_s


def report(
    world: sim.MecanumSim,
    loc: localization.Localization,
    rec: RunLog,
    scenario: Scenario = SCENARIOS["nominal"],
    quiet: bool = False,
) -> dict[str, Any]:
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
    to_lost, to_tracking, lost_s = health_times(rec)
    status = loc.status()
    result.update(
        scenario=scenario.name,
        fault_s=rec.fault_s,
        seconds_to_lost=to_lost,
        seconds_back_to_tracking=to_tracking,
        seconds_lost=lost_s,
        relocalizations=rec.relocalizations,
        fixes_gated=status.fixes_gated,
        fixes_forced=rec.fixes_forced,
        wrong_fix_gated=None if rec.wrong_fix is None else rec.wrong_fix.gated,
        wrong_fix_moved_cm=None if rec.wrong_fix is None else 100 * rec.wrong_fix.first_moved_m,
        final_health=status.health,
    )
    if not quiet:
        print_summary(result, len(arrivals))
        print(recorded_run.describe_estimate(est))
    return result


def pose_error(a: foundation.Pose, b: foundation.Pose) -> float:
    return math.hypot(a.x - b.x, a.y - b.y)


def fmt(p: foundation.Pose) -> str:
    return f"({p.x:6.3f}, {p.y:6.3f}, {math.degrees(p.heading):7.1f})"


def print_header() -> None:
    print(
        f"{'waypoint':<30}{'goal':>26}{'true pose at rest':>26}{'error':>18}{'est. error':>12}{'time':>8}"
        f"{'health':>11}"
    )
    print(
        "poses as (x m, y m, heading deg); the estimate error and health are those on arrival, at a resync site "
        "(*) just before the fix"
    )


def print_arrival(a: Arrival) -> None:
    label = a.label + (" *" if a.waypoint.resync else "")
    error = f"{a.position_error_cm:.1f}cm {a.heading_error_deg:.1f}deg"
    missed = "" if a.reached else "  not settled"
    print(
        f"{label:<30}{fmt(a.waypoint.pose):>26}{fmt(a.truth):>26}{error:>18}{a.estimate_error_cm:>10.1f}cm"
        f"{a.seconds:>7.1f}s{a.health.name:>11}{missed}"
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
    if result["scenario"] != "nominal":
        print(f"scenario {result['scenario']}: {SCENARIOS[result['scenario']].description}")
    lost = result["seconds_to_lost"]
    if lost is None:
        print(f"health: never LOST; final {result['final_health'].name}")
    else:
        fault = result["fault_s"]
        start = f"{lost:.2f} s after the fault at {fault:.1f} s" if fault is not None else f"at {lost:.2f} s"
        back = result["seconds_back_to_tracking"]
        again = f"TRACKING again {back:.2f} s later" if back is not None else "never TRACKING again"
        print(
            f"health: LOST {start}, {again}; {result['seconds_lost']:.2f} s LOST in all; final "
            f"{result['final_health'].name}"
        )
    print(
        f"relocalized where it stood: {result['relocalizations']} times; resync fixes refused by the gate: "
        f"{result['fixes_gated']}, measured again and forced: {result['fixes_forced']}"
    )
    if result["wrong_fix_moved_cm"] is not None:
        refused = "refused by the gate" if result["wrong_fix_gated"] else "taken"
        print(f"the wrong fix: {refused}, the estimate moved {result['wrong_fix_moved_cm']:.2f} cm")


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
    # The cloud's 2-sigma covariance ellipse around the estimate before each resync.
    from matplotlib.patches import Ellipse

    for i, (ex, ey, cov) in enumerate(rec.ellipses):
        vx, vxy, vy = cov[0][0], cov[0][1], cov[1][1]  # m^2
        half_trace, root = 0.5 * (vx + vy), math.hypot(0.5 * (vx - vy), vxy)
        major, minor = math.sqrt(max(half_trace + root, 0.0)), math.sqrt(max(half_trace - root, 0.0))
        angle = math.degrees(0.5 * math.atan2(2 * vxy, vx - vy))
        ax.add_patch(
            Ellipse(
                (ex, ey),
                4 * major,
                4 * minor,
                angle=angle,
                fill=False,
                edgecolor="darkorange",
                linewidth=1.5,
                zorder=4,
                label="2-sigma ellipse of the cloud before each resync" if i == 0 else None,
            )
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
    parser.add_argument(
        "--filter",
        choices=FILTERS,
        default="robust",
        help="robust: the localization with the options that help this robot (robot-frame motion, a 5 %% "
        "false-reading mixture, a 4-sigma fix gate, recovery, particles kept on the table); specified: the "
        "plain filter (default: %(default)s)",
    )
    parser.add_argument(
        "--scenario",
        choices=tuple(SCENARIOS),
        default="nominal",
        metavar="NAME",
        help="inject a fault: "
        + "; ".join(f"{s.name}: {s.description}".replace("%", "%%") for s in SCENARIOS.values())
        + " (default: %(default)s)",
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
            robust=args.filter == "robust",
            scenario=args.scenario,
            live=live,
        )
    finally:
        if live is not None:
            live.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
