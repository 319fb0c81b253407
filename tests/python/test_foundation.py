import math

import numpy as np
import pytest
from velkor import foundation, hal, kinematics
from velkor import map as vmap

# (class, field defaults in constructor order, non-default values)
RECORDS = [
    (foundation.Pose, {"x": 0.0, "y": 0.0, "z": 0.0, "heading": 0.0}, {"x": 1.5, "y": -2.0, "z": 0.25, "heading": 3.0}),
    (foundation.ChassisVelocity, {"vx": 0.0, "vy": 0.0, "wz": 0.0}, {"vx": 0.1, "vy": -0.2, "wz": 1e-3}),
    (foundation.PidGains, {"kp": 0.0, "ki": 0.0, "kd": 0.0}, {"kp": 1.0, "ki": 0.5, "kd": 0.01}),
    (foundation.Feedforward, {"kS": 0.0, "kV": 0.0, "kA": 0.0}, {"kS": 0.05, "kV": 1.2, "kA": 0.3}),
    (vmap.SensorOffset, {"forward_cm": 0.0, "strafe_cm": 0.0}, {"forward_cm": 7.5, "strafe_cm": -3.0}),
    (
        vmap.MapSegment,
        {"kind": 0, "x1": 0.0, "y1": 0.0, "x2": 0.0, "y2": 0.0, "width": 0.0},
        {"kind": 1, "x1": 1.0, "y1": 2.0, "x2": 3.0, "y2": 4.0, "width": 2.5},
    ),
    (
        kinematics.MotorCommands,
        {"wheel_velocities": [], "saturated": False, "aux": 0},
        {"wheel_velocities": [1.0, -2.0, 0.5, 0.0], "saturated": True, "aux": 3},
    ),
    (
        hal.MotorCalibration,
        {
            "ticks_to_rad": 0.006283185307179587,
            "vel_lpf_alpha": 0.5,
            "kp": 0.0,
            "ki": 0.0,
            "kd": 0.0,
            "has_pid_gains": False,
        },
        {"ticks_to_rad": 0.01, "vel_lpf_alpha": 0.25, "kp": 1.5, "ki": 0.25, "kd": 0.5, "has_pid_gains": True},
    ),
]
IDS = [r[0].__name__ for r in RECORDS]


@pytest.mark.parametrize("cls, defaults, values", RECORDS, ids=IDS)
def test_record_defaults_keywords_and_attributes(cls, defaults, values):
    default = cls()
    for name, value in defaults.items():
        assert getattr(default, name) == value, name

    made = cls(**values)
    for name, value in values.items():
        assert getattr(made, name) == value, name

    # Attributes are writable one by one; equality is field-wise.
    built = cls()
    assert built != made
    for name, value in values.items():
        setattr(built, name, value)
    assert built == made
    assert built != cls()
    assert (built == object()) is False


def test_pose_fields_are_float32():
    pose = foundation.Pose(x=0.1)
    assert pose.x == pytest.approx(0.1)
    assert pose.x == float(np.float32(0.1))
    assert pose.x != 0.1


def test_records_are_copied_not_shared():
    offset = vmap.SensorOffset(forward_cm=1.0)
    segment = vmap.MapSegment(kind=1, x2=10.0)
    world = vmap.WorldMap(width=300.0, height=200.0, segments=[segment])
    segment.x2 = 99.0
    assert world.segments[0].x2 == 10.0

    # `segments` reads as a copy; assigning replaces the list.
    world.segments.append(segment)
    assert len(world.segments) == 1
    world.segments = [segment, vmap.MapSegment()]
    assert [s.x2 for s in world.segments] == [99.0, 0.0]
    assert offset == vmap.SensorOffset(1.0, 0.0)


def test_world_map_defaults_and_equality():
    assert vmap.WorldMap().width == 0.0 and vmap.WorldMap().segments == []
    a = vmap.WorldMap(300.0, 200.0, [vmap.MapSegment(kind=1, x2=5.0)])
    assert a == vmap.WorldMap(300.0, 200.0, [vmap.MapSegment(kind=1, x2=5.0)])
    assert a != vmap.WorldMap(300.0, 200.0, [vmap.MapSegment(kind=0, x2=5.0)])
    assert a != vmap.WorldMap(300.0, 200.0, [])
    assert eval(repr(a), vars(vmap)) == a


@pytest.mark.parametrize(
    "make",
    [
        lambda: foundation.Pose(x="1"),
        lambda: vmap.MapSegment(kind=1.0),
        lambda: hal.MotorCalibration(has_pid_gains="yes"),
    ],
    ids=["str-for-float", "float-for-kind", "str-for-bool"],
)
def test_wrong_argument_types_raise_type_error(make):
    with pytest.raises(TypeError):
        make()


def test_nan_fields_compare_unequal():
    assert foundation.Pose(x=math.nan) != foundation.Pose(x=math.nan)
