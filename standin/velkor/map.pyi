"""
Table map: sensor offsets, line and wall segments, the world map (cm).
"""
from __future__ import annotations
import typing
__all__: list[str] = ['MapSegment', 'SegmentKind', 'SensorOffset', 'WorldMap', 'set_logging']
class SensorOffset:
    __hash__: typing.ClassVar[None] = None
    forward_cm: float
    strafe_cm: float
    def __copy__(self) -> SensorOffset:
        ...
    def __deepcopy__(self, memo: dict) -> SensorOffset:
        ...
    def __eq__(self, arg0: SensorOffset) -> bool:
        ...
    def __getstate__(self) -> tuple:
        ...
    @typing.overload
    def __init__(self, forward_cm: float = 0.0, strafe_cm: float = 0.0) -> None:
        ...
    @typing.overload
    def __init__(self, offset: tuple[float, float]) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
class SegmentKind:
    """
    Kind of a map segment; compares equal to its code.
    
    Members:
    
      LINE
    
      WALL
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
    __hash__: typing.ClassVar[None] = None
    width: float
    x1: float
    x2: float
    y1: float
    y2: float
    def __copy__(self) -> MapSegment:
        ...
    def __deepcopy__(self, memo: dict) -> MapSegment:
        ...
    def __eq__(self, arg0: MapSegment) -> bool:
        ...
    def __getstate__(self) -> tuple:
        ...
    def __init__(self, kind: SegmentKind | int = SegmentKind.LINE, x1: float = 0.0, y1: float = 0.0, x2: float = 0.0, y2: float = 0.0, width: float = 0.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
    @property
    def kind(self) -> SegmentKind | int:
        """
        SegmentKind.LINE (0), SegmentKind.WALL (1), or another code up to 255 (an int), which the localization ignores: decorations, zones
        """
    @kind.setter
    def kind(self, arg1: SegmentKind | int) -> None:
        ...
class WorldMap:
    __hash__: typing.ClassVar[None] = None
    height: float
    segments: list[MapSegment]
    width: float
    def __copy__(self) -> WorldMap:
        ...
    def __deepcopy__(self, memo: dict) -> WorldMap:
        ...
    def __eq__(self, arg0: WorldMap) -> bool:
        ...
    def __getstate__(self) -> tuple:
        ...
    def __init__(self, width: float = 0.0, height: float = 0.0, segments: list[MapSegment] = []) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
def set_logging(enabled: bool, level: int | str = 2, *, to_python: bool = False) -> None:
    """
    Turn this module's log output on or off, set its level and choose where the lines go.
    
    Each module has its own switch; nothing is printed until it is turned on.
    Every call sets all three settings.
    
    enabled: True shows this module's lines, False hides them.
    level: the lowest level shown. Either the library's own scale, 0 trace,
      1 debug, 2 info (default), 3 warn, 4 error, 5 critical, 6 off; or one of
      Python's logging levels, which lets through what a Python logger at that
      level would: logging.DEBUG (10) debug, logging.INFO (20) info, 30 warn,
      40 error, 50 critical, above 50 nothing (a number between two levels admits
      the upper one: 15 shows info and above); or a name, in any case: "TRACE",
      "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL", "OFF",
      "NOTSET" (everything). Anything else raises ValueError (TypeError for a
      value that is neither int nor str).
    to_python: False (default) prints the lines on standard output, through the
      library's console logger (which shows info and above). True hands them to
      Python's logging instead, as records of the logger "velkor.map"
      at levels TRACE (5), DEBUG, INFO, WARNING, ERROR and CRITICAL; your
      handlers, levels and filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          map.set_logging(True, level=logging.INFO, to_python=True)
      A daemon thread, "vorn-log", delivers the records in the order they were
      logged, also those of the library's own threads, while the main thread
      waits or runs Python code. Records carry the time and thread of the line
      (threadName "native" for the library's threads). When more than 1024
      wait, further lines are dropped and a warning of the logger "vorn" counts
      them. At interpreter exit the waiting records are delivered; lines logged
      after that (the motors switched off at the very end) are printed on
      standard output, as without to_python. Before a signal ends the program,
      the delivery thread gets a moment to hand on what waits.
    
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
