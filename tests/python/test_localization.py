import array
import gc
import math
import subprocess
import sys
import textwrap
import time
import weakref

import numpy as np
import pytest
from velkor.foundation import Pose
from velkor.map import MapSegment, SensorOffset, WorldMap
from velkor.odometry import IOdometry, MockOdometry

import localization as L


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.002)
    return predicate()


class FixedOdometry(IOdometry):
    """Python odometry answering a fixed pose and counting its reads."""

    def __init__(self, pose):
        super().__init__()
        self.pose = pose
        self.reads = 0

    def get_pose(self):
        self.reads += 1
        return self.pose


# --- records and conversions ---------------------------------------------------


def test_module_and_class_documentation():
    assert L.__doc__ == (
        "Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a "
        "Phase-6 particle-filter core)."
    )
    assert L.SurfaceMeasurement.__doc__ == (
        "Map-projected boolean sensor observation used as a soft particle " "likelihood."
    )
    assert L.Observation.__doc__ == (
        "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis "
        "(x, y, theta) measurement standard deviation. An axis with infinite sigma "
        "is left untouched."
    )
    assert L.LocalizationConfig.__doc__ == (
        "Configuration for the Localization background tick loop and " "particle filter."
    )
    assert (
        L.LocalizationConfig.tick_period_ms.__doc__ == "Background tick period in milliseconds (default 10 = 100 Hz)."
    )
    assert L.Localization.__doc__.startswith("Thread-safe particle-filter localization service.\n\nOwns a")
    assert L.Localization.get_pose.__doc__.endswith("Snapshot of the current world pose. Thread-safe.\n")
    assert "Idempotent. Joins the worker thread. The destructor also calls this." in L.Localization.stop.__doc__
    assert (
        "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use "
        "``math.inf`` on an axis to leave it untouched."
    ) in L.Observation.__init__.__doc__


def test_record_defaults():
    obs = L.Observation()
    assert (obs.pose.x, obs.pose.y, obs.pose.z, obs.pose.heading) == (0, 0, 0, 0)
    assert obs.sigma == (0.001, 0.001, 0.001)
    assert obs.surface_measurements == []

    m = L.SurfaceMeasurement()
    assert (m.kind, m.sensor, m.detected, m.sigma_cm) == (L.SurfaceKind.LINE, (0.0, 0.0), True, 1.0)
    assert int(L.SurfaceKind.WALL) == 1 and L.SurfaceKind(0) == L.SurfaceKind.LINE
    assert not hasattr(L, "LINE")

    c = L.LocalizationConfig()
    assert (c.tick_period_ms, c.particle_count, c.rng_seed) == (10, 128, 1592594996)
    assert (c.process_translation_noise_m, c.process_translation_noise_per_m) == (0.002, 0.02)
    assert (c.process_heading_noise_rad, c.process_heading_noise_per_rad) == (0.01, 0.05)
    assert (c.observation_injection_ratio, c.resample_effective_sample_ratio) == (0.35, 0.5)


def test_config_keywords_and_integer_conversion():
    c = L.LocalizationConfig(particle_count=0, tick_period_ms=-1, rng_seed=7, observation_injection_ratio=1.0)
    assert (c.particle_count, c.tick_period_ms, c.rng_seed, c.observation_injection_ratio) == (0, -1, 7, 1.0)
    with pytest.raises(TypeError):
        L.LocalizationConfig(rng_seed=-1)
    with pytest.raises(TypeError):
        c.rng_seed = 2**32


class ArrayLike:
    """Not a sequence, but numpy makes an array of it."""

    def __init__(self, rows):
        self.rows = rows

    def __array__(self, dtype=None, copy=None):
        return np.array(self.rows, dtype=dtype)


@pytest.mark.parametrize(
    "sigma, expected",
    [
        ([0.01, 0.01, math.inf], (0.01, 0.01, math.inf)),
        ((0.01, 0.01, 0.02), (0.01, 0.01, 0.02)),
        (np.array([0.01, 0.01, 0.02]), (0.01, 0.01, 0.02)),
        (np.array([[1], [2], [3]]), (1.0, 2.0, 3.0)),
        (np.array([1, 2, 3], dtype=np.int8), (1.0, 2.0, 3.0)),
        (np.array([[0.5], [0.25], [1]], dtype=np.float32), (0.5, 0.25, 1.0)),
        (np.array([True, False, True]), (1.0, 0.0, 1.0)),
        (np.array([1.0, 2.0, 3.0], dtype=object), (1.0, 2.0, 3.0)),  # not numeric: taken as a sequence
        ((1, 2, 3), (1.0, 2.0, 3.0)),
        ((np.float64(0.5), np.array(0.25), 1), (0.5, 0.25, 1.0)),  # numpy scalars and a 0-d array
        # 3 x 1 columns: nested sequences, with or without numpy.
        ([[0.01], [0.01], [0.02]], (0.01, 0.01, 0.02)),
        (((1,), [2.5], (math.inf,)), (1.0, 2.5, math.inf)),
        ((np.array([0.01]), np.array([0.01]), np.array([0.02])), (0.01, 0.01, 0.02)),
        (np.array([[0.01], [0.01], [0.02]], dtype=object), (0.01, 0.01, 0.02)),
        # Other array-likes go through numpy.asarray (numpy is loaded here).
        (memoryview(array.array("d", [0.1, 0.2, 0.3])), (0.1, 0.2, 0.3)),
        (ArrayLike([[1], [2], [3]]), (1.0, 2.0, 3.0)),
    ],
)
def test_sigma_accepts_three_numbers(sigma, expected):
    assert L.Observation(Pose(), sigma).sigma == expected
    obs = L.Observation()
    obs.sigma = sigma
    assert obs.sigma == expected


@pytest.mark.parametrize(
    "sigma, error, text",
    [
        ([1, 2], ValueError, "sigma must have exactly 3 elements (x, y, theta)"),
        (np.zeros((1, 3)), ValueError, "sigma must have exactly 3 elements (x, y, theta)"),
        ([1, 2, 3, 4], ValueError, "sigma must have exactly 3 elements (x, y, theta)"),
        (5, TypeError, "sequence"),
        (["a", "b", "c"], RuntimeError, "Unable to cast"),
        # Strings and None never convert, whoever could parse them.
        (["1", "2", "3"], RuntimeError, "Unable to cast"),
        (["nan", "inf", "-1"], RuntimeError, "Unable to cast"),
        (np.array(["1", "2", "3"]), RuntimeError, "Unable to cast"),
        (np.array([b"1", b"2", b"3"]), RuntimeError, "Unable to cast"),
        ([None, 0.01, 0.01], RuntimeError, "Unable to cast"),
        ((None, None, None), RuntimeError, "Unable to cast"),
        # Neither three numbers nor a 3 x 1 column.
        ([[0.01], [0.01]], ValueError, "sigma must have exactly 3 elements (x, y, theta)"),
        (ArrayLike([[1, 2, 3]]), ValueError, "sigma must have exactly 3 elements (x, y, theta)"),
        ([[0.01, 0.02], [0.01, 0.02], [0.01, 0.02]], RuntimeError, "Unable to cast"),
        (np.zeros((3, 2)), RuntimeError, "Unable to cast"),
        ([[0.01], 0.01, [0.02]], RuntimeError, "Unable to cast"),  # ragged
        ([[[0.01]], [[0.01]], [[0.02]]], RuntimeError, "Unable to cast"),  # 3 x 1 x 1
        ([[], [], []], RuntimeError, "Unable to cast"),
        ([["1"], ["2"], ["3"]], RuntimeError, "Unable to cast"),
        (ArrayLike(["1", "2", "3"]), RuntimeError, "Unable to cast"),
    ],
)
def test_sigma_rejects_everything_else(sigma, error, text):
    with pytest.raises(error, match=f".*{text.replace('(', '.').replace(')', '.')}.*"):
        L.Observation(Pose(), sigma)
    obs = L.Observation()
    with pytest.raises(error):
        obs.sigma = sigma
    assert obs.sigma == (0.001, 0.001, 0.001)


class Mount:
    forward_cm = 5
    strafe_cm = -3


@pytest.mark.parametrize(
    "sensor",
    [Mount(), SensorOffset(5, -3), L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(5, -3))],
    ids=["duck", "offset", "measurement"],
)
def test_sensor_rule(sensor):
    m = L.SurfaceMeasurement(L.SurfaceKind.WALL, sensor)
    assert m.sensor == (5.0, -3.0)
    assert (m.forward_cm, m.strafe_cm, m.detected, m.sigma_cm) == (5.0, -3.0, True, 1.0)
    assert m.kind == L.SurfaceKind.WALL
    m.sensor = SensorOffset(1, 2)
    assert m.sensor == (1.0, 2.0)
    with pytest.raises(AttributeError):
        m.forward_cm = 3


def test_sensor_reads_back_as_it_is_assigned():
    m = L.SurfaceMeasurement(L.SurfaceKind.LINE, (5, -3))  # a pair converts to a SensorOffset
    m.sensor = m.sensor
    assert m.sensor == (5.0, -3.0)


@pytest.mark.parametrize("sensor", [3, (1, 2, 3), [1, 2], "ab"], ids=["int", "triple", "list", "str"])
def test_sensor_rule_rejects_other_objects(sensor):
    # The binding library's cast error, naming the type that was expected.
    with pytest.raises(RuntimeError, match="SensorOffset"):
        L.SurfaceMeasurement(L.SurfaceKind.LINE, sensor)
    m = L.SurfaceMeasurement()
    with pytest.raises(RuntimeError, match="SensorOffset"):
        m.sensor = sensor


def test_surface_measurements_travel_as_a_list():
    obs = L.Observation(Pose(1, 2, 0, 0))
    obs.surface_measurements = [L.SurfaceMeasurement(L.SurfaceKind.WALL, SensorOffset(1, 0), False, 2.0)]
    [m] = obs.surface_measurements
    assert (m.kind, m.sensor, m.detected, m.sigma_cm) == (L.SurfaceKind.WALL, (1.0, 0.0), False, 2.0)


# --- the service ---------------------------------------------------------------


def test_service_without_odometry():
    loc = L.Localization(None)
    time.sleep(0.03)
    p = loc.get_pose()
    assert (p.x, p.y, p.z, p.heading) == (0, 0, 0, 0)
    assert loc.particles() == []
    loc.observe(L.Observation(Pose(1.0, 2.0, 0.5, 0.25), [0.01, 0.01, math.inf]))
    cloud = loc.particles()
    assert len(cloud) == L.LocalizationConfig().particle_count
    assert sum(w for *_, w in cloud) == pytest.approx(1.0)
    assert all(abs(x - 1.0) < 0.1 and abs(y - 2.0) < 0.1 for x, y, _, _ in cloud)
    p = loc.get_pose()
    assert p.x == pytest.approx(1.0, abs=0.01) and p.y == pytest.approx(2.0, abs=0.01)
    assert p.heading == pytest.approx(0.25, abs=1e-4)
    with pytest.raises(RuntimeError):
        loc.observe(None)


def test_particles_array_is_the_particle_list_as_numpy():
    loc = L.Localization(None)
    empty = loc.particles_array()
    assert (empty.shape, empty.dtype) == ((0, 4), np.float64)
    loc.observe(L.Observation(Pose(1.0, 2.0, 0.5, 0.25), [0.01, 0.01, math.inf]))
    cloud = loc.particles_array()
    assert (cloud.shape, cloud.dtype) == ((L.LocalizationConfig().particle_count, 4), np.float64)
    assert cloud.flags.c_contiguous
    np.testing.assert_array_equal(cloud, np.array(loc.particles()))
    cloud[:] = 0.0  # a new array each call, not a view of the cloud
    np.testing.assert_array_equal(loc.particles_array(), np.array(loc.particles()))


def test_benchmark_hooks_live_outside_the_production_module():
    assert [name for name in dir(L) if "bench" in name] == []
    # Built with the tests (scripts/setup.sh --with-tests); scripts/run.sh leaves it out.
    _vorn_bench = pytest.importorskip("_vorn_bench")

    for hook in (_vorn_bench.localization_propagate, _vorn_bench.localization_deviates):
        assert hook(8, 2) >= 0.0


def test_tracks_a_native_odometry_and_restarts():
    odo = MockOdometry(Pose(0.5, -0.25, 0, 1.0))
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=2))
    assert wait_for(lambda: odo.read_count >= 3)
    assert loc.get_pose().x == pytest.approx(0.5, abs=0.01)
    for call in ("start", "stop", "stop", "start", "start", "stop"):
        getattr(loc, call)()
    reads = odo.read_count
    time.sleep(0.02)
    assert odo.read_count == reads
    odo.set_pose(Pose(0.6, -0.25, 0, 1.0))
    loc.start()
    assert wait_for(lambda: loc.get_pose().x > 0.58)


def test_same_seed_same_estimate_and_the_map_is_copied():
    table = WorldMap(300, 200, [MapSegment(1, 100, 0, 100, 200, 2)])
    obs = L.Observation(Pose(0.97, 1.0, 0, 0), [0.05, 0.05, 0.1])
    obs.surface_measurements = [L.SurfaceMeasurement(L.SurfaceKind.WALL, SensorOffset(2, 0))]

    def estimate(table_map, seed=1):
        loc = L.Localization(None, L.LocalizationConfig(rng_seed=seed), table_map)
        loc.observe(obs)
        p = loc.get_pose()
        return (p.x, p.y, p.heading)

    reference = estimate(table)
    table.segments = []  # after construction: no effect on a service already built
    copied = L.Localization(
        None, L.LocalizationConfig(rng_seed=1), WorldMap(300, 200, [MapSegment(1, 100, 0, 100, 200, 2)])
    )
    table.width = 0
    copied.observe(obs)
    p = copied.get_pose()
    assert (p.x, p.y, p.heading) == reference
    assert estimate(None) != reference  # the wall measurement mattered
    assert estimate(WorldMap(300, 200, [MapSegment(1, 100, 0, 100, 200, 2)]), seed=2) != reference


def test_segments_of_other_kinds_are_ignored_by_the_filter():
    counted = [MapSegment(0, 60, 10, 60, 110, 2), MapSegment(1, 210, 0, 210, 25, 2)]
    readings = [
        L.SurfaceMeasurement(L.SurfaceKind.LINE, (8.0, 0.0), True, 0.5),
        L.SurfaceMeasurement(L.SurfaceKind.WALL, (0.0, -10.0), False),
        L.SurfaceMeasurement(L.SurfaceKind.WALL, (0.0, 10.0), True),
    ]

    def zone_and_decoration(zone_kind, decoration_kind):  # lying where the sensors are
        return [MapSegment(zone_kind, 0, 55, 240, 55, 50), MapSegment(decoration_kind, 55, 0, 65, 120, 4)]

    def cloud(segments):
        table = WorldMap(240, 120, segments)
        loc = L.Localization(MockOdometry(Pose(0.5, 0.55, 0, 0)), L.LocalizationConfig(rng_seed=5), table, worker=False)
        loc.tick()
        for reading in readings:
            loc.observe(L.Observation(loc.get_pose(), [0.05, 0.05, 0.1], surface_measurements=[reading]))
        return loc.particles()

    reference = cloud(counted)
    assert cloud(counted + zone_and_decoration(2, 200)) == reference
    assert cloud(zone_and_decoration(255, 7) + counted) == reference
    assert cloud(counted + zone_and_decoration(0, 1)) != reference  # as a line and a wall they count


def test_bad_table_map_leaves_no_worker():
    odo = MockOdometry()
    with pytest.raises(RuntimeError, match="WorldMap"):
        L.Localization(odo, L.LocalizationConfig(), 42)
    with pytest.raises(RuntimeError, match="WorldMap"):
        L.Localization(None, table_map="table")
    time.sleep(0.05)
    assert odo.read_count == 0


PERIOD_ERROR = r"^Localization: tick_period_ms must be at least 1 \(milliseconds\)$"
COUNT_ERROR = "^Localization: particle_count must be at least 2$"
INJECTION_ERROR = "^Localization: observation_injection_ratio must be between 0 and 1$"
RESAMPLING_ERROR = "^Localization: resample_effective_sample_ratio must be a finite number$"


def noise_error(field):
    return f"^Localization: {field} must be a finite number >= 0$"


@pytest.mark.parametrize(
    "settings, message",
    [
        (dict(tick_period_ms=0), PERIOD_ERROR),  # would tick back to back
        (dict(tick_period_ms=-5), PERIOD_ERROR),
        (dict(particle_count=1), COUNT_ERROR),  # cannot follow an observation
        (dict(particle_count=0), COUNT_ERROR),
        (dict(particle_count=-3), COUNT_ERROR),
        (dict(process_translation_noise_m=-0.001), noise_error("process_translation_noise_m")),
        (dict(process_translation_noise_per_m=math.nan), noise_error("process_translation_noise_per_m")),
        (dict(process_heading_noise_rad=math.inf), noise_error("process_heading_noise_rad")),
        (dict(process_heading_noise_per_rad=-math.inf), noise_error("process_heading_noise_per_rad")),
        (dict(observation_injection_ratio=-0.01), INJECTION_ERROR),
        (dict(observation_injection_ratio=1.01), INJECTION_ERROR),
        (dict(observation_injection_ratio=math.nan), INJECTION_ERROR),
        (dict(resample_effective_sample_ratio=math.nan), RESAMPLING_ERROR),
        (dict(resample_effective_sample_ratio=math.inf), RESAMPLING_ERROR),
        (dict(tick_period_ms=0, particle_count=0), PERIOD_ERROR),  # the first in field order
    ],
)
@pytest.mark.parametrize("worker", [True, False], ids=["worker", "caller"])
def test_configurations_without_a_meaning_are_refused_by_the_service(settings, message, worker):
    config = L.LocalizationConfig(**settings)  # the record itself checks nothing
    odo = MockOdometry()
    with pytest.raises(ValueError, match=message):
        L.Localization(odo, config, worker=worker)
    time.sleep(0.02)
    assert odo.read_count == 0  # no worker was left running


@pytest.mark.parametrize(
    "settings",
    [
        dict(tick_period_ms=1, particle_count=2),
        # Zero noise is floored by the filter; the ratios' ends are meaningful.
        dict(process_translation_noise_m=0.0, process_translation_noise_per_m=0.0),
        dict(process_heading_noise_rad=0.0, process_heading_noise_per_rad=0.0),
        dict(observation_injection_ratio=0.0, resample_effective_sample_ratio=-1.0),  # never resamples
        dict(observation_injection_ratio=1.0, resample_effective_sample_ratio=2.0),  # always resamples
    ],
)
def test_configurations_at_the_edges_are_accepted(settings):
    loc = L.Localization(MockOdometry(Pose(0.5, 0.5, 0, 0)), L.LocalizationConfig(**settings), worker=False)
    loc.tick()
    loc.observe(L.Observation(Pose(0.51, 0.5, 0, 0), [0.01, 0.01, 0.01]))
    assert loc.get_pose().x == pytest.approx(0.505, abs=0.02)


def test_a_python_odometry_that_raises_does_not_stop_the_worker():
    class Flaky(IOdometry):
        def __init__(self):
            super().__init__()
            self.failures = 0

        def get_pose(self):
            if self.failures < 5:
                self.failures += 1
                raise ValueError("not yet")
            return Pose(0.3, 0.1, 0, 0)

    odo = Flaky()
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=2))
    assert wait_for(lambda: loc.get_pose().x > 0.29)
    assert odo.failures == 5
    loc.stop()


def test_a_dropped_python_odometry_stays_alive_while_the_service_runs():
    odo = FixedOdometry(Pose(0.3, 0.2, 0, 0.1))
    watcher = weakref.ref(odo)
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=2))
    del odo
    gc.collect()
    reads = watcher().reads
    assert wait_for(lambda: watcher().reads > reads + 5)
    assert loc.get_pose().x == pytest.approx(0.3, abs=0.01)
    del loc  # joins the worker with the interpreter lock released
    gc.collect()
    assert watcher() is None


def test_a_non_finite_odometry_glitch_does_not_poison_the_cloud():
    class Glitchy(FixedOdometry):
        def get_pose(self):
            self.reads += 1
            return Pose(math.nan, 0.2, 0, math.nan) if self.reads == 5 else self.pose

    odo = Glitchy(Pose(0.3, 0.2, 0, 0.5))
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
    assert wait_for(lambda: odo.reads > 10)
    for _ in range(20):
        loc.observe(L.Observation(Pose(0.3, 0.2, 0, 0.5), [0.05, 0.05, 0.1]))
    loc.stop()
    p = loc.get_pose()
    assert p.heading == pytest.approx(0.5, abs=0.1) and p.x == pytest.approx(0.3, abs=0.05)
    assert all(math.isfinite(v) for particle in loc.particles() for v in particle)


def test_headings_are_wrapped_from_the_first_estimate_on():
    odo = FixedOdometry(Pose(0.5, 0.5, 0, 7.0))  # a cumulative odometry heading
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=100_000))
    assert wait_for(lambda: loc.particles())  # the first tick seeded; no second one for a long while
    assert loc.get_pose().heading == pytest.approx(7.0 - 2 * math.pi, abs=1e-5)
    loc.observe(L.Observation(Pose(0.5, 0.5, 0, -9.42477798)))  # wraps to about -pi
    assert all(-math.pi <= h < math.pi for _, _, h, _ in loc.particles())
    assert -math.pi <= loc.get_pose().heading < math.pi


def test_an_odometry_and_its_service_that_refer_to_each_other_are_collected():
    reads = []

    class Counting(IOdometry):
        def get_pose(self):
            reads.append(1)
            return Pose()

    odo = Counting()
    odo.service = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
    service, odometry = weakref.ref(odo.service), weakref.ref(odo)
    assert wait_for(lambda: len(reads) > 2)
    del odo
    gc.collect()
    assert service() is None and odometry() is None
    count = len(reads)
    time.sleep(0.05)
    assert len(reads) == count  # and its worker has stopped


# --- ticks from the program, readiness, status -----------------------------------


def test_without_worker_the_program_ticks():
    odo = MockOdometry(Pose(0.5, 0.25, 0, 0.1))
    loc = L.Localization(odo, worker=False)
    assert (odo.read_count, loc.initialized, loc.status().worker_running) == (0, False, False)
    loc.tick()
    assert (odo.read_count, loc.initialized) == (1, True)
    assert loc.get_pose() == Pose(0.5, 0.25, 0, 0.1)
    loc.start()
    assert loc.status().worker_running
    with pytest.raises(RuntimeError, match="^Localization::tick: the worker is running"):
        loc.tick()
    assert wait_for(lambda: odo.read_count > 2)
    loc.stop()
    loc.tick()  # the program's again


class Raising(IOdometry):
    def get_pose(self):
        raise ValueError("no odometry yet")


class NonFinite(IOdometry):
    def get_pose(self):
        return Pose(math.nan, 0, 0, 0)


@pytest.mark.parametrize("make_odometry", [lambda: None, Raising, NonFinite], ids=["none", "raising", "non-finite"])
def test_waiting_for_a_service_that_never_seeds_times_out(make_odometry):
    loc = L.Localization(make_odometry(), L.LocalizationConfig(tick_period_ms=1))
    assert loc.wait_until_initialized(0.05) is False
    assert loc.wait_until_initialized(-1.0) is False  # only looks
    assert not loc.initialized
    status = loc.status()
    assert not status.initialized and status.ticks == 0 and status.seconds_since_last_tick is None
    loc.stop()


def test_waiting_returns_once_a_python_odometry_seeded_the_cloud():
    # The worker needs the interpreter lock to read this odometry: the wait lets it go.
    loc = L.Localization(FixedOdometry(Pose(0.3, 0.2, 0, 0)), L.LocalizationConfig(tick_period_ms=1))
    started = time.monotonic()
    assert loc.wait_until_initialized(60.0) is True
    assert time.monotonic() - started < 30.0  # at the seeding, long before the timeout
    # Ticks after the seeding may already have moved the estimate by the process noise.
    assert loc.initialized and loc.get_pose().x == pytest.approx(0.3, abs=0.01)
    with pytest.raises(ValueError, match="timeout_s must be a number of seconds, not NaN"):
        loc.wait_until_initialized(math.nan)
    loc.stop()


def test_status_counts_what_the_odometry_answered():
    class Scripted(IOdometry):
        answers = [ValueError("glitch"), Pose(math.inf, 0, 0, 0), Pose(0.3, 0.2, 0, 0), Pose(0.31, 0.2, 0, 0)]

        def get_pose(self):
            answer = self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]
            if isinstance(answer, Exception):
                raise answer
            return answer

    loc = L.Localization(Scripted(), worker=False)
    with pytest.raises(ValueError, match="glitch"):  # the odometry's own error reaches the program
        loc.tick()
    for _ in range(4):
        loc.tick()
    loc.observe(L.Observation(Pose(0.31, 0.2, 0, 0)))
    status = loc.status()
    assert (status.ticks, status.observations, status.odometry_errors, status.odometry_non_finite) == (3, 1, 1, 1)
    assert status.failed_ticks == 1
    assert status.initialized and not status.worker_running
    assert 0.0 <= status.seconds_since_last_tick < 60.0


def test_failed_worker_ticks_are_counted():
    loc = L.Localization(Raising(), L.LocalizationConfig(tick_period_ms=1))
    assert wait_for(lambda: loc.status().failed_ticks >= 10)
    loc.stop()
    status = loc.status()
    assert status.odometry_errors == status.failed_ticks and status.ticks == 0


@pytest.mark.exhausts_memory
def test_a_tick_that_cannot_allocate_the_cloud_is_a_failed_tick():
    huge = L.LocalizationConfig(particle_count=2**31 - 1)  # about 50 GB of particles
    loc = L.Localization(MockOdometry(Pose(0.3, 0.2, 0, 0)), huge, worker=False)
    with pytest.raises(MemoryError):
        loc.tick()
    status = loc.status()
    assert (status.failed_ticks, status.odometry_errors, status.ticks, status.initialized) == (1, 0, 0, False)


def test_a_tick_from_inside_the_odometry_is_refused_with_the_reason():
    class Reentrant(IOdometry):
        service = None

        def get_pose(self):
            if self.service is not None:
                self.service.tick()  # would read this odometry again, and again
            return Pose(0.3, 0.2, 0, 0)

    odo = Reentrant()
    loc = odo.service = L.Localization(odo, worker=False)
    message = (
        r"^IOdometry::getPose: refused a re-entrant call: this object's Python get_pose\(\) is running on this "
        r"thread and called native code that needs get_pose\(\) again$"
    )
    with pytest.raises(RuntimeError, match=message):
        loc.tick()
    assert not loc.initialized
    odo.service = None
    loc.tick()
    assert loc.initialized


@pytest.mark.parametrize(
    "record",
    [
        L.LocalizationStatus(
            initialized=True,
            ticks=3,
            observations=1,
            seconds_since_last_tick=0.25,
            odometry_errors=2,
            odometry_non_finite=1,
            failed_ticks=4,
            worker_running=True,
            recording_error="cannot write run.jsonl: No space left on device",
            health=L.Health.LOST,
            covariance=[[1e-4, 2e-5, 0.0], [2e-5, 4e-4, 1e-6], [0.0, 1e-6, 0.01]],
            effective_sample_size=87.5,
            last_observation_likelihood=0.25,
            likelihood_short=0.125,
            likelihood_long=0.5,
            seconds_since_fix=3.5,
            distance_since_fix_m=1.25,
            seconds_since_odometry_change=0.75,
            fixes_gated=2,
        ),
        L.LocalizationStatus(),
    ],
    ids=["filled", "default"],
)
def test_status_is_a_record(record):
    import copy
    import pickle

    assert eval(repr(record), {"LocalizationStatus": L.LocalizationStatus, "Health": L.Health}) == record
    assert pickle.loads(pickle.dumps(record)) == record
    assert copy.deepcopy(record) == record


# --- process level ---------------------------------------------------------------


def run_program(program, env, timeout=30):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(program)], env=env, capture_output=True, text=True, timeout=timeout
    )


@pytest.mark.parametrize("odometry", ["MockOdometry(Pose(0.1, 0.2, 0, 0.3))", "Python()"])
def test_program_ending_without_stop_exits_cleanly(subprocess_env, odometry):
    result = run_program(
        f"""
        import time
        import localization
        from velkor.foundation import Pose
        from velkor.odometry import IOdometry, MockOdometry

        class Python(IOdometry):
            def get_pose(self):
                time.sleep(0.001)  # often mid-call, interpreter lock released, when the program ends
                return Pose(0.1, 0.2, 0, 0.3)

        loc = localization.Localization({odometry}, localization.LocalizationConfig(tick_period_ms=1))
        time.sleep(0.2)
        print(round(loc.get_pose().x, 1))
    """,
        subprocess_env,
    )
    assert (result.returncode, result.stdout.strip()) == (0, "0.1"), result.stderr


def test_dropping_the_service_from_python_does_not_deadlock(subprocess_env):
    result = run_program(
        """
        import threading, time
        import localization
        from velkor.foundation import Pose
        from velkor.odometry import IOdometry

        class Slow(IOdometry):
            def get_pose(self):
                time.sleep(0.002)
                return Pose()

        for _ in range(20):
            loc = localization.Localization(Slow(), localization.LocalizationConfig(tick_period_ms=1))
            time.sleep(0.01)
            del loc
        print("done")
    """,
        subprocess_env,
    )
    assert (result.returncode, result.stdout.strip()) == (0, "done"), result.stderr


def test_service_without_odometry_needs_no_odometry_module(subprocess_env):
    result = run_program(
        """
        import sys
        import localization
        loc = localization.Localization(None)
        loc.observe(localization.Observation())
        print("velkor.odometry" in sys.modules)
    """,
        subprocess_env,
    )
    assert (result.returncode, result.stdout.strip()) == (0, "False"), result.stderr


def test_only_particles_array_imports_numpy(subprocess_env):
    result = run_program(
        """
        import sys
        import localization
        loc = localization.Localization(None)
        loc.observe(localization.Observation(sigma=(1.0, 1.0, 1.0), pose=loc.get_pose()))
        loc.particles()
        print("numpy" in sys.modules)
        cloud = loc.particles_array()
        print(type(cloud).__module__, cloud.shape, "numpy" in sys.modules)
    """,
        subprocess_env,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["False", "numpy (128, 4) True"]


def test_import_fails_cleanly_without_velkor_map(subprocess_env):
    result = run_program(
        """
        import sys
        sys.modules["velkor.map"] = None  # makes the import raise ModuleNotFoundError
        try:
            import localization
        except ImportError as e:
            print(str(e))
            print(type(e.__cause__).__name__, e.__cause__ is e.__context__, e.__cause__.name)
            print("velkor.foundation" in sys.modules, "velkor.hal" in sys.modules)
    """,
        subprocess_env,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["initialization failed", "ModuleNotFoundError True velkor.map", "True True"]


def test_a_service_asked_for_a_worker_while_the_program_exits_is_refused(subprocess_env, tmp_path):
    # Registered before localization is imported, so it runs after the exit
    # hook that shuts the workers down.
    result = run_program(
        f"""
        import atexit, pathlib

        def late():
            import localization
            from velkor.foundation import Pose
            from velkor.odometry import MockOdometry

            odo = MockOdometry(Pose(0.3, 0.2, 0, 0))
            path = pathlib.Path({str(tmp_path / "late.jsonl")!r})
            for kwargs in (dict(), dict(record=path)):
                try:
                    localization.Localization(odo, **kwargs)
                except RuntimeError as error:
                    print(error)
            print(path.exists())
            loc = localization.Localization(odo, worker=False)  # needs no worker
            loc.tick()
            print(loc.initialized)
            try:
                loc.start()
            except RuntimeError as error:
                print(error)

        atexit.register(late)
        import localization
    """,
        subprocess_env,
    )
    refusal = (
        "Localization: the worker cannot start: the program is exiting and the localization threads have been "
        "shut down (tick() still runs the filter from the caller)"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [refusal, refusal, "False", "True", refusal]
