"""
Python bindings for libvorn-holonomic
"""
from __future__ import annotations
import typing
import velkor.foundation
import velkor.hal
import velkor.kinematics
__all__: list[str] = ['MecanumKinematics', 'set_logging']
class MecanumKinematics(velkor.kinematics.IKinematics):
    def __init__(self, front_left_motor: velkor.hal.Motor, front_right_motor: velkor.hal.Motor, back_left_motor: velkor.hal.Motor, back_right_motor: velkor.hal.Motor, wheelbase: float, track_width: float, wheel_radius: float) -> None:
        ...
    def apply_command(self, cmd: velkor.foundation.ChassisVelocity, dt: float) -> velkor.kinematics.MotorCommands:
        ...
    def apply_power_command(self, direction: velkor.foundation.ChassisVelocity, power_percent: int) -> None:
        """
        Command motors at raw open-loop power using kinematics for direction
        """
    def estimate_state(self) -> velkor.foundation.ChassisVelocity:
        ...
    def get_max_wheel_speed(self) -> float:
        """
        Get the max wheel speed limit (rad/s). 0 = disabled.
        """
    def get_wheel_radius(self) -> float:
        """
        Get the wheel radius in meters
        """
    def hard_stop(self) -> None:
        ...
    def reset_encoders(self) -> None:
        """
        Reset encoder tracking to prevent stale deltas after odometry reset
        """
    def set_max_wheel_speed(self, max_wheel_speed: float) -> None:
        """
        Set max wheel speed (rad/s) for desaturation. 0 = disabled.
        """
    def supports_lateral_motion(self) -> bool:
        """
        Returns True since mecanum drives can strafe
        """
    def wheel_count(self) -> int:
        ...
    @property
    def motors(self) -> list[velkor.hal.IMotor]:
        """
        List of motors managed by this kinematics model
        """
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
      Python's logging instead, as records of the logger "vorn.holonomic"
      at levels TRACE (5), DEBUG, INFO, WARNING, ERROR and CRITICAL; your
      handlers, levels and filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          holonomic.set_logging(True, level=logging.INFO, to_python=True)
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
