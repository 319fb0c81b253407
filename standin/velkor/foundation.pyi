"""
Shared value records: Pose, ChassisVelocity, PidGains, Feedforward.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['ChassisVelocity', 'Feedforward', 'PidGains', 'Pose', 'set_logging']
class Pose:
    """
    A pose on the table (table frame): position in m, heading in rad, counter-clockwise.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> Pose:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> Pose:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Pose:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, x: float = 0.0, y: float = 0.0, z: float = 0.0, heading: float = 0.0) -> None:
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
    def heading(self) -> float:
        """
        Heading, rad, counter-clockwise from the table's +x axis (table frame).
        """
    @heading.setter
    def heading(self, arg0: float) -> None:
        ...
    @property
    def x(self) -> float:
        """
        Position along the table's x axis, m (table frame).
        """
    @x.setter
    def x(self, arg0: float) -> None:
        ...
    @property
    def y(self) -> float:
        """
        Position along the table's y axis, m (table frame).
        """
    @y.setter
    def y(self, arg0: float) -> None:
        ...
    @property
    def z(self) -> float:
        """
        Height, m; carried through unchanged.
        """
    @z.setter
    def z(self, arg0: float) -> None:
        ...
class ChassisVelocity:
    """
    A velocity of the robot in its own frame (body frame): vx, vy in m/s, wz in rad/s.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> ChassisVelocity:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> ChassisVelocity:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> ChassisVelocity:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, vx: float = 0.0, vy: float = 0.0, wz: float = 0.0) -> None:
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
    def vx(self) -> float:
        """
        Forward speed, m/s (body frame).
        """
    @vx.setter
    def vx(self, arg0: float) -> None:
        ...
    @property
    def vy(self) -> float:
        """
        Speed to the robot's left, m/s (body frame).
        """
    @vy.setter
    def vy(self, arg0: float) -> None:
        ...
    @property
    def wz(self) -> float:
        """
        Yaw rate, rad/s, counter-clockwise seen from above.
        """
    @wz.setter
    def wz(self, arg0: float) -> None:
        ...
class PidGains:
    """
    Gains of a PID controller; the output comes in the controlled axis's unit.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> PidGains:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> PidGains:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> PidGains:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, kp: float = 0.0, ki: float = 0.0, kd: float = 0.0) -> None:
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
    def kd(self) -> float:
        """
        Derivative gain, s.
        """
    @kd.setter
    def kd(self, arg0: float) -> None:
        ...
    @property
    def ki(self) -> float:
        """
        Integral gain, 1/s.
        """
    @ki.setter
    def ki(self, arg0: float) -> None:
        ...
    @property
    def kp(self) -> float:
        """
        Proportional gain, dimensionless (output per unit of error).
        """
    @kp.setter
    def kp(self, arg0: float) -> None:
        ...
class Feedforward:
    """
    Feed-forward kS*sign(v) + kV*v + kA*a; the output comes in the controlled axis's unit.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> Feedforward:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> Feedforward:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Feedforward:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, kS: float = 0.0, kV: float = 0.0, kA: float = 0.0) -> None:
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
    def kA(self) -> float:
        """
        Acceleration term, s.
        """
    @kA.setter
    def kA(self, arg0: float) -> None:
        ...
    @property
    def kS(self) -> float:
        """
        Static term, in the axis's unit, signed as the reference.
        """
    @kS.setter
    def kS(self, arg0: float) -> None:
        ...
    @property
    def kV(self) -> float:
        """
        Velocity term, dimensionless (output per unit of reference).
        """
    @kV.setter
    def kV(self, arg0: float) -> None:
        ...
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
      Python's logging instead, as records of the logger "velkor.foundation"
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          foundation.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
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
