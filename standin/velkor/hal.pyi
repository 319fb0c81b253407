"""
Hardware layer: motor calibration, the mock motor and its registers, the IMU.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['CommandKind', 'Direction', 'IMU', 'IMotor', 'Motor', 'MotorCalibration', 'PortRegisters', 'SPEED_MAGNITUDE_PER_PERCENT', 'VELOCITY_COMMAND_RATE_HZ', 'claimed_ports', 'is_speed_mode_active', 'port_registers', 'set_bemf_register', 'set_encoder_position', 'set_logging', 'set_speed_mode']
class MotorCalibration:
    __hash__: typing.ClassVar[None] = None
    has_pid_gains: bool
    kd: float
    ki: float
    kp: float
    ticks_to_rad: float
    vel_lpf_alpha: float
    def __copy__(self) -> MotorCalibration:
        ...
    def __deepcopy__(self, memo: dict) -> MotorCalibration:
        ...
    def __eq__(self, arg0: MotorCalibration) -> bool:
        ...
    def __getstate__(self) -> tuple:
        ...
    def __init__(self, ticks_to_rad: float = 0.006283185307179587, vel_lpf_alpha: float = 0.5, kp: float = 0.0, ki: float = 0.0, kd: float = 0.0, has_pid_gains: bool = False) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
    def validate(self) -> None:
        """
        Raise ValueError naming the first invalid field.
        """
class IMotor:
    def brake(self) -> None:
        ...
    def get_bemf(self) -> int:
        ...
    def get_calibration(self) -> MotorCalibration:
        """
        A copy of the motor's calibration.
        """
    def get_firmware_pid_gains(self) -> tuple:
        """
        The stored firmware gains as a (kp, ki, kd) tuple.
        """
    def get_port(self) -> int:
        ...
    def get_position(self) -> int:
        ...
    def is_inverted(self) -> bool:
        ...
    def off(self) -> None:
        ...
    def set_calibration(self, calibration: MotorCalibration) -> None:
        ...
    def set_firmware_pid_gains(self, kp: float, ki: float, kd: float) -> None:
        ...
    def set_speed(self, percent: int) -> None:
        ...
    def set_velocity(self, velocity: int) -> None:
        ...
class Motor(IMotor):
    @staticmethod
    def disable_all() -> None:
        """
        Switch every port off.
        """
    def __init__(self, port: int, inverted: bool = False, calibration: MotorCalibration = ...) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def set_bemf_simulation(self, enabled: bool, target: int = 0, time_constant: float = 0.0) -> None:
        """
        Make get_bemf answer a first-order response (time_constant in seconds) to the last set_velocity.
        """
class Direction:
    """
    Codes of a port's direction register.
    
    Members:
    
      OFF
    
      REVERSE
    
      FORWARD
    """
    FORWARD: typing.ClassVar[Direction]
    OFF: typing.ClassVar[Direction]
    REVERSE: typing.ClassVar[Direction]
    __members__: typing.ClassVar[dict[str, Direction]]
    def __and__(self, other: typing.Any) -> typing.Any:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __ge__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __gt__(self, other: typing.Any) -> bool:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: int) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __invert__(self) -> typing.Any:
        ...
    def __le__(self, other: typing.Any) -> bool:
        ...
    def __lt__(self, other: typing.Any) -> bool:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __or__(self, other: typing.Any) -> typing.Any:
        ...
    def __rand__(self, other: typing.Any) -> typing.Any:
        ...
    def __repr__(self) -> str:
        ...
    def __ror__(self, other: typing.Any) -> typing.Any:
        ...
    def __rxor__(self, other: typing.Any) -> typing.Any:
        ...
    def __setstate__(self, state: int) -> None:
        ...
    def __str__(self) -> str:
        ...
    def __xor__(self, other: typing.Any) -> typing.Any:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class CommandKind:
    """
    The kind of command a port last received.
    
    Members:
    
      STOP : nothing yet, or brake / off / disable_all
    
      PERCENT : set_speed
    
      VELOCITY : set_velocity
    """
    PERCENT: typing.ClassVar[CommandKind]
    STOP: typing.ClassVar[CommandKind]
    VELOCITY: typing.ClassVar[CommandKind]
    __members__: typing.ClassVar[dict[str, CommandKind]]
    def __and__(self, other: typing.Any) -> typing.Any:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __ge__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __gt__(self, other: typing.Any) -> bool:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: int) -> None:
        ...
    def __int__(self) -> int:
        ...
    def __invert__(self) -> typing.Any:
        ...
    def __le__(self, other: typing.Any) -> bool:
        ...
    def __lt__(self, other: typing.Any) -> bool:
        ...
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __or__(self, other: typing.Any) -> typing.Any:
        ...
    def __rand__(self, other: typing.Any) -> typing.Any:
        ...
    def __repr__(self) -> str:
        ...
    def __ror__(self, other: typing.Any) -> typing.Any:
        ...
    def __rxor__(self, other: typing.Any) -> typing.Any:
        ...
    def __setstate__(self, state: int) -> None:
        ...
    def __str__(self) -> str:
        ...
    def __xor__(self, other: typing.Any) -> typing.Any:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class PortRegisters:
    __hash__: typing.ClassVar[None] = None
    def __copy__(self) -> PortRegisters:
        ...
    def __deepcopy__(self, memo: dict) -> PortRegisters:
        ...
    def __eq__(self, arg0: PortRegisters) -> bool:
        ...
    def __getstate__(self) -> tuple:
        ...
    def __init__(self, direction: int = 0, magnitude: int = 0, position: float = 0.0, bemf: float = 0.0, command_kind: int = 0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
    @property
    def bemf(self) -> float:
        ...
    @property
    def command_kind(self) -> int:
        """
        The CommandKind of the last command received.
        """
    @property
    def direction(self) -> int:
        """
        A Direction code.
        """
    @property
    def magnitude(self) -> int:
        """
        |percent| x SPEED_MAGNITUDE_PER_PERCENT after set_speed, |velocity| after set_velocity.
        """
    @property
    def position(self) -> float:
        ...
class IMU:
    yaw_axis: int
    yaw_scale: float
    def __init__(self, yaw_axis: int = 0, yaw_scale: float = 1.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def read_gyro(self) -> tuple:
        """
        The angular rates about x, y, z in rad/s.
        """
    def set_rates(self, x: float, y: float, z: float) -> None:
        """
        Set the angular rates about x, y, z in rad/s.
        """
def claimed_ports() -> list[int]:
    """
    Ports currently claimed by motors, ascending.
    """
def is_speed_mode_active() -> bool:
    ...
def port_registers(port: int) -> PortRegisters:
    """
    A snapshot of a port's registers (all zero for a port outside 0..3).
    """
def set_bemf_register(port: int, value: float) -> None:
    """
    Write a port's back-EMF register.
    """
def set_encoder_position(port: int, ticks: float) -> None:
    """
    Write a port's encoder position register, in ticks.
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
      Python's logging instead, as records of the logger "velkor.hal" (and
      "vorn.platform" for the mock platform's lines)
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          hal.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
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
def set_speed_mode(active: bool) -> None:
    """
    Switch the process-wide speed mode on or off.
    """
SPEED_MAGNITUDE_PER_PERCENT: int = 4
VELOCITY_COMMAND_RATE_HZ: int = 200
__version__: str
