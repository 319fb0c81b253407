"""
Hardware layer: motor calibration, the mock motor and its registers, the IMU.
"""
from __future__ import annotations
import typing
__all__: list[str] = ['CommandKind', 'Direction', 'IMU', 'IMotor', 'Motor', 'MotorCalibration', 'PortRegisters', 'SPEED_MAGNITUDE_PER_PERCENT', 'VELOCITY_COMMAND_RATE_HZ', 'claimed_ports', 'is_speed_mode_active', 'port_registers', 'set_bemf_register', 'set_encoder_position', 'set_logging', 'set_speed_mode']
class MotorCalibration:
    """
    A motor's encoder scale, velocity filter and optional firmware PID gains.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> MotorCalibration:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> MotorCalibration:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> MotorCalibration:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, ticks_to_rad: float = 0.006283185307179587, vel_lpf_alpha: float = 0.5, kp: float = 0.0, ki: float = 0.0, kd: float = 0.0, has_pid_gains: bool = False) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    def validate(self) -> None:
        """
        Raise ValueError naming the first invalid field.
        """
    @property
    def has_pid_gains(self) -> bool:
        """
        Whether kp, ki, kd are given to the motor's firmware.
        """
    @has_pid_gains.setter
    def has_pid_gains(self, arg0: bool) -> None:
        ...
    @property
    def kd(self) -> float:
        """
        Firmware PID derivative gain (firmware units).
        """
    @kd.setter
    def kd(self, arg0: float) -> None:
        ...
    @property
    def ki(self) -> float:
        """
        Firmware PID integral gain (firmware units).
        """
    @ki.setter
    def ki(self, arg0: float) -> None:
        ...
    @property
    def kp(self) -> float:
        """
        Firmware PID proportional gain (firmware units).
        """
    @kp.setter
    def kp(self, arg0: float) -> None:
        ...
    @property
    def ticks_to_rad(self) -> float:
        """
        Wheel rotation per encoder tick, rad per tick; must be > 0.
        """
    @ticks_to_rad.setter
    def ticks_to_rad(self, arg0: float) -> None:
        ...
    @property
    def vel_lpf_alpha(self) -> float:
        """
        Weight of the newest sample in the encoder-velocity low-pass filter, 0 to 1.
        """
    @vel_lpf_alpha.setter
    def vel_lpf_alpha(self, arg0: float) -> None:
        ...
class IMotor:
    """
    A wheel motor with an encoder (the interface every motor class implements).
    """
    def brake(self) -> None:
        """
        Stop the wheel actively (short brake).
        """
    def get_bemf(self) -> int:
        """
        The back-EMF velocity reading (the controller's units).
        """
    def get_calibration(self) -> MotorCalibration:
        """
        A copy of the motor's calibration.
        """
    def get_firmware_pid_gains(self) -> tuple[float, float, float]:
        """
        The stored firmware gains as a (kp, ki, kd) tuple.
        """
    def get_port(self) -> int:
        """
        The motor's port, 0 to 3.
        """
    def get_position(self) -> int:
        """
        The encoder position, ticks.
        """
    def is_inverted(self) -> bool:
        """
        True when the motor is mounted mirrored: commands and encoder are reversed.
        """
    def off(self) -> None:
        """
        Switch the motor off (coast).
        """
    def set_calibration(self, calibration: MotorCalibration) -> None:
        """
        Replace the motor's calibration (a copy); read at the next encoder update.
        """
    def set_firmware_pid_gains(self, kp: float, ki: float, kd: float) -> None:
        """
        Store the firmware PID gains (firmware units).
        """
    def set_speed(self, percent: int) -> None:
        """
        Open-loop power, percent of full power, -100 to 100 (IndexError beyond).
        """
    def set_velocity(self, velocity: int) -> None:
        """
        Closed-loop velocity command, encoder ticks per 5 ms (VELOCITY_COMMAND_RATE_HZ = 200).
        """
class Motor(IMotor):
    """
    The mock platform's motor on a port, 0 to 3.
    """
    @staticmethod
    def disable_all() -> None:
        """
        Switch every port off.
        """
    def __init__(self, port: int, inverted: bool = False, calibration: MotorCalibration = ...) -> None:
        """
        Claim a port, 0 to 3; inverted=True for a motor mounted mirrored (usually the right-hand side).
        """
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
    
      OFF : no power
    
      REVERSE : driving backwards
    
      FORWARD : driving forwards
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
    """
    A snapshot of a mock port's registers.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> PortRegisters:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> PortRegisters:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> PortRegisters:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, direction: int = 0, magnitude: int = 0, position: float = 0.0, bemf: float = 0.0, command_kind: int = 0) -> None:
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
    def bemf(self) -> float:
        """
        The back-EMF register (the controller's units).
        """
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
        """
        The encoder position, ticks.
        """
class IMU:
    """
    The mock gyro: rates about x, y, z in rad/s; yaw_axis and yaw_scale pick the yaw rate.
    """
    def __init__(self, yaw_axis: int = 0, yaw_scale: float = 1.0) -> None:
        """
        yaw_axis: 1 selects x, 2 selects y, anything else z; yaw_scale multiplies that rate (-1.0 upside down).
        """
    def __repr__(self) -> str:
        ...
    def read_gyro(self) -> tuple[float, float, float]:
        """
        The angular rates about x, y, z in rad/s.
        """
    def set_rates(self, x: float, y: float, z: float) -> None:
        """
        Set the angular rates about x, y, z in rad/s.
        """
    @property
    def yaw_axis(self) -> int:
        """
        Which rate is the yaw rate: 1 x, 2 y, anything else (0 included) z.
        """
    @yaw_axis.setter
    def yaw_axis(self, arg0: int) -> None:
        ...
    @property
    def yaw_scale(self) -> float:
        """
        Factor on the selected rate, so that counter-clockwise is positive (-1.0 upside down).
        """
    @yaw_scale.setter
    def yaw_scale(self, arg0: float) -> None:
        ...
def claimed_ports() -> list[int]:
    """
    Ports currently claimed by motors, ascending.
    """
def is_speed_mode_active() -> bool:
    """
    Whether the process-wide speed mode is on.
    """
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
