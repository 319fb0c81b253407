"""A robot program on the simulated table.

Written the way a team writes its match program: it builds the four wheel
motors, the mecanum kinematics, the chassis velocity loop with the IMU, the
odometry and the table map, starts the localization, then drives a course
with strafing and turning at a 100 Hz control loop. At each resync site it
pushes an absolute pose observation, and whenever a floor sensor crosses a
line it pushes a line reading. At the end it prints how far the localization
estimate and plain dead reckoning were from the truth, and draws the run into
a PNG picture.

On a desktop the motors are the mock platform's and the table is
``velkor.sim``: the simulation reads the motor commands, turns the wheels and
feeds encoders, gyro and floor sensor back, with wheel slip and gyro noise.

Two clocks:
- real time (default): the loop is paced to the wall clock and the
  localization's own worker ticks at 100 Hz in the background, as on the robot;
- ``--sim-time``: the loop runs unpaced in simulated time and ticks the
  localization itself once per 10 ms of simulated time: the course takes a
  fraction of a second, and a seed gives the same run bit for bit.

``--record PATH`` records what the localization saw; ``--replay PATH`` (or
``examples/replay.py PATH``) reruns such a recording offline to the same
estimates.

    python examples/robot_program.py [--no-noise] [--seed N] [--output PATH]
                                     [--sim-time] [--record PATH] [--replay PATH]
"""

from __future__ import annotations

import argparse
import math
import pathlib
import sys
import time
from dataclasses import dataclass, field

import replay as recorded_run  # examples/replay.py

from velkor import foundation, hal, kinematics, map as vmap, odometry, sim  # noqa: F401  (register types)

import drive
import holonomic
import localization

# Robot geometry (m) and encoder resolution.
WHEELBASE_M = 0.16
TRACK_WIDTH_M = 0.18
WHEEL_RADIUS_M = 0.03
TICKS_PER_REV = 8192  # 2048-line quadrature encoder on the wheel
MAX_WHEEL_SPEED = 30.0  # rad/s, desaturation limit

CONTROL_HZ = 100
CONTROL_PERIOD_MS = 1000 // CONTROL_HZ
DT = CONTROL_PERIOD_MS / 1000  # s
LOCALIZATION_TICK_MS = 10  # the localization's tick period (its worker's rate: 100 Hz)
PARTICLE_COUNT = 256

# Floor sensors looking down for lines: one at the front, one on the left side.
LINE_SENSORS = (
    vmap.SensorOffset(forward_cm=8.0, strafe_cm=0.0),
    vmap.SensorOffset(forward_cm=0.0, strafe_cm=9.0),
)

# Standard deviation of a resync fix (m, m, rad): squared up at a known place.
RESYNC_SIGMA = (0.005, 0.005, 0.01)


@dataclass
class Leg:
    """One piece of the course: a body-frame velocity held for a time."""

    name: str
    seconds: float
    vx: float = 0.0  # m/s
    vy: float = 0.0  # m/s
    wz: float = 0.0  # rad/s
    resync: bool = False  # push an absolute pose fix when the leg ends

    @property
    def velocity(self) -> foundation.ChassisVelocity:
        return foundation.ChassisVelocity(vx=self.vx, vy=self.vy, wz=self.wz)

    @property
    def cycles(self) -> int:
        return round(self.seconds * CONTROL_HZ)


# The course: what to drive, apart from how the loop drives it (drive_course).
COURSE = [
    Leg("forward", 3.0, vx=0.25, resync=True),
    Leg("strafe left", 2.4, vy=0.18),
    Leg("turn left", 2.0, wz=math.pi / 4, resync=True),
    Leg("diagonal", 2.6, vx=0.12, vy=-0.12, resync=True),
    Leg("strafe right", 2.0, vy=-0.15, resync=True),
    Leg("turn right", 2.0, wz=-math.pi / 4),
    Leg("forward and turn", 3.0, vx=0.15, wz=-0.25),
    Leg("final strafe right", 2.0, vy=-0.15, resync=True),
    Leg("settle", 1.0),
]

START = foundation.Pose(x=0.30, y=0.25, z=0.0, heading=0.0)


def build_table() -> vmap.WorldMap:
    """A 240 x 120 cm table with a few painted lines and two walls (cm)."""
    line, wall = 0, 1
    segments = [
        vmap.MapSegment(kind=line, x1=60.0, y1=10.0, x2=60.0, y2=110.0, width=2.0),
        vmap.MapSegment(kind=line, x1=120.0, y1=10.0, x2=120.0, y2=110.0, width=2.0),
        vmap.MapSegment(kind=line, x1=180.0, y1=10.0, x2=180.0, y2=110.0, width=2.0),
        vmap.MapSegment(kind=line, x1=20.0, y1=60.0, x2=220.0, y2=60.0, width=2.0),
        vmap.MapSegment(kind=wall, x1=0.0, y1=95.0, x2=30.0, y2=95.0, width=2.0),
        vmap.MapSegment(kind=wall, x1=210.0, y1=0.0, x2=210.0, y2=25.0, width=2.0),
    ]
    return vmap.WorldMap(width=240.0, height=120.0, segments=segments)


def build_robot(noise: bool, seed: int):
    calibration = hal.MotorCalibration(ticks_to_rad=2.0 * math.pi / TICKS_PER_REV, vel_lpf_alpha=0.6)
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
    for axis in (config.vx, config.vy):
        axis.pid = foundation.PidGains(kp=0.3, ki=0.5, kd=0.0)
    config.wz.pid = foundation.PidGains(kp=0.8, ki=1.5, kd=0.0)
    chassis = drive.Drive(kin, config, imu)

    sim_config = sim.SimConfig(
        wheelbase=WHEELBASE_M,
        track_width=TRACK_WIDTH_M,
        wheel_radius=WHEEL_RADIUS_M,
        wheel_time_constant=0.04,
        slip_std=0.08 if noise else 0.0,
        slip_bias=0.04 if noise else 0.0,
        strafe_efficiency=0.88 if noise else 1.0,
        gyro_noise_std=0.01 if noise else 0.0,
        sensor_misread_prob=0.002 if noise else 0.0,
        seed=seed,
    )
    table = build_table()
    world = sim.MecanumSim(fl, fr, bl, br, imu, table, sim_config, START)
    return chassis, world, table


def start_localization(world, table, seed: int, sim_time: bool = False, record=None):
    """Starts the particle filter on the robot's odometry; returns once the cloud is seeded.

    In simulated time no worker runs: the loop ticks the service (LocalizationTicks).
    With ``record`` the service writes every step to that file from its first tick on."""
    # Process noise per 10 ms tick: the gyro keeps the heading tight; wheel slip
    # makes the translation error grow with the distance travelled.
    config = localization.LocalizationConfig(
        tick_period_ms=LOCALIZATION_TICK_MS,
        particle_count=PARTICLE_COUNT,
        process_translation_noise_m=0.0003,
        process_translation_noise_per_m=0.08,
        process_heading_noise_rad=0.001,
        process_heading_noise_per_rad=0.05,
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

    def __init__(self, loc, tick_period_ms: int = LOCALIZATION_TICK_MS, cycle_ms: int = CONTROL_PERIOD_MS):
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


def commanded_course(start, course) -> list[tuple[float, float]]:
    """The course as commanded, integrated perfectly: one (x, y) in m per control cycle."""
    pose = sim.PlanarPose(x=start.x, y=start.y, heading=start.heading)
    path = []
    for leg in course:
        velocity = leg.velocity
        for _ in range(leg.cycles):
            pose = sim.integrate_body_motion(pose, velocity, DT)
            path.append((pose.x, pose.y))
    return path


class LineDebouncer:
    """One floor sensor's line reading: a reading counts once two cycles in a row agree."""

    def __init__(self):
        self.on_line = False
        self.last_raw = False

    def arrived(self, raw: bool) -> bool:
        """Takes this cycle's raw reading; True when the sensor has just come onto a line."""
        seen = raw if raw == self.last_raw else self.on_line
        self.last_raw = raw
        arrived = seen and not self.on_line
        self.on_line = seen
        return arrived


@dataclass
class RunLog:
    """What the run saw, for the report and the picture (positions in m)."""

    true_path: list = field(default_factory=list)
    odo_path: list = field(default_factory=list)
    est_path: list = field(default_factory=list)
    clouds: list = field(default_factory=list)  # the particles before each resync
    resyncs: list = field(default_factory=list)  # true positions of the resync sites
    squared_errors: list = field(default_factory=list)  # estimate to truth, m^2
    line_readings: int = 0

    def add_cycle(self, truth, odo, est) -> None:
        self.true_path.append((truth.x, truth.y))
        self.odo_path.append((odo.x, odo.y))
        self.est_path.append((est.x, est.y))
        self.squared_errors.append(pose_error(est, truth) ** 2)


def push_line_reading(loc, sensor) -> None:
    """A line crossing: only the surface reading is known, not the pose."""
    reading = localization.SurfaceMeasurement(localization.SurfaceKind.LINE, sensor, True, 1.0)
    obs = localization.Observation(loc.get_pose(), [math.inf, math.inf, math.inf])
    obs.surface_measurements = [reading]
    loc.observe(obs)


def resync(world, loc, rec: RunLog, label: str) -> None:
    """Squared up at a known place: pushes an absolute pose fix and prints the site."""
    truth, odo = world.true_pose, world.odometry.get_pose()
    est_before = loc.get_pose()
    rec.clouds.append(loc.particles())
    fix = world.measure_pose(*RESYNC_SIGMA)
    loc.observe(localization.Observation(fix, list(RESYNC_SIGMA)))
    rec.resyncs.append((truth.x, truth.y))
    print_row(label, truth, odo, est_before)


def drive_course(chassis, world, loc, course, clock, ticks=None) -> RunLog:
    """Drives every leg of the course at the control rate, pushing line readings
    and resync fixes. ``clock`` (a velkor.sim.LoopClock) ends each cycle;
    ``ticks`` (LocalizationTicks) ticks a worker-less localization after each
    simulation step."""
    rec = RunLog()
    debouncers = [LineDebouncer() for _ in LINE_SENSORS]
    print_header()
    for index, leg in enumerate(course, start=1):
        chassis.set_velocity(leg.velocity)
        for _ in range(leg.cycles):
            chassis.update(DT)
            world.step(DT)
            if ticks is not None:
                ticks.after_cycle(clock.cycles + 1)

            for sensor, debouncer in zip(LINE_SENSORS, debouncers):
                if debouncer.arrived(world.is_on_line(sensor)):
                    push_line_reading(loc, sensor)
                    rec.line_readings += 1

            rec.add_cycle(world.true_pose, world.odometry.get_pose(), loc.get_pose())
            clock.wait()

        if leg.resync:
            resync(world, loc, rec, f"{index}. {leg.name}")
    return rec


def run(noise: bool, seed: int, output: pathlib.Path, sim_time: bool = False, record=None) -> dict:
    """Drives the course; in simulated time (``sim_time``) unpaced, with the
    localization ticked from the loop. ``record``: a file to record the
    localization's steps to. Returns the figures of the report."""
    chassis, world, table = build_robot(noise, seed)
    loc = start_localization(world, table, seed, sim_time=sim_time, record=record)
    clock = sim.LoopClock(DT, real_time=not sim_time)
    started = time.perf_counter()
    rec = drive_course(chassis, world, loc, COURSE, clock, LocalizationTicks(loc) if sim_time else None)
    wall_s = time.perf_counter() - started
    chassis.hard_stop()
    loc.stop()
    status = loc.status()
    if record is not None:
        loc.stop_recording()

    ideal_path = commanded_course(START, COURSE)
    result = report(world, loc, rec, ideal_path)
    result.update(simulated_s=clock.now, wall_s=wall_s, ticks=status.ticks, estimate=loc.get_pose(),
                  truth=world.true_pose, dead_reckoning=world.odometry.get_pose())
    mode = "simulated time" if sim_time else "real time"
    print(f"clock: {mode}, {clock.now:.1f} s of driving in {wall_s:.2f} s of wall time; "
          f"localization ticks: {status.ticks}")
    if record is not None:
        print(f"recording: {record}")
    if output is not None:
        draw(output, table, rec, ideal_path)
        print(f"picture: {output}")
    return result


def report(world, loc, rec: RunLog, ideal_path) -> dict:
    """Prints where the run ended and how far estimate and dead reckoning were from the truth."""
    truth, odo, est = world.true_pose, world.odometry.get_pose(), loc.get_pose()
    result = {
        "rms_estimate_cm": 100 * math.sqrt(sum(rec.squared_errors) / len(rec.squared_errors)),
        "final_estimate_cm": 100 * pose_error(est, truth),
        "final_dead_reckoning_cm": 100 * pose_error(odo, truth),
        "max_course_deviation_cm": 100 * max(math.hypot(a[0] - b[0], a[1] - b[1])
                                             for a, b in zip(rec.true_path, ideal_path)),
        "line_readings": rec.line_readings,
    }
    print_row("end", truth, odo, est)
    print_summary(result)
    print(recorded_run.describe_estimate(est))
    return result


def pose_error(a, b) -> float:
    return math.hypot(a.x - b.x, a.y - b.y)


def fmt(p) -> str:
    return f"({p.x:6.3f}, {p.y:6.3f}, {math.degrees(p.heading):7.1f})"


def print_header() -> None:
    print(f"{'after leg':<24}{'true pose':>26}{'dead reckoning':>26}{'estimate':>26}{'est. error':>11}")
    print("poses as (x m, y m, heading deg); at a resync site the estimate and its error are those just before "
          "the fix is applied")


def print_row(site: str, truth, odo, est) -> None:
    print(f"{site:<24}{fmt(truth):>26}{fmt(odo):>26}{fmt(est):>26}{100 * pose_error(est, truth):>9.1f}cm")


def print_summary(result: dict) -> None:
    print()
    print(f"estimate error over the run (RMS): {result['rms_estimate_cm']:.1f} cm")
    print(f"final error: estimate {result['final_estimate_cm']:.1f} cm, "
          f"dead reckoning {result['final_dead_reckoning_cm']:.1f} cm")
    print(f"largest distance of the true path from the commanded course: {result['max_course_deviation_cm']:.1f} cm")
    print(f"line readings pushed: {result['line_readings']}")


def draw(path, table, rec: RunLog, ideal_path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(12, 6.5))
    w, h = table.width / 100, table.height / 100
    ax.plot([0, w, w, 0, 0], [0, 0, h, h, 0], color="black", linewidth=2)
    for seg in table.segments:
        style = dict(color="0.75", linewidth=4) if seg.kind == 0 else dict(color="saddlebrown", linewidth=4)
        ax.plot([seg.x1 / 100, seg.x2 / 100], [seg.y1 / 100, seg.y2 / 100], solid_capstyle="butt", **style)
    for i, cloud in enumerate(rec.clouds):
        ax.scatter([p[0] for p in cloud], [p[1] for p in cloud], s=3, color="purple", alpha=0.5,
                   label="particles before each resync" if i == 0 else None, zorder=3)
    ax.plot(*zip(*ideal_path), color="0.4", linestyle=":", linewidth=1, label="commanded course")
    ax.plot(*zip(*rec.true_path), color="green", linewidth=2, label="true path")
    ax.plot(*zip(*rec.odo_path), color="red", linestyle="--", linewidth=1.2, label="dead reckoning")
    ax.plot(*zip(*rec.est_path), color="blue", linewidth=1, label="localization estimate")
    ax.scatter(*zip(*rec.resyncs), marker="x", color="black", s=60, label="resync sites", zorder=4)
    ax.set_aspect("equal")
    ax.set_xlim(-0.05, w + 0.05)
    ax.set_ylim(-0.05, h + 0.05)
    ax.set_xlabel("x (m)")
    ax.set_ylabel("y (m)")
    ax.set_title("Robot run on the simulated table")
    ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=4, fontsize=8)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=120, bbox_inches="tight")
    plt.close(fig)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-noise", action="store_true", help="ideal wheels, gyro and sensors")
    parser.add_argument("--seed", type=int, default=7, help="noise and particle-filter seed")
    parser.add_argument("--output", type=pathlib.Path, default=pathlib.Path("out/robot_run.png"),
                        help="where to write the picture")
    parser.add_argument("--sim-time", action="store_true",
                        help="run unpaced in simulated time, ticking the localization from the loop")
    parser.add_argument("--record", type=pathlib.Path, metavar="PATH",
                        help="record what the localization saw to PATH (one JSON object per line)")
    parser.add_argument("--replay", type=pathlib.Path, metavar="PATH",
                        help="do not drive: replay the recording at PATH and print its final estimate")
    args = parser.parse_args(argv)
    if args.replay is not None:
        return recorded_run.main([str(args.replay)])
    if args.record is not None:
        args.record.parent.mkdir(parents=True, exist_ok=True)
    run(noise=not args.no_noise, seed=args.seed, output=args.output, sim_time=args.sim_time, record=args.record)
    return 0


if __name__ == "__main__":
    sys.exit(main())
