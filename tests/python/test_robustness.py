"""The robustness options of Localization, seeding, and the trust signals."""

import math
import re

import numpy as np
import pytest
from velkor.foundation import Pose
from velkor.map import MapSegment, SensorOffset, WorldMap
from velkor.odometry import MockOdometry

import localization as L

# 2.4 m x 1.2 m, one line across x = 0.6 m.
TABLE = WorldMap(240, 120, [MapSegment(0, 60, 10, 60, 110, 2)])
START = Pose(0.5, 0.6, 0, 0)
FIX_SIGMA = (0.005, 0.005, 0.01)


def bits(pose):
    return tuple(float(v).hex() for v in (pose.x, pose.y, pose.z, pose.heading))


def service(robustness=None, odometry_pose=START, **config):
    config.setdefault("rng_seed", 11)
    odo = MockOdometry(odometry_pose)
    loc = L.Localization(odo, L.LocalizationConfig(**config), TABLE, worker=False, robustness=robustness)
    return odo, loc


def line_reading(detected, ahead_cm=10):
    """The line sensor `ahead_cm` ahead: 10 cm is on the line for a robot at x = 0.5 m."""
    obs = L.Observation(Pose(0, 0, 0, 0), [math.inf, math.inf, math.inf])
    obs.surface_measurements = [L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(ahead_cm, 0), detected, 1.0)]
    return obs


def distance(a, b):
    return math.hypot(a.x - b.x, a.y - b.y)


# --- the options -----------------------------------------------------------------


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(forward_noise_per_m=-0.1), "Robustness: forward_noise_per_m must be a finite number >= 0"),
        (dict(turn_noise_per_m=math.inf), "Robustness: turn_noise_per_m must be a finite number >= 0"),
        (dict(false_reading_probability=1.0), "Robustness: false_reading_probability must be at least 0 and below 1"),
        (dict(fix_gate_sigma=0.0), "Robustness: fix_gate_sigma must be a number > 0"),
        (dict(recovery_max_share=math.nan), "Robustness: recovery_max_share must be between 0 and 1"),
        (dict(likelihood_long_rate=0.0), "Robustness: likelihood_long_rate must be between 0 (excluded) and 1"),
        (
            dict(health=L.HealthThresholds(lost_odometry_stale_s=0.0)),
            "Robustness: health.lost_odometry_stale_s must be a number > 0",
        ),
    ],
)
def test_an_option_without_a_meaning_is_refused_by_name(options, message):
    robustness = L.Robustness(**options)
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        robustness.validate()
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        service(robustness)
    L.Robustness().validate()


def run(robustness):
    """A short run with motion, a fix and line readings; the estimates and the final cloud."""
    odo, loc = service(robustness, particle_count=64)
    poses = []
    for i in range(40):
        odo.set_pose(Pose(0.5 + 0.002 * i, 0.6, 0, 0.005 * i))
        loc.tick()
        if i % 10 == 5:
            loc.observe(L.Observation(Pose(0.51, 0.6, 0, 0.02), FIX_SIGMA))
            loc.observe(line_reading(True))
        poses.append(bits(loc.get_pose()))
    return poses, loc.particles()


def test_default_options_and_health_thresholds_leave_the_specified_filter_as_it_is():
    specified = run(None)
    assert run(L.Robustness()) == specified
    # The health's thresholds change no estimate.
    thresholds = L.HealthThresholds(uncertain_position_sigma_m=0.001, lost_position_sigma_m=0.002)
    assert run(L.Robustness(health=thresholds)) == specified
    assert run(L.Robustness(motion_frame=L.MotionFrame.ROBOT)) != specified
    _, loc = service(None)
    assert loc.robustness == L.Robustness()


# --- seeding ---------------------------------------------------------------------


def test_seed_spreads_the_cloud_as_asked():
    _, loc = service(particle_count=4000)
    loc.seed(Pose(1.0, 0.4, 0, 0.5), (0.03, 0.01, 0.05))
    cloud = loc.particles_array()
    assert np.allclose(cloud[:, :3].mean(axis=0), (1.0, 0.4, 0.5), atol=0.004)
    assert np.allclose(cloud[:, :3].std(axis=0), (0.03, 0.01, 0.05), rtol=0.08)
    status = loc.status()
    assert (status.seconds_since_fix, status.distance_since_fix_m) == (0.0, 0.0)


def test_seed_uniform_covers_the_region_and_every_heading():
    _, loc = service(particle_count=4000)
    loc.seed_uniform((0.2, 0.1, 1.0, 0.5))
    x, y, heading = loc.particles_array()[:, :3].T
    assert (x.min(), x.max(), y.min(), y.max()) == pytest.approx((0.2, 1.0, 0.1, 0.5), abs=0.01)
    assert np.histogram(heading, bins=8, range=(-math.pi, math.pi))[0].min() > 400
    loc.seed_uniform()  # the table
    x, y = loc.particles_array()[:, :2].T
    assert (x.min(), x.max(), y.min(), y.max()) == pytest.approx((0.0, 2.4, 0.0, 1.2), abs=0.01)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda loc: loc.seed(START, (-0.01, 0.01, 0.01)), ValueError),
        (lambda loc: loc.seed(START, (0.01, math.inf, 0.01)), ValueError),
        (lambda loc: loc.seed_uniform((1.0, 0.1, 0.5, 0.5)), ValueError),  # empty: x_max < x_min
        (lambda loc: loc.seed_uniform((0.0, 0.0, math.nan, 1.0)), ValueError),
        (lambda loc: loc.seed_uniform((0.0, 0.0, 1.0)), TypeError),
    ],
    ids=["negative sigma", "infinite sigma", "empty region", "NaN region", "three numbers"],
)
def test_a_seed_without_a_meaning_is_refused_and_changes_nothing(call, error):
    _, loc = service()
    with pytest.raises(error):
        call(loc)
    assert not loc.initialized and loc.status().seconds_since_fix is None


def test_seed_uniform_without_a_map_needs_a_region():
    loc = L.Localization(MockOdometry(START), worker=False)
    with pytest.raises(ValueError):
        loc.seed_uniform()
    loc.seed_uniform((0.0, 0.0, 1.0, 1.0))
    assert loc.initialized


# --- the fix gate ----------------------------------------------------------------


def test_a_fix_far_from_the_cloud_is_gated_until_forced():
    _, loc = service(L.Robustness(fix_gate_sigma=6.0))
    loc.seed(START, (0.005, 0.005, 0.01))
    before = loc.get_pose()
    wrong = L.Observation(Pose(0.7, 0.6, 0, 0), FIX_SIGMA)  # 20 cm off, sigma 0.5 cm
    loc.observe(wrong)
    status = loc.status()
    assert distance(loc.get_pose(), before) < 0.01
    assert status.fixes_gated == 1 and status.health == L.Health.LOST
    loc.observe(wrong, force=True)
    assert distance(loc.get_pose(), wrong.pose) < 0.01
    assert loc.status().fixes_gated == 1
    # A fix near the cloud passes the gate.
    loc.observe(L.Observation(Pose(0.702, 0.6, 0, 0), FIX_SIGMA))
    assert loc.status().fixes_gated == 1


# --- trust signals ---------------------------------------------------------------


def test_trust_signals_follow_the_cloud_and_the_fixes():
    odo, loc = service(particle_count=500)
    status = loc.status()
    assert (status.seconds_since_fix, status.last_observation_likelihood, status.fixes_gated) == (None, None, 0)
    loc.seed(START, (0.02, 0.01, 0.05))
    cov = np.array(loc.status().covariance)
    assert np.allclose(cov, cov.T)
    assert np.sqrt(np.diag(cov)) == pytest.approx((0.02, 0.01, 0.05), rel=0.15)
    for i in range(1, 51):
        odo.set_pose(Pose(0.5 + 0.004 * i, 0.6, 0, 0))
        loc.tick()
    status = loc.status()
    assert status.distance_since_fix_m == pytest.approx(0.2)
    assert status.seconds_since_fix == pytest.approx(0.5)  # 50 ticks of 10 ms
    loc.observe(L.Observation(loc.get_pose(), FIX_SIGMA))
    status = loc.status()
    assert 0 < status.effective_sample_size <= 500
    assert 0 < status.last_observation_likelihood <= 1
    assert status.seconds_since_fix == 0.0 and status.distance_since_fix_m == 0.0


def test_health_is_lost_within_a_second_of_the_odometry_freezing_and_not_before():
    odo, loc = service()
    rng = np.random.default_rng(3)
    loc.seed(START, (0.005, 0.005, 0.01))
    # A real odometry changes every tick, even at rest (gyro noise).
    for _ in range(200):
        odo.set_pose(Pose(0.5, 0.6, 0, float(rng.normal(0, 1e-5))))
        loc.tick()
        assert loc.status().health != L.Health.LOST
    ticks_to_lost = next(t for t in range(1, 200) if (loc.tick(), loc.status().health)[1] == L.Health.LOST)
    assert ticks_to_lost <= 100  # 1 s at the default 10 ms tick


# --- recovery --------------------------------------------------------------------


def cloud_far_from(loc, pose, radius_m):
    x, y = loc.particles_array()[:, :2].T
    return int(np.count_nonzero(np.hypot(x - pose.x, y - pose.y) > radius_m))


@pytest.mark.parametrize("recovery", [False, True])
def test_recovery_spreads_particles_once_the_readings_stop_fitting(recovery):
    _, loc = service(L.Robustness(recovery=recovery), particle_count=400)
    loc.seed(START, (0.002, 0.002, 0.005))
    for _ in range(30):  # readings that fit: the long-term average settles
        loc.observe(line_reading(True))
    # A line seen 40 cm from any line the cloud could be on, until the
    # short-term average has fallen below a tenth of the long-term one.
    for _ in range(10):
        assert cloud_far_from(loc, START, 0.05) == 0
        loc.observe(line_reading(True, ahead_cm=50))
        status = loc.status()
        if status.likelihood_short < 0.1 * status.likelihood_long:
            break
    else:
        pytest.fail(f"the likelihood did not fall: {status}")
    loc.observe(line_reading(True, ahead_cm=50))
    assert (cloud_far_from(loc, START, 0.05) > 0) == recovery


# --- recordings ------------------------------------------------------------------


def test_a_robust_run_replays_bit_for_bit(tmp_path):
    robust = L.Robustness(
        motion_frame=L.MotionFrame.ROBOT,
        false_reading_probability=0.05,
        fix_gate_sigma=6.0,
        multiply_weights=True,
        recovery=True,
        keep_on_table=True,
    )
    path = tmp_path / "robust.jsonl"
    odo = MockOdometry(START)
    loc = L.Localization(odo, L.LocalizationConfig(rng_seed=4), TABLE, worker=False, record=path, robustness=robust)
    loc.seed_uniform((0.3, 0.4, 0.7, 0.8))
    loc.observe(L.Observation(START, (0.01, 0.01, 0.05)), force=True)
    for i in range(60):
        odo.set_pose(Pose(0.5 + 0.003 * i, 0.6, 0, 0.01 * i))
        loc.tick()
        if i % 15 == 7:
            loc.observe(line_reading(i % 2 == 0))
            loc.observe(L.Observation(Pose(0.9, 0.6, 0, 0), FIX_SIGMA))  # gated
    loc.seed(loc.get_pose(), (0.01, 0.01, 0.02))
    final = loc.get_pose()
    loc.stop_recording()

    result = L.replay(path)
    assert (result.matched, result.complete) == (True, True)
    assert (result.ticks, result.observations, result.seeds) == (60, 9, 2)
    assert result.robustness == robust
    assert bits(result.final_estimate) == bits(final)
