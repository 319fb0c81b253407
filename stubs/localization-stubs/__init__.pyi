"""
Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import os
import pybind11_stubgen.typing_ext
import typing
import velkor.foundation
import velkor.map
import velkor.odometry
__all__: list[str] = ['Health', 'HealthThresholds', 'Localization', 'LocalizationConfig', 'LocalizationStatus', 'MotionFrame', 'Observation', 'ReplayResult', 'Robustness', 'SurfaceKind', 'SurfaceMeasurement', 'replay', 'set_logging']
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
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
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
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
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
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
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
class MotionFrame:
    """
    The frame in which an odometry increment moves the particles.
    
    TABLE: the table-frame delta along the table axes for every particle (specified).
    ROBOT: the increment in the odometry's own frame (forward, left, turn), applied along each particle's own heading.
    
    Members:
    
      TABLE
    
      ROBOT
    """
    ROBOT: typing.ClassVar[MotionFrame]
    TABLE: typing.ClassVar[MotionFrame]
    __members__: typing.ClassVar[dict[str, MotionFrame]]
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
class Health:
    """
    Whether to trust the pose (LocalizationStatus.health): TRACKING, UNCERTAIN (drive with care), LOST (do not trust the pose). The thresholds are HealthThresholds.
    
    Members:
    
      TRACKING
    
      UNCERTAIN
    
      LOST
    """
    LOST: typing.ClassVar[Health]
    TRACKING: typing.ClassVar[Health]
    UNCERTAIN: typing.ClassVar[Health]
    __members__: typing.ClassVar[dict[str, Health]]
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
class HealthThresholds:
    """
    When LocalizationStatus.health turns UNCERTAIN or LOST; math.inf never fires.
    
    Spreads are square roots of the cloud's covariance (position: the long axis of its x-y ellipse), in m and rad. LOST when the position or heading spread reaches lost_*, when likelihood_short / likelihood_long falls below lost_likelihood_ratio, when the odometry's reading has not changed for lost_odometry_stale_s seconds (a real odometry changes every tick, even at rest), or for fix_alarm_s seconds after a fix that lay lost_fix_distance_sigma or more (Mahalanobis) from the cloud, applied or refused. Otherwise UNCERTAIN when a spread reaches uncertain_*, the likelihood ratio falls below uncertain_likelihood_ratio or the odometry has travelled uncertain_distance_since_fix_m since the last fix or seed. Seconds are tick time (ticks x tick_period_ms).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    fix_alarm_s: float
    lost_fix_distance_sigma: float
    lost_heading_sigma_rad: float
    lost_likelihood_ratio: float
    lost_odometry_stale_s: float
    lost_position_sigma_m: float
    uncertain_distance_since_fix_m: float
    uncertain_heading_sigma_rad: float
    uncertain_likelihood_ratio: float
    uncertain_position_sigma_m: float
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> HealthThresholds:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> HealthThresholds:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> HealthThresholds:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, uncertain_position_sigma_m: float = 0.03, lost_position_sigma_m: float = 0.1, uncertain_heading_sigma_rad: float = 0.1, lost_heading_sigma_rad: float = 0.35, uncertain_likelihood_ratio: float = 0.3, lost_likelihood_ratio: float = 0.05, lost_odometry_stale_s: float = 0.5, lost_fix_distance_sigma: float = 6.0, fix_alarm_s: float = 1.0, uncertain_distance_since_fix_m: float = 3.0) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
class Robustness:
    """
    Options of a Localization for a robot that leaves its nominal run; each is off by default, and a default Robustness is the specified filter (same estimates, same random draws). Recorded in recordings.
    
    motion_frame: MotionFrame.TABLE (specified) or MotionFrame.ROBOT: the odometry's increment in its own frame applied along each particle's heading, with per-step noise sigmas process_translation_noise_m + d * forward_noise_per_m forward and + d * strafe_noise_per_m sideways (m, d the step's length in m), process_heading_noise_rad + |turn| * turn_noise_per_rad + d * turn_noise_per_m on the turn (rad).
    false_reading_probability: chance that a surface reading is false; its likelihood becomes (1 - p) * the specified one + p * its peak, so one misread costs a particle at most ln(1 / p). 0: specified.
    fix_gate_sigma: a fix farther than this from the cloud (Mahalanobis over its measured axes, cloud covariance plus the fix's own) is refused and counted in status().fixes_gated, unless observe(..., force=True). math.inf: no gate.
    multiply_weights: weights multiply across observations until resampling, resampled particles restart at equal weight, particles injected around a fix are weighted by likelihood x prior / proposal (prior: a Gaussian fitted to the cloud). False: every observation replaces the weights (specified).
    recovery: when likelihood_short falls below recovery_ratio x likelihood_long, up to recovery_max_share of the particles are redrawn uniformly over the table before an observation weighs them (needs a table map).
    likelihood_short_rate, likelihood_long_rate: smoothing rates per observation of the two averages.
    keep_on_table: a particle outside the table's extent gets no weight at the next observation.
    health: the HealthThresholds of status().health.
    
    validate() raises ValueError naming the first field without a meaning; Localization does too.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    false_reading_probability: float
    fix_gate_sigma: float
    health: HealthThresholds
    keep_on_table: bool
    likelihood_long_rate: float
    likelihood_short_rate: float
    motion_frame: MotionFrame
    multiply_weights: bool
    recovery: bool
    recovery_max_share: float
    recovery_ratio: float
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> Robustness:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> Robustness:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> Robustness:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, motion_frame: MotionFrame = ..., forward_noise_per_m: float = 0.02, strafe_noise_per_m: float = 0.02, turn_noise_per_rad: float = 0.05, turn_noise_per_m: float = 0.0, false_reading_probability: float = 0.0, fix_gate_sigma: float = ..., multiply_weights: bool = False, recovery: bool = False, recovery_ratio: float = 0.1, recovery_max_share: float = 0.1, likelihood_short_rate: float = 0.3, likelihood_long_rate: float = 0.03, keep_on_table: bool = False, health: HealthThresholds = ...) -> None:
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
        Raise ValueError naming the first field (in declaration order) whose value has no meaning.
        """
    @property
    def forward_noise_per_m(self) -> float:
        """
        m of forward sigma per m travelled
        """
    @forward_noise_per_m.setter
    def forward_noise_per_m(self, arg0: float) -> None:
        ...
    @property
    def strafe_noise_per_m(self) -> float:
        """
        m of sideways sigma per m travelled
        """
    @strafe_noise_per_m.setter
    def strafe_noise_per_m(self, arg0: float) -> None:
        ...
    @property
    def turn_noise_per_m(self) -> float:
        """
        rad of turn sigma per m travelled
        """
    @turn_noise_per_m.setter
    def turn_noise_per_m(self, arg0: float) -> None:
        ...
    @property
    def turn_noise_per_rad(self) -> float:
        """
        rad of turn sigma per rad turned
        """
    @turn_noise_per_rad.setter
    def turn_noise_per_rad(self, arg0: float) -> None:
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
    def __init__(self, odometry: velkor.odometry.IOdometry, config: LocalizationConfig = ..., table_map: velkor.map.WorldMap | None = None, *, worker: bool = True, record: str | os.PathLike[str] | None = None, robustness: Robustness | None = None) -> None:
        ...
    @typing.overload
    def __init__(self, odometry: None, config: LocalizationConfig = ..., table_map: velkor.map.WorldMap | None = None, *, worker: bool = True, record: str | os.PathLike[str] | None = None, robustness: Robustness | None = None) -> None:
        ...
    def get_pose(self) -> velkor.foundation.Pose:
        """
        Snapshot of the current world pose. Thread-safe.
        """
    def observe(self, observation: Observation, *, force: bool = False, time_s: float | None = None) -> None:
        """
        Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched. The odometry is read too, as the new reference of the next tick. Should that read raise, the observation has already been applied and the error is raised after it: applying the same observation again (a retry) counts it twice. With Robustness.fix_gate_sigma, a fix too far from the cloud is refused (nothing changes; status().fixes_gated counts it) unless force is True: for a fix the program knows is right. time_s: as for tick() (a program that passes its time to tick() passes it here too). Raises ValueError for a time_s that is not finite.
        """
    def particles(self) -> list[tuple[float, float, float, float]]:
        """
        Snapshot of the particle cloud as a list of (x, y, heading, weight) tuples (metres, radians); empty until the cloud is seeded. Thread-safe.
        """
    def particles_array(self) -> numpy.typing.NDArray[numpy.float64]:
        """
        Snapshot of the particle cloud as a new numpy.ndarray of shape (N, 4), dtype float64, C-contiguous, columns x, y, heading, weight (metres, radians); shape (0, 4) until the cloud is seeded. Thread-safe. Imports numpy when it is not loaded yet: that call may take a few hundred milliseconds, and other Python threads may run during the import.
        """
    def seed(self, pose: velkor.foundation.Pose, sigma: typing.Any, *, time_s: float | None = None) -> None:
        """
        Seed the cloud afresh around pose with the standard deviations sigma (x m, y m, heading rad; three finite numbers >= 0, given as for Observation), and take the odometry's reading as the reference, as observe() does. Counts as a fix; recorded (time_s as for tick()). Raises ValueError for a sigma that is negative or not finite, or a time_s that is not finite.
        """
    def seed_uniform(self, region: typing.Annotated[list[float], pybind11_stubgen.typing_ext.FixedSize(4)] | None = None, *, time_s: float | None = None) -> None:
        """
        Seed the cloud uniformly over the table (or over region = (x_min, y_min, x_max, y_max) in metres) and over every heading: a start from an unknown pose. Takes the odometry's reading as the reference; counts as a fix; recorded (time_s as for tick()). Raises ValueError without a table map and region, for a region that is not finite or empty, or a time_s that is not finite.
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
        Snapshot of the service's health as a LocalizationStatus (initialized, ticks, observations, seconds_since_last_tick, odometry_errors, odometry_non_finite, failed_ticks, worker_running, recording_error, and the trust signals: health, covariance, effective_sample_size, last_observation_likelihood, likelihood_short, likelihood_long, seconds_since_fix, distance_since_fix_m, seconds_since_odometry_change, fixes_gated). The trust signals take a pass over the cloud. Thread-safe.
        """
    def stop(self) -> None:
        """
        Idempotent. Joins the worker thread. The destructor also calls this.
        """
    def stop_recording(self) -> None:
        """
        Write the queued steps and the end record and close the recording. Does nothing when not recording. Raises OSError when writing the file failed (the file ends with the last whole step before the failure).
        """
    def tick(self, *, time_s: float | None = None) -> None:
        """
        Run one tick from the caller: read the odometry, then seed, re-anchor or propagate the cloud, exactly as the worker's tick does. For a program that keeps its own time, such as a simulation stepped faster than real time: construct with worker=False (no worker is started; start() starts one later) and call tick() once per tick period of the program's clock. time_s: the program's time of this tick in seconds, for a recording; None: the monotonic clock since the service was constructed. Does nothing without an odometry. Raises RuntimeError while the worker is running, ValueError for a time_s that is not finite, and whatever the odometry raises (the filter is then unchanged).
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
    @property
    def robustness(self) -> Robustness:
        """
        The Robustness options, as copied at construction.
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
    
    Trust signals (they change no estimate; seconds are tick time, ticks x tick_period_ms, so that a run ticked in simulated time reads simulated seconds):
    health: Health.TRACKING, UNCERTAIN or LOST, by the Robustness's HealthThresholds.
    covariance: 3 x 3 list over x, y, heading of the cloud (m^2, m rad, rad^2).
    effective_sample_size: Neff after the last observation weighed the cloud, before any resampling.
    last_observation_likelihood: the last observation's likelihood under the cloud before it was applied, relative to its peak, per term (0 to 1); None before one measured anything.
    likelihood_short, likelihood_long: its short- and long-term averages (Robustness.likelihood_*_rate).
    seconds_since_fix: since the last fix applied or seed; None before any.
    distance_since_fix_m: odometry travel since then (since the start before any), m.
    seconds_since_odometry_change: since the odometry's reading last changed; None before the first tick.
    fixes_gated: fixes refused by Robustness.fix_gate_sigma.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    covariance: typing.Annotated[list[typing.Annotated[list[float], pybind11_stubgen.typing_ext.FixedSize(3)]], pybind11_stubgen.typing_ext.FixedSize(3)]
    distance_since_fix_m: float
    effective_sample_size: float
    failed_ticks: int
    fixes_gated: int
    health: Health
    initialized: bool
    last_observation_likelihood: float | None
    likelihood_long: float | None
    likelihood_short: float | None
    observations: int
    odometry_errors: int
    odometry_non_finite: int
    recording_error: str | None
    seconds_since_fix: float | None
    seconds_since_last_tick: float | None
    seconds_since_odometry_change: float | None
    ticks: int
    worker_running: bool
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> LocalizationStatus:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> LocalizationStatus:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> LocalizationStatus:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, initialized: bool = False, ticks: int = 0, observations: int = 0, seconds_since_last_tick: float | None = None, odometry_errors: int = 0, odometry_non_finite: int = 0, failed_ticks: int = 0, worker_running: bool = False, recording_error: str | None = None, health: Health = ..., covariance: typing.Annotated[list[typing.Annotated[list[float], pybind11_stubgen.typing_ext.FixedSize(3)]], pybind11_stubgen.typing_ext.FixedSize(3)] = [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]], effective_sample_size: float = 0.0, last_observation_likelihood: float | None = None, likelihood_short: float | None = None, likelihood_long: float | None = None, seconds_since_fix: float | None = None, distance_since_fix_m: float = 0.0, seconds_since_odometry_change: float | None = None, fixes_gated: int = 0) -> None:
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
    robustness: its Robustness (the default for a recording without one).
    ticks, observations, seeds: the tick, observation and seed records replayed.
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
    robustness: Robustness
    seeds: int
    ticks: int
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> ReplayResult:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> ReplayResult:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> ReplayResult:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, config: LocalizationConfig, ticks: int, observations: int, estimates: list[velkor.foundation.Pose], final_estimate: velkor.foundation.Pose, matched: bool, first_mismatch_line: int | None, complete: bool, robustness: Robustness = ..., seeds: int = 0) -> None:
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
