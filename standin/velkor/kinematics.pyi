"""
Drive-train models: MotorCommands and the IKinematics interface.
"""
from __future__ import annotations
import typing
import velkor.foundation
import velkor.hal
__all__: list[str] = ['IKinematics', 'MotorCommands', 'set_logging']
class MotorCommands:
    """
    The wheel commands a drive-train model computed.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> MotorCommands:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> MotorCommands:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> MotorCommands:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, wheel_velocities: list[float] = [], saturated: bool = False, aux: int = 0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    @property
    def aux(self) -> int:
        """
        A model's own extra code (0 when unused).
        """
    @aux.setter
    def aux(self, arg0: int) -> None:
        ...
    @property
    def saturated(self) -> bool:
        """
        True when the command was scaled down to the wheel speed limit.
        """
    @saturated.setter
    def saturated(self, arg0: bool) -> None:
        ...
    @property
    def wheel_velocities(self) -> list[float]:
        """
        Wheel angular velocities, rad/s, positive rolling the robot forward, in the wheel order front-left, front-right, back-left, back-right.
        """
    @wheel_velocities.setter
    def wheel_velocities(self, arg0: list[float]) -> None:
        ...
class IKinematics:
    """
    A drive-train model: chassis velocities to wheel commands and back; subclass it in Python.
    """
    def __init__(self) -> None:
        """
        For a subclass: a model written in Python.
        """
    def apply_command(self, cmd: velkor.foundation.ChassisVelocity, dt: float) -> MotorCommands:
        """
        Command the wheels for a chassis velocity (body frame: m/s, rad/s) over dt seconds.
        """
    def apply_power_command(self, direction: velkor.foundation.ChassisVelocity, power_percent: int) -> None:
        """
        Open-loop power in a direction (body frame, only its proportions count), percent -100 to 100.
        """
    def estimate_state(self) -> velkor.foundation.ChassisVelocity:
        """
        The chassis velocity the wheel encoders show (body frame: m/s, rad/s).
        """
    def get_wheel_radius(self) -> float:
        """
        The wheel radius, m.
        """
    def hard_stop(self) -> None:
        """
        Brake every wheel now.
        """
    def reset_encoders(self) -> None:
        """
        Forget the last encoder readings, so that the next update measures no jump.
        """
    def supports_lateral_motion(self) -> bool:
        """
        True when the drive train can move sideways.
        """
    def wheel_count(self) -> int:
        """
        The number of wheels.
        """
    @property
    def motors(self) -> list[velkor.hal.IMotor]:
        """
        The model's motors in wheel order.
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
      Python's logging instead, as records of the logger "velkor.kinematics"
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          kinematics.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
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
