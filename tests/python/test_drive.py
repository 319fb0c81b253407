import gc
import math

import pytest
from velkor import foundation, hal, kinematics

import drive
import holonomic

WHEELBASE, TRACK, RADIUS = 0.2, 0.2, 0.05  # metres
FORWARD = hal.Direction.FORWARD


def make_model():
    return holonomic.MecanumKinematics(hal.Motor(0), hal.Motor(1), hal.Motor(2), hal.Motor(3), WHEELBASE, TRACK, RADIUS)


def test_module_surface():
    assert drive.__doc__ == "Python bindings for libvorn-drive"
    assert drive.Drive.get_velocity_control_config.__doc__.strip().endswith(
        "Get the current velocity control config (copy)"
    )


def test_compute_returns_command_and_saturation():
    controller = drive.VelocityController(g=foundation.PidGains(), ff=foundation.Feedforward(0.0, 1.0, 0.0))
    result = controller.compute(w_ref=1.0, a_ref=0.0, w_meas=0.0, dt=0.1, u_max=math.inf)
    assert type(result) is tuple and result == (1.0, False)
    assert controller.compute(3.0, 0.0, 0.0, 0.1, -2.0) == (2.0, True)


def test_controller_gains_are_references_into_self():
    controller = drive.VelocityController(foundation.PidGains(0.0, 0.0, 1.0), foundation.Feedforward())
    gains = controller.gains()
    del controller
    gc.collect()
    gains.kd = 0.0  # owner kept alive by the reference
    controller = drive.VelocityController(foundation.PidGains(0.0, 0.0, 1.0), foundation.Feedforward())
    controller.gains().kd = 0.0
    controller.ff().kV = 2.0
    assert controller.compute(1.0, 0.0, 2.0, 0.1, math.inf) == (2.0, False)  # no derivative term
    controller.set_ff(ff=foundation.Feedforward())
    controller.set_gains(g=foundation.PidGains(kp=1.0))
    assert controller.ff().kV == 0.0 and controller.gains().kp == 1.0


def test_adapter_without_motor():
    adapter = drive.MotorAdapter(None)
    adapter.set_velocity(1.0, 0.1)
    adapter.update_encoder_velocity(0.1)
    adapter.brake()
    assert adapter.get_velocity() == 0.0


def test_adapter_keeps_motor_alive_and_tracks_encoder():
    calibration = hal.MotorCalibration(ticks_to_rad=0.01, vel_lpf_alpha=1.0)
    adapter = drive.MotorAdapter(motor=hal.Motor(1, False, calibration))
    gc.collect()
    hal.set_encoder_position(1, 0.0)
    adapter.set_velocity(w_ref=-1.0, dt=0.1)  # -1 / (0.01 x 200) = -0.5 rounds to -1 (half away)
    registers = hal.port_registers(1)
    assert (registers.direction, registers.magnitude) == (hal.Direction.REVERSE, 1)
    hal.set_encoder_position(1, 10.0)
    adapter.update_encoder_velocity(dt=0.1)
    assert adapter.get_velocity() == pytest.approx(1.0)
    hal.set_encoder_position(1, 0.0)


def test_axis_config_defaults_and_copies():
    axis = drive.AxisVelocityControlConfig()
    assert (axis.pid.kp, axis.pid.ki, axis.pid.kd) == (0.0, 0.0, 0.0)
    assert (axis.ff.kS, axis.ff.kV, axis.ff.kA) == (0.0, 1.0, 0.0)
    pid = foundation.PidGains(1.0, 2.0, 3.0)
    axis = drive.AxisVelocityControlConfig(pid=pid, ff=foundation.Feedforward())
    pid.kp = 9.0
    assert axis.pid.kp == 1.0


def test_chassis_config_attributes_are_references_into_self():
    config = drive.ChassisVelocityControlConfig()
    config.vx.ff.kV = 2.0
    config.wz.pid.ki = 0.5
    assert config.vx.ff.kV == 2.0 and config.wz.pid.ki == 0.5
    axis = drive.AxisVelocityControlConfig()
    config.vy = axis  # copied in
    axis.ff.kV = 7.0
    assert config.vy.ff.kV == 1.0
    vx = config.vx
    del config
    gc.collect()
    assert vx.ff.kV == 2.0


@pytest.fixture
def loop():
    model = make_model()
    imu = hal.IMU()
    return drive.Drive(model, drive.ChassisVelocityControlConfig(), imu), model, imu


def test_update_commands_motors_and_returns_none(loop):
    d, _, _ = loop
    d.set_velocity(v_body=foundation.ChassisVelocity(0.2, 0.0, 0.0))
    assert d.update(dt=0.02) is None
    assert all(hal.port_registers(p).direction == FORWARD for p in range(4))
    d.hard_stop()
    assert all(hal.port_registers(p).direction == hal.Direction.OFF for p in range(4))


def test_speed_mode_switched_between_updates_applies_to_the_next_one(loop):
    d, _, _ = loop
    d.set_velocity(foundation.ChassisVelocity(0.2, 0.0, 0.0))
    kinds = []
    try:
        for active in (False, True, False):
            hal.set_speed_mode(active)
            d.update(0.02)
            kinds.append({hal.port_registers(p).command_kind for p in range(4)})
    finally:
        hal.set_speed_mode(False)
    velocity, percent = {hal.CommandKind.VELOCITY}, {hal.CommandKind.PERCENT}
    assert kinds == [velocity, percent, velocity]


def test_estimate_state_takes_yaw_from_imu():
    imu = hal.IMU(yaw_axis=1, yaw_scale=-2.0)
    d = drive.Drive(make_model(), drive.ChassisVelocityControlConfig(), imu)
    imu.set_rates(0.25, 0.5, 0.75)
    assert d.estimate_state().wz == 0.0
    d.update(0.01)
    assert d.estimate_state().wz == -0.5


def test_config_is_returned_as_copy(loop):
    d, _, _ = loop
    config = drive.ChassisVelocityControlConfig()
    config.vx.pid.kp = 0.7
    d.set_velocity_control_config(config=config)
    copy = d.get_velocity_control_config()
    assert copy.vx.pid.kp == 0.7
    copy.vx.pid.kp = 5.0
    assert d.get_velocity_control_config().vx.pid.kp == 0.7


def test_queries_and_motors(loop):
    d, model, _ = loop
    assert d.wheel_count() == 4
    assert d.get_wheel_radius() == RADIUS
    assert d.supports_lateral_motion() is True
    motors = d.get_motors()
    assert type(motors) is list and all(type(m) is hal.Motor for m in motors)
    assert all(a is b for a, b in zip(motors, model.motors, strict=False))
    d.soft_stop()
    d.reset_velocity_controllers()


def test_power_command(loop):
    d, _, _ = loop
    d.apply_power_command(direction=foundation.ChassisVelocity(1.0, 0.0, 0.0), power_percent=25)
    assert all(hal.port_registers(p).magnitude == 100 for p in range(4))
    with pytest.raises(TypeError):
        d.apply_power_command(foundation.ChassisVelocity(1.0, 0.0, 0.0), 50.0)


@pytest.mark.parametrize(
    "kinematics_arg, config_arg, imu_arg, error, message",
    [
        (None, drive.ChassisVelocityControlConfig(), hal.IMU(), ValueError, "Kinematics pointer cannot be null"),
        ("model", drive.ChassisVelocityControlConfig(), None, TypeError, None),
        ("model", None, hal.IMU(), TypeError, None),
    ],
)
def test_constructor_errors(kinematics_arg, config_arg, imu_arg, error, message):
    model = make_model() if kinematics_arg == "model" else kinematics_arg
    with pytest.raises(error, match=None if message is None else f"^{message}$"):
        drive.Drive(kinematics=model, vel_config=config_arg, imu=imu_arg)


def test_drive_keeps_model_and_imu_alive():
    imu = hal.IMU()
    d = drive.Drive(make_model(), drive.ChassisVelocityControlConfig(), imu)
    del imu
    gc.collect()
    d.set_velocity(foundation.ChassisVelocity(0.1, 0.0, 0.0))
    d.update(0.01)
    assert [m.get_port() for m in d.get_motors()] == [0, 1, 2, 3]


class RecordingKinematics(kinematics.IKinematics):
    """A model written in Python; the drive must keep its overrides reachable."""

    def __init__(self, log):
        super().__init__()
        self.log = log

    def wheel_count(self):
        return 2

    def estimate_state(self):
        return foundation.ChassisVelocity(0.0, 0.0, 0.0)

    def apply_command(self, cmd, dt):
        self.log.append((cmd.vx, dt))
        return kinematics.MotorCommands([cmd.vx, cmd.vx], False, 0)


def test_python_model_survives_its_last_reference():
    log = []
    d = drive.Drive(RecordingKinematics(log), drive.ChassisVelocityControlConfig(), hal.IMU())
    gc.collect()
    d.set_velocity(foundation.ChassisVelocity(0.3, 0.0, 0.0))
    d.update(0.05)
    assert log == [(0.3, 0.05)]
    assert d.wheel_count() == 2


@pytest.mark.parametrize(
    "args, kwargs, accepted",
    [
        ((0.05,), {}, True),
        ((), {"dt": 0.05}, True),
        ((1,), {}, True),  # an int converts
        ((math.nan,), {}, True),
        (("0.05",), {}, False),
        ((None,), {}, False),
        ((), {}, False),
        ((0.05, 0.05), {}, False),
        ((), {"t": 0.05}, False),
    ],
    ids=["positional", "keyword", "int", "nan", "str", "none", "missing", "extra", "wrong-keyword"],
)
def test_update_takes_one_number_dt(args, kwargs, accepted):
    log = []
    d = drive.Drive(RecordingKinematics(log), drive.ChassisVelocityControlConfig(), hal.IMU())
    if accepted:
        assert d.update(*args, **kwargs) is None
        assert len(log) == 1
        return
    with pytest.raises(TypeError) as error:
        d.update(*args, **kwargs)
    assert "update()" in str(error.value) and "dt: float" in str(error.value)  # our name and argument
    assert log == []


class ScriptedKinematics(RecordingKinematics):
    """A model written in Python whose estimate is what the test scripts."""

    def __init__(self, estimate):
        super().__init__([])
        self.estimate = estimate

    def estimate_state(self):
        if isinstance(self.estimate, Exception):
            raise self.estimate
        return self.estimate


@pytest.mark.parametrize(
    "estimate, error",
    [
        (ValueError("no estimate"), ValueError),  # a Python exception passes through
        (None, TypeError),  # a None the binding cannot use
        (5, RuntimeError),  # the binding library's cast error, a native exception
    ],
    ids=["raises", "returns-none", "returns-int"],
)
def test_errors_of_a_python_model_reach_the_caller(estimate, error):
    d = drive.Drive(ScriptedKinematics(estimate), drive.ChassisVelocityControlConfig(), hal.IMU())
    with pytest.raises(error):
        d.update(0.05)


def test_update_of_a_drive_subclass(loop):
    class LoggingDrive(drive.Drive):
        pass

    d = LoggingDrive(make_model(), drive.ChassisVelocityControlConfig(), hal.IMU())
    d.set_velocity(foundation.ChassisVelocity(0.2, 0.0, 0.0))
    assert d.update(0.02) is None
    assert all(hal.port_registers(p).direction == FORWARD for p in range(4))


@pytest.mark.parametrize(
    "gyro_z, dt", [(math.nan, 0.02), (math.inf, 0.02), (0.0, 5e-324)], ids=["nan-gyro", "infinite-gyro", "subnormal-dt"]
)
def test_one_bad_cycle_does_not_stop_the_wheels(gyro_z, dt):
    imu = hal.IMU()
    d = drive.Drive(make_model(), drive.ChassisVelocityControlConfig(), imu)
    d.set_velocity(foundation.ChassisVelocity(0.2, 0.0, 0.0))
    ticks = 0.0

    def cycle(step):
        nonlocal ticks
        ticks += 5.0  # the wheels turn, so the adapters' estimates move
        for port in range(4):
            hal.set_encoder_position(port, ticks)
        d.update(step)

    try:
        cycle(0.02)
        cycle(0.02)
        imu.set_rates(0.0, 0.0, gyro_z)
        cycle(dt)
        imu.set_rates(0.0, 0.0, 0.0)
        for _ in range(3):
            cycle(0.02)
            assert [hal.port_registers(p).direction for p in range(4)] == [FORWARD] * 4
            state = d.estimate_state()
            assert all(math.isfinite(v) for v in (state.vx, state.vy, state.wz))
    finally:
        for port in range(4):
            hal.set_encoder_position(port, 0.0)


RENAMED = [
    # (object, old name, new name, the old name was a property)
    (
        lambda: drive.Drive(make_model(), drive.ChassisVelocityControlConfig(), hal.IMU()),
        "watchdog_timeout",
        "get_watchdog_timeout",
        True,
    ),
    (
        lambda: drive.Drive(make_model(), drive.ChassisVelocityControlConfig(), hal.IMU()),
        "watchdog_expiries",
        "get_watchdog_expiries",
        True,
    ),
    (drive.PoseController, "table_velocity", "get_table_velocity", False),
    (drive.WaypointFollower, "current_index", "get_current_index", False),
    (drive.WaypointFollower, "just_reached", "get_just_reached", False),
    (drive.WaypointFollower, "controller", "get_controller", False),
]


@pytest.mark.parametrize("make, old, new, was_property", RENAMED, ids=[r[1] for r in RENAMED])
def test_old_accessor_names_still_answer_and_warn(make, old, new, was_property):
    obj = make()
    with pytest.warns(DeprecationWarning, match=rf"{old}.* is deprecated; use .*\.{new}\(\)") as caught:
        value = getattr(obj, old) if was_property else getattr(obj, old)()
    assert caught[0].filename == __file__  # points at the caller
    expected = getattr(obj, new)()
    if new == "get_controller":
        assert value is expected  # the same reference into the follower
    else:
        assert value == expected
