"""
Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import os
import typing
import velkor.foundation
import velkor.map
import velkor.odometry
__all__: list[str] = ['Localization', 'LocalizationConfig', 'LocalizationStatus', 'Observation', 'ReplayResult', 'SurfaceKind', 'SurfaceMeasurement', 'replay', 'set_logging']
class SurfaceKind:
    """
    What a surface measurement looks for.
    
    Members:
    
      LINE : a line painted on the table (a floor sensor)
    
      WALL : a wall or the table's edge (a distance sensor)
    """
    LINE: typing.ClassVar[SurfaceKind]
    WALL: typing.ClassVar[SurfaceKind]
    __members__: typing.ClassVar[dict[str, SurfaceKind]]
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
class SurfaceMeasurement:
    """
    Map-projected boolean sensor observation used as a soft particle likelihood.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> SurfaceMeasurement:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names.
        """
    def __copy__(self) -> SurfaceMeasurement:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> SurfaceMeasurement:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, kind: SurfaceKind, sensor: velkor.map.SensorOffset | tuple[float, float], detected: bool = True, sigma_cm: float = 1.0) -> None:
        """
        sensor: a SensorOffset or a (forward_cm, strafe_cm) pair, cm; sigma_cm in cm.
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
    def detected(self) -> bool:
        """
        Whether the sensor sees the surface.
        """
    @detected.setter
    def detected(self, arg0: bool) -> None:
        ...
    @property
    def forward_cm(self) -> float:
        """
        The sensor's offset along the robot's heading, cm.
        """
    @property
    def kind(self) -> SurfaceKind:
        """
        What the sensor looks for: SurfaceKind.LINE or WALL.
        """
    @kind.setter
    def kind(self, arg0: SurfaceKind) -> None:
        ...
    @property
    def sensor(self) -> tuple[float, float]:
        """
        The sensor's place on the robot, (forward_cm, strafe_cm), cm (body frame).
        """
    @sensor.setter
    def sensor(self, arg1: velkor.map.SensorOffset | tuple[float, float]) -> None:
        ...
    @property
    def sigma_cm(self) -> float:
        """
        Uncertainty of where the surface is seen, cm (standard deviation).
        """
    @sigma_cm.setter
    def sigma_cm(self, arg0: float) -> None:
        ...
    @property
    def strafe_cm(self) -> float:
        """
        The sensor's offset to the robot's left, cm.
        """
class Observation:
    """
    Soft-snap observation pushed by Resync-Steps.
    
    sigma is the per-axis (x, y, theta) measurement standard deviation. An axis with infinite sigma is left untouched.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> Observation:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names.
        """
    def __copy__(self) -> Observation:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Observation:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, pose: velkor.foundation.Pose, sigma: collections.abc.Sequence[float] | numpy.typing.NDArray[numpy.float64] = (0.001, 0.001, 0.001)) -> None:
        """
        Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use ``math.inf`` on an axis to leave it untouched.
        """
    @typing.overload
    def __init__(self, pose: velkor.foundation.Pose, sigma: collections.abc.Sequence[float] | numpy.typing.NDArray[numpy.float64] = (0.001, 0.001, 0.001), *, surface_measurements: list[SurfaceMeasurement]) -> None:
        """
        Construct an Observation with its surface measurements (a list of SurfaceMeasurement).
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
    def pose(self) -> velkor.foundation.Pose:
        """
        The measured pose (table frame: m, rad).
        """
    @pose.setter
    def pose(self, arg0: velkor.foundation.Pose) -> None:
        ...
    @property
    def sigma(self) -> tuple[float, float, float]:
        """
        Standard deviations (x m, y m, heading rad); math.inf leaves an axis unmeasured.
        """
    @sigma.setter
    def sigma(self, arg1: collections.abc.Sequence[float] | numpy.typing.NDArray[numpy.float64]) -> None:
        ...
    @property
    def surface_measurements(self) -> list[SurfaceMeasurement]:
        """
        Floor-line and wall readings taken at the pose.
        """
    @surface_measurements.setter
    def surface_measurements(self, arg0: list[SurfaceMeasurement]) -> None:
        ...
class LocalizationConfig:
    """
    Configuration for the Localization background tick loop and particle filter.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> LocalizationConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names.
        """
    def __copy__(self) -> LocalizationConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> LocalizationConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, tick_period_ms: int = 10, particle_count: int = 128, process_translation_noise_m: float = 0.002, process_translation_noise_per_m: float = 0.02, process_heading_noise_rad: float = 0.01, process_heading_noise_per_rad: float = 0.05, observation_injection_ratio: float = 0.35, resample_effective_sample_ratio: float = 0.5, rng_seed: int = 1592594996) -> None:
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
    def observation_injection_ratio(self) -> float:
        """
        Share of the particles redrawn around every observation, 0 to 1.
        """
    @observation_injection_ratio.setter
    def observation_injection_ratio(self, arg0: float) -> None:
        ...
    @property
    def particle_count(self) -> int:
        """
        Number of particles made when the cloud is seeded.
        """
    @particle_count.setter
    def particle_count(self, arg0: int) -> None:
        ...
    @property
    def process_heading_noise_per_rad(self) -> float:
        """
        Heading noise (standard deviation) per rad turned in the tick, rad per rad.
        """
    @process_heading_noise_per_rad.setter
    def process_heading_noise_per_rad(self, arg0: float) -> None:
        ...
    @property
    def process_heading_noise_rad(self) -> float:
        """
        Fixed part of the per-tick heading noise (standard deviation), rad.
        """
    @process_heading_noise_rad.setter
    def process_heading_noise_rad(self, arg0: float) -> None:
        ...
    @property
    def process_translation_noise_m(self) -> float:
        """
        Fixed part of the per-tick translation noise (standard deviation), m.
        """
    @process_translation_noise_m.setter
    def process_translation_noise_m(self, arg0: float) -> None:
        ...
    @property
    def process_translation_noise_per_m(self) -> float:
        """
        Translation noise (standard deviation) per m travelled in the tick, m per m.
        """
    @process_translation_noise_per_m.setter
    def process_translation_noise_per_m(self, arg0: float) -> None:
        ...
    @property
    def resample_effective_sample_ratio(self) -> float:
        """
        Resample when the effective sample size falls below this share of the particles, 0 to 1.
        """
    @resample_effective_sample_ratio.setter
    def resample_effective_sample_ratio(self, arg0: float) -> None:
        ...
    @property
    def rng_seed(self) -> int:
        """
        Seed of the filter's random generator.
        """
    @rng_seed.setter
    def rng_seed(self, arg0: int) -> None:
        ...
    @property
    def tick_period_ms(self) -> int:
        """
        Background tick period in milliseconds (default 10 = 100 Hz).
        """
    @tick_period_ms.setter
    def tick_period_ms(self, arg0: int) -> None:
        ...
class Localization:
    """
    Thread-safe particle-filter localization service.
    
    Owns a background thread that polls the supplied IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the destructor calls ``stop()`` and joins the worker thread.
    """
    def __enter__(self) -> Localization:
        """
        The localization itself, for `with Localization(...) as loc:`.
        """
    def __exit__(self, exc_type: typing.Any, exc_value: typing.Any, traceback: typing.Any) -> None:
        """
        Leaving the with block stops the worker, as stop() does, then the recording, as stop_recording() does (OSError when writing the file failed). An exception raised in the block is not suppressed.
        """
    @typing.overload
    def __init__(self, odometry: velkor.odometry.IOdometry, config: LocalizationConfig = ..., table_map: velkor.map.WorldMap | None = None, *, worker: bool = True, record: str | os.PathLike[str] | None = None) -> None:
        ...
    @typing.overload
    def __init__(self, odometry: None, config: LocalizationConfig = ..., table_map: velkor.map.WorldMap | None = None, *, worker: bool = True, record: str | os.PathLike[str] | None = None) -> None:
        ...
    def get_pose(self) -> velkor.foundation.Pose:
        """
        Snapshot of the current world pose. Thread-safe.
        """
    def observe(self, observation: Observation) -> None:
        """
        Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched. The odometry is read too, as the new reference of the next tick. Should that read raise, the observation has already been applied and the error is raised after it: applying the same observation again (a retry) counts it twice.
        """
    def particles(self) -> list[tuple[float, float, float, float]]:
        """
        Snapshot of the particle cloud as a list of (x, y, heading, weight) tuples (metres, radians); empty until the cloud is seeded. Thread-safe.
        """
    def particles_array(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Snapshot of the particle cloud as a new numpy.ndarray of shape (N, 4), dtype float64, C-contiguous, columns x, y, heading, weight (metres, radians); shape (0, 4) until the cloud is seeded. Thread-safe. Imports numpy when it is not loaded yet: that call may take a few hundred milliseconds, and other Python threads may run during the import.
        """
    def start(self) -> None:
        """
        Idempotent. The constructor already calls this; tests may re-call. Raises RuntimeError once the program is exiting (after the exit hook that stops every worker has run): no worker can start then.
        """
    def start_recording(self, path: str | os.PathLike[str]) -> None:
        """
        Record every step of the service to the file at path (created or truncated): the configuration and map, each tick's odometry reading and each observation with the odometry reading it took, in the order they reached the filter, with the estimate after each. replay(path) reruns the file to the same estimates. Steps are queued in memory and written by a thread of the recording; stop_recording(), dropping the service or the end of the program writes the rest and closes the file. A recording starts on a fresh service only (no tick or observation yet): pass record=path to the constructor, or construct with worker=False and call start() after this. Raises RuntimeError when already recording, not fresh, or when another recording of this process writes that file (under any name), OSError when the file cannot be created; a call that fails leaves the file as it was. A write that fails later (a full disk) ends the recording at its last whole step: status().recording_error says so at once, stop_recording() raises it, and the end of the program warns of one never raised.
        """
    def status(self) -> LocalizationStatus:
        """
        Snapshot of the service's health as a LocalizationStatus (initialized, ticks, observations, seconds_since_last_tick, odometry_errors, odometry_non_finite, failed_ticks, worker_running, recording_error). Thread-safe.
        """
    def stop(self) -> None:
        """
        Idempotent. Joins the worker thread. The destructor also calls this.
        """
    def stop_recording(self) -> None:
        """
        Write the queued steps and the end record and close the recording. Does nothing when not recording. Raises OSError when writing the file failed (the file ends with the last whole step before the failure).
        """
    def tick(self) -> None:
        """
        Run one tick from the caller: read the odometry, then seed, re-anchor or propagate the cloud, exactly as the worker's tick does. For a program that keeps its own time, such as a simulation stepped faster than real time: construct with worker=False (no worker is started; start() starts one later) and call tick() once per tick period of the program's clock. Does nothing without an odometry. Raises RuntimeError while the worker is running, and whatever the odometry raises (the filter is then unchanged).
        """
    def wait_until_initialized(self, timeout_s: float) -> bool:
        """
        Wait until the service is initialized, at most timeout_s seconds (math.inf: no limit); True when it is, False on timeout. Other Python threads run meanwhile, and Ctrl-C ends the wait.
        """
    @property
    def initialized(self) -> bool:
        """
        True once the cloud is seeded (by the first tick with a finite odometry reading, or by an observation): from then on get_pose() returns an estimate, not the all-zero pose.
        """
    @property
    def recording(self) -> str | None:
        """
        The path of the file being recorded, or None.
        """
class LocalizationStatus:
    """
    Health of a Localization, as one snapshot (Localization.status()).
    
    initialized: the cloud is seeded, get_pose() returns an estimate.
    ticks: ticks whose odometry reading was finite (seeded, moved or re-anchored the cloud).
    observations: observations applied.
    seconds_since_last_tick: wall-clock seconds since the last such tick; None before the first.
    odometry_errors: odometry reads that raised, in ticks and in observe().
    odometry_non_finite: odometry reads that returned a non-finite pose, in ticks and in observe().
    failed_ticks: ticks that ended in an error: the odometry raised (also counted in odometry_errors) or the filter failed (e.g. MemoryError seeding a huge cloud). The worker logs such a failure, at most once a second, and goes on; tick() raises it.
    worker_running: the background worker runs.
    recording_error: why the recording stopped early, e.g. "cannot write <path>: No space left on device" (its file keeps every whole step before the failure; stop_recording() raises it as OSError), or None: not recording, or every write succeeded.
    
    Every tick that reads the odometry counts once in ticks, odometry_non_finite or failed_ticks.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    failed_ticks: int
    initialized: bool
    observations: int
    odometry_errors: int
    odometry_non_finite: int
    recording_error: str | None
    seconds_since_last_tick: float | None
    ticks: int
    worker_running: bool
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> LocalizationStatus:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names.
        """
    def __copy__(self) -> LocalizationStatus:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> LocalizationStatus:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, initialized: bool = False, ticks: int = 0, observations: int = 0, seconds_since_last_tick: float | None = None, odometry_errors: int = 0, odometry_non_finite: int = 0, failed_ticks: int = 0, worker_running: bool = False, recording_error: str | None = None) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
class ReplayResult:
    """
    What replay() made of a recording.
    
    config: the LocalizationConfig of the recorded service.
    ticks, observations: the tick and observation records replayed.
    estimates: the replayed estimate (Pose) after each step, in file order.
    final_estimate: the estimate after the last step.
    matched: every estimate written in the file equals the replayed one bit for bit.
    first_mismatch_line: the 1-based line of the first step whose estimate differs, or None.
    complete: the file ends with the end record (the recording was closed, not cut off).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    complete: bool
    config: LocalizationConfig
    estimates: list[velkor.foundation.Pose]
    final_estimate: velkor.foundation.Pose
    first_mismatch_line: int | None
    matched: bool
    observations: int
    ticks: int
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> ReplayResult:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names.
        """
    def __copy__(self) -> ReplayResult:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> ReplayResult:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, config: LocalizationConfig, ticks: int, observations: int, estimates: list[velkor.foundation.Pose], final_estimate: velkor.foundation.Pose, matched: bool, first_mismatch_line: int | None, complete: bool) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
def replay(path: str | os.PathLike[str]) -> ReplayResult:
    """
    Rerun a recording (Localization.start_recording) offline through the same filter and return a ReplayResult: the estimate after every step and whether each equals the recorded one bit for bit. Raises OSError when the file cannot be read, and ValueError "<path>:<line>: <what is wrong>" when it is not a well-formed recording (no header or an invalid one, another format version, more than a recording may ask for, invalid JSON or UTF-8 or a garbled number, an unknown record type, steps out of sequence). A recording cut off by a killed program replays up to its last whole line, with complete False. Ctrl-C stops a long replay (KeyboardInterrupt). The format is described in docs/localization-record.md.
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
      Python's logging instead, as records of the logger "vorn.localization"
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          localization.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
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
