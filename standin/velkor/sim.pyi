"""
Desktop simulation of a mecanum robot on a table map: wheels, encoders, gyro, dead-reckoning odometry and floor/wall sensors, stepped in simulated time.
"""
from __future__ import annotations
import typing
import velkor.foundation
import velkor.hal
import velkor.map
import velkor.odometry
__all__: list[str] = ['LoopClock', 'MecanumSim', 'PlanarPose', 'SimConfig', 'SimOdometry', 'integrate_body_motion', 'set_logging']
class PlanarPose:
    """
    A pose on the table in double precision (m, m, rad).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> PlanarPose:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> PlanarPose:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> PlanarPose:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, x: float = 0.0, y: float = 0.0, heading: float = 0.0) -> None:
        """
        x, y in m, heading in rad (table frame).
        """
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    @property
    def heading(self) -> float:
        """
        rad, counter-clockwise from the table's x axis
        """
    @heading.setter
    def heading(self, arg0: float) -> None:
        ...
    @property
    def x(self) -> float:
        """
        m
        """
    @x.setter
    def x(self, arg0: float) -> None:
        ...
    @property
    def y(self) -> float:
        """
        m
        """
    @y.setter
    def y(self, arg0: float) -> None:
        ...
class SimConfig:
    """
    Geometry, wheel response and noise of the simulated robot.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> SimConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> SimConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> SimConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, wheelbase: float = 0.16, track_width: float = 0.18, wheel_radius: float = 0.03, wheel_time_constant: float = 0.05, max_wheel_speed: float = 40.0, slip_std: float = 0.0, slip_bias: float = 0.0, strafe_efficiency: float = 1.0, gyro_noise_std: float = 0.0, gyro_bias: float = 0.0, sensor_misread_prob: float = 0.0, seed: int = 1) -> None:
        """
        Lengths in m, times in s, speeds in rad/s, slip, strafe and misread figures as fractions.
        """
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    @property
    def gyro_bias(self) -> float:
        """
        rad/s
        """
    @gyro_bias.setter
    def gyro_bias(self, arg0: float) -> None:
        ...
    @property
    def gyro_noise_std(self) -> float:
        """
        rad/s
        """
    @gyro_noise_std.setter
    def gyro_noise_std(self, arg0: float) -> None:
        ...
    @property
    def max_wheel_speed(self) -> float:
        """
        rad/s at 100 % open-loop power
        """
    @max_wheel_speed.setter
    def max_wheel_speed(self, arg0: float) -> None:
        ...
    @property
    def seed(self) -> int:
        """
        Seed of the simulated noise.
        """
    @seed.setter
    def seed(self, arg0: int) -> None:
        ...
    @property
    def sensor_misread_prob(self) -> float:
        """
        Chance that a floor or wall sensor reads wrong, per reading, 0 to 1.
        """
    @sensor_misread_prob.setter
    def sensor_misread_prob(self, arg0: float) -> None:
        ...
    @property
    def slip_bias(self) -> float:
        """
        fraction of wheel travel lost on the ground
        """
    @slip_bias.setter
    def slip_bias(self, arg0: float) -> None:
        ...
    @property
    def slip_std(self) -> float:
        """
        fractional ground-slip noise per step and wheel
        """
    @slip_std.setter
    def slip_std(self, arg0: float) -> None:
        ...
    @property
    def strafe_efficiency(self) -> float:
        """
        share of lateral velocity delivered
        """
    @strafe_efficiency.setter
    def strafe_efficiency(self, arg0: float) -> None:
        ...
    @property
    def track_width(self) -> float:
        """
        m
        """
    @track_width.setter
    def track_width(self, arg0: float) -> None:
        ...
    @property
    def wheel_radius(self) -> float:
        """
        m
        """
    @wheel_radius.setter
    def wheel_radius(self, arg0: float) -> None:
        ...
    @property
    def wheel_time_constant(self) -> float:
        """
        s
        """
    @wheel_time_constant.setter
    def wheel_time_constant(self, arg0: float) -> None:
        ...
    @property
    def wheelbase(self) -> float:
        """
        m
        """
    @wheelbase.setter
    def wheelbase(self, arg0: float) -> None:
        ...
class SimOdometry(velkor.odometry.IOdometry):
    """
    Dead reckoning of the simulated robot from its wheel encoders and gyro. Thread-safe.
    """
class MecanumSim:
    """
    A mecanum robot on a table, driven by the mock motors' last commands.
    """
    def __init__(self, front_left_motor: velkor.hal.IMotor, front_right_motor: velkor.hal.IMotor, back_left_motor: velkor.hal.IMotor, back_right_motor: velkor.hal.IMotor, imu: velkor.hal.IMU, table_map: velkor.map.WorldMap, config: SimConfig = ..., start: velkor.foundation.Pose = ...) -> None:
        """
        The robot on table_map at start (table frame: m, rad), its wheels driven by the four motors.
        """
    def bump(self, dx: float, dy: float, dheading: float) -> None:
        """
        A bump: shove the robot by (dx, dy) m on the table and turn it by dheading rad at once; the wheels, the encoders and the gyro feel nothing of it.
        """
    def is_at_wall(self, sensor: velkor.map.SensorOffset) -> bool:
        """
        Whether a wall sensor at this offset touches a wall or table edge (noise included).
        """
    def is_on_line(self, sensor: velkor.map.SensorOffset) -> bool:
        """
        Whether a floor sensor at this offset sees a line (noise included).
        """
    def measure_pose(self, sigma_x: float, sigma_y: float, sigma_heading: float) -> velkor.foundation.Pose:
        """
        An absolute pose fix with Gaussian error per axis (m, m, rad).
        """
    def set_gyro_bias(self, bias_rad_s: float) -> None:
        """
        Add a constant offset (rad/s) to the gyro's yaw rate from now on (config.gyro_bias).
        """
    def step(self, dt: float) -> None:
        """
        Advance by dt seconds of simulated time.
        """
    def teleport(self, pose: velkor.foundation.Pose) -> None:
        """
        Put the robot at rest at a pose; the odometry restarts there.
        """
    @property
    def config(self) -> SimConfig:
        """
        A copy of the simulation's configuration.
        """
    @property
    def odometry(self) -> SimOdometry:
        """
        The robot's dead-reckoning odometry.
        """
    @property
    def odometry_frozen(self) -> bool:
        """
        While True the odometry keeps reporting its last pose (a dead odometry) as the robot moves.
        """
    @odometry_frozen.setter
    def odometry_frozen(self, arg1: bool) -> None:
        ...
    @property
    def time(self) -> float:
        """
        Simulated seconds since construction.
        """
    @property
    def true_pose(self) -> velkor.foundation.Pose:
        """
        True pose on the table (m, rad).
        """
    @property
    def true_velocity(self) -> velkor.foundation.ChassisVelocity:
        """
        True body velocity (m/s, rad/s).
        """
    @property
    def wheel_speeds(self) -> tuple[float, float, float, float]:
        """
        Wheel angular velocities in rad/s (front-left, front-right, back-left, back-right).
        """
class LoopClock:
    """
    The clock of a control loop: each wait() ends one period of the program's time.
    
    real_time=False (simulated time): wait() returns at once, so a run goes as fast as the machine allows and repeats bit for bit for a seed. Background workers on the wall clock do not see the motion at its pace: tick the localization from the loop (Localization(..., worker=False) and tick()).
    real_time=True: wait() sleeps until the period's wall-clock deadline, fixed rate without catch-up, so that background workers (the localization's 100 Hz worker) see the motion as on the robot.
    """
    def __init__(self, period_s: float, *, real_time: bool) -> None:
        """
        period_s: seconds per cycle, greater than 0 and at most 86400.
        """
    def wait(self) -> None:
        """
        End the current cycle: in real time, sleep until its deadline (other Python threads run meanwhile).
        """
    @property
    def cycles(self) -> int:
        """
        Cycles ended so far (wait() calls).
        """
    @property
    def late_cycles(self) -> int:
        """
        Real-time cycles that were already past their deadline when wait() was called.
        """
    @property
    def now(self) -> float:
        """
        Seconds of program time: cycles * period_s.
        """
    @property
    def period_s(self) -> float:
        """
        Seconds per cycle.
        """
    @property
    def real_time(self) -> bool:
        """
        Whether wait() paces the loop to the wall clock.
        """
def integrate_body_motion(pose: PlanarPose, velocity: velkor.foundation.ChassisVelocity, dt: float) -> PlanarPose:
    """
    The pose after moving at a body-frame velocity (m/s, m/s, rad/s) for dt seconds, turned into the table frame at the heading halfway through the step; the new heading is wrapped to [-pi, pi).
    """
def set_logging(enabled: bool, level: int | str = 2, *, to_python: bool = False, everywhere: bool = False) -> None:
    """
    Turn this module's log output on or off, set its level and choose where the lines go.
    
    Each module has its own switch; nothing is printed until it is turned on.
    Every call sets all three settings; with everywhere=True it sets them for
    every module of the library.
    
    enabled: True shows this module's lines, False hides them.
    level: the lowest level shown, a number or a name. 0 to 6 are the library's
      own scale, each standing for one of Python's levels:
          0 trace    TRACE (9, just below logging.DEBUG)
          1 debug    logging.DEBUG (10)
          2 info     logging.INFO (20), the default
          3 warn     logging.WARNING (30)
          4 error    logging.ERROR (40)
          5 critical logging.CRITICAL (50)
          6 off      nothing
      so 5 is critical here, not a Python level below DEBUG. From 7 on a number
      is one of Python's levels and lets through what a Python logger at that
      level would: 7 to 9 trace, logging.DEBUG debug, 11 to 20 info (15 shows
      info and above), 21 to 30 warn, 31 to 40 error, 41 to 50 critical, above
      50 nothing; 0 is also logging.NOTSET: everything. Names, in any case:
      "TRACE", "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL",
      "OFF", "NOTSET" (everything). Anything else raises ValueError (TypeError
      for a value that is neither int nor str).
    to_python: False (default) prints the lines on standard output, through the
      library's console logger (which shows info and above). True hands them to
      Python's logging instead, as records of the logger "velkor.sim"
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          sim.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
      A daemon thread, "vorn-log", delivers the records in the order they were
      logged, also those of the library's own threads, while the main thread
      waits or runs Python code. Records carry the time, thread and source line
      of the line (pathname relative to the library's source tree, threadName
      "native" for the library's threads). When more than 1024 wait, further
      lines are dropped and a warning of the logger "vorn" counts them. At
      interpreter exit the waiting records are delivered; lines logged after
      that (the motors switched off at the very end) are printed on standard
      output, as without to_python. Before a signal ends the program, the
      delivery thread gets a moment to hand on what waits.
    everywhere: False (default) sets this module's switch only. True sets the
      same three settings on every module of the library that is loaded
      (holonomic, drive, localization and the velkor modules, the mock platform
      included) and on each one imported later, until the next call with
      everywhere=True; a later call without it changes only its own module.
    
    Which switch shows which lines: a line belongs to the module whose code runs it.
      holonomic: the wheel adapters of a MecanumKinematics, also when Drive.update
        drives the model ("MotorAdapter::..." warnings; logger "vorn.holonomic").
      drive: its velocity and pose controllers (in Drive.update too) and
        drive.MotorAdapter objects ("vorn.drive"); and the mock platform
        ("vorn.platform"): the mock motors ("Mock Motor ..."), the Drive
        watchdog ("Drive watchdog: ...", from a native thread, also while the
        program's loop is stuck) and the shutdown guard's final "Mock Motor
        disableAll executed".
      velkor.hal: the mock platform, the same switch as drive's.
      localization: the localization worker ("Localization: ...") and the thread
        manager ("ThreadManager: ..."; "vorn.localization").
    """
__version__: str
