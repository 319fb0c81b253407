"""Every plain value record bound by the project: repr, equality, copies, pickling, plain dicts."""

import copy
import json
import math
import pickle
import subprocess
import sys
import tomllib

import pytest
from velkor import foundation, hal, kinematics, sim
from velkor import map as vmap

import drive
import localization as L

# What a robot program sees after importing math and every module's names.
NAMESPACE = {"math": math}
for module in (foundation, hal, vmap, kinematics, sim, drive, L):
    NAMESPACE.update({name: value for name, value in vars(module).items() if not name.startswith("_")})

AXIS = drive.AxisVelocityControlConfig(foundation.PidGains(1.0, 0.5, 0.25), foundation.Feedforward(0.1, 0.9, 0.2))
WALL_READING = L.SurfaceMeasurement(L.SurfaceKind.WALL, (5.0, -3.0), False, 2.0)

HEALTH_FIELDS = dict(
    uncertain_position_sigma_m=0.02,
    lost_position_sigma_m=0.2,
    uncertain_heading_sigma_rad=0.2,
    lost_heading_sigma_rad=0.5,
    uncertain_likelihood_ratio=0.4,
    lost_likelihood_ratio=0.02,
    lost_odometry_stale_s=1.0,
    lost_fix_distance_sigma=8.0,
    fix_alarm_s=2.0,
    uncertain_distance_since_fix_m=5.0,
)

# (record class, a value for every field in declaration order, each unlike the default)
RECORDS = [
    (foundation.Pose, dict(x=0.1, y=-2.0, z=0.25, heading=3.0)),
    (foundation.ChassisVelocity, dict(vx=0.1, vy=-0.2, wz=1e-3)),
    (foundation.PidGains, dict(kp=1.0, ki=0.5, kd=0.01)),
    (foundation.Feedforward, dict(kS=0.05, kV=1.2, kA=0.3)),
    (hal.MotorCalibration, dict(ticks_to_rad=0.01, vel_lpf_alpha=0.25, kp=1.5, ki=0.25, kd=0.5, has_pid_gains=True)),
    (hal.PortRegisters, dict(direction=2, magnitude=400, position=12.5, bemf=-3.0, command_kind=1)),
    (vmap.SensorOffset, dict(forward_cm=7.5, strafe_cm=-3.0)),
    (vmap.MapSegment, dict(kind=vmap.SegmentKind.WALL, x1=1.0, y1=2.0, x2=3.0, y2=4.0, width=2.5)),
    (
        vmap.WorldMap,
        dict(width=300.0, height=200.0, segments=[vmap.MapSegment(kind=1, x2=5.0), vmap.MapSegment(y1=2.0, width=1.0)]),
    ),
    (kinematics.MotorCommands, dict(wheel_velocities=[1.0, -2.0, 0.5, 0.0], saturated=True, aux=3)),
    (sim.PlanarPose, dict(x=0.1, y=-0.2, heading=math.pi)),
    (
        sim.SimConfig,
        dict(
            wheelbase=0.2,
            track_width=0.22,
            wheel_radius=0.04,
            wheel_time_constant=0.1,
            max_wheel_speed=30.0,
            slip_std=0.01,
            slip_bias=0.02,
            strafe_efficiency=0.9,
            gyro_noise_std=0.001,
            gyro_bias=0.25,
            sensor_misread_prob=0.05,
            seed=7,
        ),
    ),
    (
        drive.AxisVelocityControlConfig,
        dict(pid=foundation.PidGains(1.0, 0.5, 0.25), ff=foundation.Feedforward(0.1, 0.9, 0.2)),
    ),
    (
        drive.ChassisVelocityControlConfig,
        dict(
            vx=AXIS,
            vy=drive.AxisVelocityControlConfig(
                foundation.PidGains(2.0, 0.0, 0.0), foundation.Feedforward(0.0, 1.0, 0.0)
            ),
            wz=AXIS,
        ),
    ),
    (
        drive.PoseControllerConfig,
        dict(
            max_speed=0.5,
            max_acceleration=1.0,
            max_yaw_rate=3.0,
            max_yaw_acceleration=6.0,
            position_gain=4.0,
            heading_gain=4.5,
            position_tolerance=0.005,
            heading_tolerance=0.02,
            reengage_factor=1.5,
            braking_share=0.75,
            cross_track_gain=3.0,
            min_speed=0.01,
            min_yaw_rate=0.05,
            max_cycle_s=0.04,
            rest_check_s=0.2,
        ),
    ),
    (
        drive.TrajectoryConfig,
        dict(
            max_speed=0.25,
            max_acceleration=0.5,
            max_yaw_rate=1.5,
            max_yaw_acceleration=3.0,
            max_wheel_speed=0.6,
            wheel_lever=0.17,
            feedback_share=0.1,
        ),
    ),
    (drive.TrajectoryFollowerConfig, dict(position_gain=4.0, heading_gain=3.0, max_cycle_s=0.04, lag_allowance=0.02)),
    (
        drive.CharacterizationConfig,
        dict(ramp_rate=0.1, ramp_s=3.0, step=0.3, step_s=1.0, rest_s=0.5, yaw_scale=4.0, min_speed=0.01),
    ),
    (
        L.LocalizationConfig,
        dict(
            tick_period_ms=20,
            particle_count=64,
            process_translation_noise_m=0.003,
            process_translation_noise_per_m=0.03,
            process_heading_noise_rad=0.02,
            process_heading_noise_per_rad=0.06,
            observation_injection_ratio=0.25,
            resample_effective_sample_ratio=0.75,
            rng_seed=4_000_000_000,
        ),
    ),
    (L.SurfaceMeasurement, dict(kind=L.SurfaceKind.WALL, sensor=(5.0, -3.0), detected=False, sigma_cm=2.0)),
    (L.HealthThresholds, HEALTH_FIELDS),
    (
        L.Robustness,
        dict(
            motion_frame=L.MotionFrame.ROBOT,
            forward_noise_per_m=0.1,
            strafe_noise_per_m=0.2,
            turn_noise_per_rad=0.3,
            turn_noise_per_m=0.4,
            false_reading_probability=0.05,
            fix_gate_sigma=5.0,
            multiply_weights=True,
            recovery=True,
            recovery_ratio=0.2,
            recovery_max_share=0.25,
            likelihood_short_rate=0.5,
            likelihood_long_rate=0.01,
            keep_on_table=True,
            health=L.HealthThresholds(**HEALTH_FIELDS),
        ),
    ),
    (
        L.Observation,
        dict(
            pose=foundation.Pose(1.0, 2.0, 0.5, -1.0),
            sigma=(0.01, 0.02, math.inf),
            surface_measurements=[WALL_READING, L.SurfaceMeasurement()],
        ),
    ),
]
IDS = [cls.__name__ for cls, _ in RECORDS]


def spelled(value):
    """A field value as the record's repr writes it."""
    if hasattr(type(value), "__members__") and getattr(value, "name", None) in type(value).__members__:
        return f"{type(value).__name__}.{value.name}"
    if isinstance(value, float) and not math.isfinite(value):
        return "math.nan" if math.isnan(value) else "math.inf" if value > 0 else "-math.inf"
    if isinstance(value, tuple | list):
        items = ", ".join(spelled(item) for item in value)
        return f"[{items}]" if isinstance(value, list) else f"({items},)" if len(value) == 1 else f"({items})"
    return repr(value)


@pytest.fixture(params=RECORDS, ids=IDS)
def record(request):
    cls, values = request.param
    return cls, values, cls(**values)


def test_every_field_differs_from_its_default(record):
    cls, values, made = record
    default = cls()
    for name in values:
        assert getattr(made, name) != getattr(default, name), name


def test_repr_shows_every_field_in_order(record):
    cls, values, made = record
    fields = ", ".join(f"{name}={spelled(getattr(made, name))}" for name in values)
    assert repr(made) == f"{cls.__name__}({fields})"


def test_repr_evaluates_to_an_equal_record(record):
    _, _, made = record
    assert eval(repr(made), NAMESPACE) == made


def test_equality_compares_every_field(record):
    cls, values, made = record
    assert made == cls(**values)
    assert not made != cls(**values)
    default = cls()
    for name in values:
        changed = cls(**dict(values, **{name: getattr(default, name)}))
        assert changed != made, name
        assert not changed == made, name
    assert (made == object()) is False


def test_records_are_unhashable(record):
    cls, _, made = record
    assert cls.__hash__ is None
    with pytest.raises(TypeError):
        hash(made)


COPIES = {
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    **{
        f"pickle{p}": (lambda x, p=p: pickle.loads(pickle.dumps(x, protocol=p)))
        for p in range(2, pickle.HIGHEST_PROTOCOL + 1)
    },
}


@pytest.mark.parametrize("duplicate", COPIES.values(), ids=COPIES.keys())
def test_copies_are_equal_and_independent(record, duplicate):
    cls, values, made = record
    twin = duplicate(made)
    assert type(twin) is cls and twin is not made
    assert twin == made
    name, value = next(iter(values.items()))
    try:
        setattr(twin, name, getattr(cls(), name))
    except AttributeError:
        return  # a read-only snapshot
    assert twin != made
    assert made == cls(**values)


def test_nested_records_are_copied_deeply():
    config = drive.ChassisVelocityControlConfig(vx=AXIS, vy=AXIS, wz=AXIS)
    for twin in (copy.copy(config), copy.deepcopy(config), pickle.loads(pickle.dumps(config))):
        twin.vx.pid.kp = 42.0  # the attribute is a reference into the twin
        assert twin.vx.pid.kp == 42.0
        assert config.vx.pid.kp == 1.0


def test_a_state_of_the_wrong_size_is_refused():
    pose = foundation.Pose.__new__(foundation.Pose)
    with pytest.raises(ValueError, match=r"Pose.__setstate__: expected a tuple of 4 field values"):
        pose.__setstate__((1.0, 2.0))


@pytest.mark.parametrize(
    "record, text",
    [
        (
            foundation.Pose(x=0.1),
            "Pose(x=0.10000000149011612, y=0.0, z=0.0, heading=0.0)",
        ),  # float32 as Python reads it
        (vmap.MapSegment(kind=1), "MapSegment(kind=SegmentKind.WALL, x1=0.0, y1=0.0, x2=0.0, y2=0.0, width=0.0)"),
        (
            L.SurfaceMeasurement(),
            "SurfaceMeasurement(kind=SurfaceKind.LINE, sensor=(0.0, 0.0), detected=True, " "sigma_cm=1.0)",
        ),
        (
            L.Observation(foundation.Pose(), [1, 2, math.inf]),
            "Observation(pose=Pose(x=0.0, y=0.0, z=0.0, heading=0.0), sigma=(1.0, 2.0, math.inf), "
            "surface_measurements=[])",
        ),
        (
            L.Observation(foundation.Pose(), [-math.inf, math.nan, 1]),
            "Observation(pose=Pose(x=0.0, y=0.0, z=0.0, heading=0.0), sigma=(-math.inf, math.nan, 1.0), "
            "surface_measurements=[])",
        ),
        (kinematics.MotorCommands([1, 2]), "MotorCommands(wheel_velocities=[1.0, 2.0], saturated=False, aux=0)"),
    ],
    ids=["float32", "segment-kind", "surface-kind", "nested", "non-finite", "list"],
)
def test_repr_spelling(record, text):
    assert repr(record) == text


# --- plain dicts (configuration files) --------------------------------------------


def is_plain(value):
    if isinstance(value, dict):
        return all(isinstance(key, str) and is_plain(item) for key, item in value.items())
    if isinstance(value, list):
        return all(is_plain(item) for item in value)
    return value is None or type(value) in (str, int, float, bool)


def test_to_dict_is_plain_and_reads_back_through_json(record):
    cls, values, made = record
    plain = made.to_dict()
    assert list(plain) == list(values) and is_plain(plain)
    assert cls.from_dict(json.loads(json.dumps(plain))) == made


def test_from_dict_keeps_the_defaults_of_what_it_leaves_out():
    text = """
    [vx.pid]
    kp = 0.3
    ki = 0.5

    [wz.ff]
    kV = 1.1
    """
    config = drive.ChassisVelocityControlConfig.from_dict(tomllib.loads(text))
    expected = drive.ChassisVelocityControlConfig()
    expected.vx.pid.kp, expected.vx.pid.ki, expected.wz.ff.kV = 0.3, 0.5, 1.1
    assert config == expected


def test_from_dict_reads_enumerations_by_name_and_lists_of_records():
    table = vmap.WorldMap.from_dict(
        {"width": 240.0, "segments": [{"kind": "WALL", "x2": 5.0}, vmap.MapSegment(kind=2), {"kind": 1}]}
    )
    assert table == vmap.WorldMap(
        width=240.0,
        segments=[
            vmap.MapSegment(kind=vmap.SegmentKind.WALL, x2=5.0),
            vmap.MapSegment(kind=2),
            vmap.MapSegment(kind=vmap.SegmentKind.WALL),
        ],
    )
    # A member by its code too, as a recording's header writes it.
    robustness = L.Robustness.from_dict({"motion_frame": 1, "health": {"fix_alarm_s": 2.0}})
    assert robustness.motion_frame == L.MotionFrame.ROBOT and robustness.health.fix_alarm_s == 2.0
    reading = L.SurfaceMeasurement.from_dict({"kind": 1})
    assert reading.kind == L.SurfaceKind.WALL


@pytest.mark.parametrize(
    "cls, plain, error, message",
    [
        (foundation.Pose, {"x": 1.0, "heading_deg": 90.0}, ValueError, "Pose.from_dict: no field named 'heading_deg'"),
        (vmap.MapSegment, {"kind": "DOOR"}, ValueError, "SegmentKind has no member 'DOOR'"),
        (L.Robustness, {"motion_frame": 7}, ValueError, "MotionFrame has no member of code 7"),
        (
            L.Robustness,
            {"motion_frame": True},
            TypeError,
            "Robustness.from_dict: field 'motion_frame' cannot take True",
        ),
        (foundation.Pose, {"x": "far"}, TypeError, "Pose.from_dict: field 'x' cannot take 'far'"),
    ],
    ids=["unknown-field", "unknown-member", "unknown-code", "bool-for-member", "wrong-type"],
)
def test_from_dict_refuses_what_is_not_the_record(cls, plain, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        cls.from_dict(plain)


def test_a_field_whose_module_is_not_imported_is_a_type_error(subprocess_env):
    # drive loads no velkor module: the gains of its configurations have no Python type yet.
    code = """if True:
        import drive
        config = drive.ChassisVelocityControlConfig()
        for show in (repr, drive.ChassisVelocityControlConfig.to_dict):
            try:
                show(config)
            except TypeError as error:
                print(error)
        """
    result = subprocess.run(
        [sys.executable, "-c", code], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.count("Unregistered type") == 2, result.stdout


# --- segment kinds of the table map ---------------------------------------------


@pytest.mark.parametrize(
    "kind, expected",
    [
        (0, vmap.SegmentKind.LINE),
        (1, vmap.SegmentKind.WALL),
        (vmap.SegmentKind.WALL, vmap.SegmentKind.WALL),
    ],
    ids=["int-line", "int-wall", "enum"],
)
def test_segment_kind_accepts_codes_and_reads_back_as_the_enum(kind, expected):
    segment = vmap.MapSegment()
    segment.kind = kind
    for read in (vmap.MapSegment(kind=kind).kind, segment.kind):
        assert type(read) is vmap.SegmentKind and read == expected
        assert read == int(expected)  # compares as its code


@pytest.mark.parametrize("kind", [2, 7, 255])
def test_other_segment_kinds_are_kept_and_read_back_as_their_code(kind):
    segment = vmap.MapSegment(kind=kind, x2=5.0)  # a decoration or a zone, say
    assert type(segment.kind) is int and segment.kind == kind
    assert repr(segment) == f"MapSegment(kind={kind}, x1=0.0, y1=0.0, x2=5.0, y2=0.0, width=0.0)"
    assert eval(repr(segment), NAMESPACE) == segment
    assert pickle.loads(pickle.dumps(segment)) == segment
    segment.kind = vmap.SegmentKind.LINE
    assert type(segment.kind) is vmap.SegmentKind and segment.kind == vmap.SegmentKind.LINE
    segment.kind = kind
    assert segment.kind == kind


@pytest.mark.parametrize("kind", [-1, 256, 100_000])
def test_segment_kinds_that_do_not_fit_a_byte_are_refused(kind):
    message = r"^MapSegment: kind must be a code from 0 to 255 \(0 line, 1 wall\)$"
    with pytest.raises(ValueError, match=message):
        vmap.MapSegment(kind=kind)
    segment = vmap.MapSegment(kind=1)
    with pytest.raises(ValueError, match=message):
        segment.kind = kind
    assert segment.kind == vmap.SegmentKind.WALL


def test_segment_kinds_share_the_surface_kind_codes():
    assert (
        [(k.name, int(k)) for k in vmap.SegmentKind.__members__.values()]
        == [(k.name, int(k)) for k in L.SurfaceKind.__members__.values()]
        == [("LINE", 0), ("WALL", 1)]
    )
    assert repr(vmap.SegmentKind.WALL) == "<SegmentKind.WALL: 1>"


def test_sensor_offset_is_made_from_a_pair():
    assert vmap.SensorOffset((1.5, -2)) == vmap.SensorOffset(1.5, -2.0)
