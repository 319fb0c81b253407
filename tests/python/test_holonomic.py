import gc
import math
import subprocess
import sys

import pytest
from velkor import foundation, hal, kinematics

import holonomic

WHEELBASE, TRACK, RADIUS = 0.2, 0.2, 0.05  # metres
FORWARD, REVERSE = hal.Direction.FORWARD, hal.Direction.REVERSE


@pytest.fixture
def motors():
    return [hal.Motor(port) for port in range(4)]


@pytest.fixture
def model(motors):
    return holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)


@pytest.fixture
def speed_mode():
    hal.set_speed_mode(True)
    yield
    hal.set_speed_mode(False)


def test_module_surface():
    assert holonomic.__doc__ == "Python bindings for libvorn-holonomic"
    assert issubclass(holonomic.MecanumKinematics, kinematics.IKinematics)
    doc = holonomic.MecanumKinematics.set_max_wheel_speed.__doc__
    assert "Set max wheel speed (rad/s) for desaturation. 0 = disabled." in doc


@pytest.mark.parametrize(
    "null_index, dims, message",
    [
        (0, (WHEELBASE, TRACK, RADIUS), "front_left_motor cannot be null"),
        (1, (WHEELBASE, TRACK, RADIUS), "front_right_motor cannot be null"),
        (2, (WHEELBASE, TRACK, RADIUS), "back_left_motor cannot be null"),
        (3, (-1.0, TRACK, RADIUS), "back_right_motor cannot be null"),
        (None, (0.0, TRACK, RADIUS), "wheelbase must be positive"),
        (None, (WHEELBASE, -0.1, RADIUS), "trackWidth must be positive"),
        (None, (WHEELBASE, TRACK, 0), "wheelRadius must be positive"),
        (None, (math.nan, TRACK, RADIUS), "wheelbase must be positive"),
        (None, (WHEELBASE, math.inf, RADIUS), "trackWidth must be positive"),
        (None, (WHEELBASE, TRACK, math.nan), "wheelRadius must be positive"),
    ],
)
def test_constructor_reports_first_violation(motors, null_index, dims, message):
    if null_index is not None:
        motors[null_index] = None
    with pytest.raises(ValueError, match=f"^{message}$"):
        holonomic.MecanumKinematics(*motors, *dims)


def test_queries(model):
    assert model.wheel_count() == 4
    assert model.supports_lateral_motion() is True
    assert model.get_wheel_radius() == RADIUS
    assert model.get_max_wheel_speed() == 0.0
    model.set_max_wheel_speed(max_wheel_speed=-1.0)
    assert model.get_max_wheel_speed() == -1.0
    result = model.apply_command(foundation.ChassisVelocity(100.0, 0.0, 0.0), 0.01)
    assert result.saturated is False


def test_motors_are_the_constructor_objects(motors, model):
    listed = model.motors
    assert len(listed) == 4
    assert all(a is b for a, b in zip(listed, motors, strict=False))


def test_model_keeps_motors_alive():
    model = holonomic.MecanumKinematics(
        hal.Motor(0), hal.Motor(1), hal.Motor(2), hal.Motor(3), WHEELBASE, TRACK, RADIUS
    )
    gc.collect()
    assert [m.get_port() for m in model.motors] == [0, 1, 2, 3]
    model.apply_command(cmd=foundation.ChassisVelocity(0.5, 0.0, 0.0), dt=0.01)
    assert all(hal.port_registers(p).direction == FORWARD for p in range(4))


def test_apply_command_drives_motors_and_desaturates(model):
    model.set_max_wheel_speed(5.0)
    result = model.apply_command(foundation.ChassisVelocity(0.0, 0.5, 0.0), 0.01)  # wheels +-10 rad/s
    assert isinstance(result, kinematics.MotorCommands)
    assert result.saturated is True
    assert result.wheel_velocities == pytest.approx([5.0, -5.0, -5.0, 5.0])
    assert [hal.port_registers(p).direction for p in range(4)] == [FORWARD, REVERSE, REVERSE, FORWARD]


def test_percentage_path_in_speed_mode(model, speed_mode):
    result = model.apply_command(foundation.ChassisVelocity(0.01, 0.0, 0.0), 0.01)
    assert result.saturated is False
    assert all(hal.port_registers(p).magnitude == 100 * hal.SPEED_MAGNITUDE_PER_PERCENT for p in range(4))


@pytest.mark.parametrize(
    "direction, power, directions",
    [
        ((1.0, 0.0, 0.0), 50, [FORWARD] * 4),
        ((0.0, 1.0, 0.0), 50, [FORWARD, REVERSE, REVERSE, FORWARD]),
        ((0.0, 0.0, 1.0), 50, [REVERSE, FORWARD, REVERSE, FORWARD]),
    ],
)
def test_power_command(model, direction, power, directions):
    model.apply_power_command(foundation.ChassisVelocity(*direction), power_percent=power)
    assert [hal.port_registers(p).direction for p in range(4)] == directions
    assert all(hal.port_registers(p).magnitude == power * hal.SPEED_MAGNITUDE_PER_PERCENT for p in range(4))


def test_power_command_errors(model):
    v = foundation.ChassisVelocity(1.0, 0.0, 0.0)
    with pytest.raises(TypeError):
        model.apply_power_command(v, 50.0)
    with pytest.raises(IndexError, match="^speed -100 - 100$"):
        model.apply_power_command(v, 150)
    with pytest.raises(TypeError):
        model.apply_command(None, 0.01)


def test_import_fails_without_hal(subprocess_env):
    program = """
import sys

sys.modules["velkor.hal"] = None  # makes the import raise ModuleNotFoundError
try:
    import holonomic
except ImportError as error:
    root = error
    while root.__cause__ is not None:  # velkor.kinematics needs velkor.hal too
        root = root.__cause__
    print(type(error).__name__, str(error), type(root).__name__, root.name, "holonomic" in sys.modules)
"""
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.stdout.strip() == "ImportError initialization failed ModuleNotFoundError velkor.hal False", out.stderr
