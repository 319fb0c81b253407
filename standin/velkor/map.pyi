"""
Table map: sensor offsets, line and wall segments, the world map (cm).
"""
from __future__ import annotations
import typing
__all__: list[str] = ['MapSegment', 'SegmentKind', 'SensorOffset', 'WorldMap', 'set_logging']
class SensorOffset:
    """
    A sensor's place on the robot relative to its centre, cm (body frame).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> SensorOffset:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> SensorOffset:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> SensorOffset:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self, forward_cm: float = 0.0, strafe_cm: float = 0.0) -> None:
        """
        Offsets in cm: forward, and to the robot's left.
        """
    @typing.overload
    def __init__(self, offset: tuple[float, float]) -> None:
        """
        From a (forward_cm, strafe_cm) pair.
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
    def forward_cm(self) -> float:
        """
        Offset along the robot's heading, cm.
        """
    @forward_cm.setter
    def forward_cm(self, arg0: float) -> None:
        ...
    @property
    def strafe_cm(self) -> float:
        """
        Offset to the robot's left, cm.
        """
    @strafe_cm.setter
    def strafe_cm(self, arg0: float) -> None:
        ...
class SegmentKind:
    """
    Kind of a map segment; compares equal to its code.
    
    Members:
    
      LINE : a line painted on the table (floor sensors)
    
      WALL : a wall (distance sensors)
    """
    LINE: typing.ClassVar[SegmentKind]
    WALL: typing.ClassVar[SegmentKind]
    __members__: typing.ClassVar[dict[str, SegmentKind]]
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: int) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: int) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class MapSegment:
    """
    A straight segment of the table map from (x1, y1) to (x2, y2), cm (table frame).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> MapSegment:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> MapSegment:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> MapSegment:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, kind: SegmentKind | int = SegmentKind.LINE, x1: float = 0.0, y1: float = 0.0, x2: float = 0.0, y2: float = 0.0, width: float = 0.0) -> None:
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
    def kind(self) -> SegmentKind | int:
        """
        SegmentKind.LINE (0), SegmentKind.WALL (1), or another code up to 255 (an int), which the localization ignores: decorations, zones
        """
    @kind.setter
    def kind(self, arg1: SegmentKind | int) -> None:
        ...
    @property
    def width(self) -> float:
        """
        Width of a line, cm.
        """
    @width.setter
    def width(self, arg0: float) -> None:
        ...
    @property
    def x1(self) -> float:
        """
        x of the first end, cm (table frame).
        """
    @x1.setter
    def x1(self, arg0: float) -> None:
        ...
    @property
    def x2(self) -> float:
        """
        x of the second end, cm (table frame).
        """
    @x2.setter
    def x2(self, arg0: float) -> None:
        ...
    @property
    def y1(self) -> float:
        """
        y of the first end, cm (table frame).
        """
    @y1.setter
    def y1(self, arg0: float) -> None:
        ...
    @property
    def y2(self) -> float:
        """
        y of the second end, cm (table frame).
        """
    @y2.setter
    def y2(self, arg0: float) -> None:
        ...
class WorldMap:
    """
    The table: its size and its lines and walls, cm (table frame, origin at a corner).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> WorldMap:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> WorldMap:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> WorldMap:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, width: float = 0.0, height: float = 0.0, segments: list[MapSegment] = []) -> None:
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
    def height(self) -> float:
        """
        Extent along the table's y axis, cm.
        """
    @height.setter
    def height(self, arg0: float) -> None:
        ...
    @property
    def segments(self) -> list[MapSegment]:
        """
        The lines and walls (a copy: assign a list to change them).
        """
    @segments.setter
    def segments(self, arg1: list[MapSegment]) -> None:
        ...
    @property
    def width(self) -> float:
        """
        Extent along the table's x axis, cm.
        """
    @width.setter
    def width(self, arg0: float) -> None:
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
      Python's logging instead, as records of the logger "velkor.map"
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          map.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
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
