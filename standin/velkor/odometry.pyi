"""
Odometry sources: the IOdometry interface and a settable mock.
"""
from __future__ import annotations
import typing
import velkor.foundation
__all__: list[str] = ['IOdometry', 'MockOdometry', 'sample_in_thread', 'set_logging']
class IOdometry:
    def __init__(self) -> None:
        ...
    def get_pose(self) -> velkor.foundation.Pose:
        """
        The current odometry pose (metres, radians).
        """
class MockOdometry(IOdometry):
    def __init__(self, pose: velkor.foundation.Pose = ...) -> None:
        ...
    def set_pose(self, pose: velkor.foundation.Pose) -> None:
        ...
    @property
    def read_count(self) -> int:
        """
        Number of get_pose calls answered.
        """
def sample_in_thread(odometry: IOdometry, count: int) -> list[velkor.foundation.Pose]:
    """
    Call odometry.get_pose() `count` times from a new native thread (interpreter lock released) and return the poses as a list; a failure inside the thread is raised here.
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
      Python's logging instead, as records of the logger "velkor.odometry"
      at levels TRACE (5), DEBUG, INFO, WARNING, ERROR and CRITICAL; your
      handlers, levels and filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          odometry.set_logging(True, level=logging.INFO, to_python=True)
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
