import gc
import importlib
import math
import subprocess
import sys
import textwrap
import time

import pytest
from velkor import hal

OFF, REVERSE, FORWARD = hal.Direction.OFF, hal.Direction.REVERSE, hal.Direction.FORWARD
PER_PERCENT = hal.SPEED_MAGNITUDE_PER_PERCENT

BEMF_DISABLED = (
    ": BEMF is disabled (speed mode active). Distance/angle-based termination is unavailable. "
    "Provide an explicit until-condition instead."
)


@pytest.fixture(autouse=True)
def clean_hardware():
    """The registers and the speed-mode switch are process-wide."""

    def reset():
        hal.set_speed_mode(False)
        hal.Motor.disable_all()
        for port in range(4):
            hal.set_encoder_position(port, 0.0)
            hal.set_bemf_register(port, 0.0)

    reset()
    yield
    gc.collect()
    reset()


def registers(port):
    r = hal.port_registers(port)
    return r.direction, r.magnitude


def test_motor_command_facts():
    """Fixed by the motor controller; programs and the simulation compute with them."""
    assert (hal.VELOCITY_COMMAND_RATE_HZ, hal.SPEED_MAGNITUDE_PER_PERCENT) == (200, 4)
    assert (int(OFF), int(REVERSE), int(FORWARD)) == (0, 1, 2)
    kinds = hal.CommandKind
    assert (int(kinds.STOP), int(kinds.PERCENT), int(kinds.VELOCITY)) == (0, 1, 2)
    # The registers hold plain ints, which compare equal to the codes.
    motor = hal.Motor(0)
    motor.set_velocity(3)
    r = hal.port_registers(0)
    assert type(r.direction) is int and r.direction == FORWARD and FORWARD == 2
    assert r.command_kind == kinds.VELOCITY


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"ticks_to_rad": 0.0, "vel_lpf_alpha": 2.0}, "MotorCalibration: ticks_to_rad must be > 0"),
        ({"ticks_to_rad": math.nan}, "MotorCalibration: ticks_to_rad must be > 0"),
        ({"ticks_to_rad": math.inf}, "MotorCalibration: ticks_to_rad must be > 0"),
        (
            {"vel_lpf_alpha": -0.1, "kp": math.inf, "has_pid_gains": True},
            "MotorCalibration: vel_lpf_alpha must be in [0, 1]",
        ),
        ({"kd": math.nan, "has_pid_gains": True}, "MotorCalibration: pid gains must be finite"),
    ],
)
def test_validate_raises_first_failing_message(fields, message):
    with pytest.raises(ValueError) as info:
        hal.MotorCalibration(**fields).validate()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "fields", [{}, {"vel_lpf_alpha": 0.0}, {"vel_lpf_alpha": 1.0}, {"kp": math.inf, "has_pid_gains": False}]
)
def test_validate_accepts_and_a_motor_takes_it(fields):
    calibration = hal.MotorCalibration(**fields)
    assert calibration.validate() is None
    motor = hal.Motor(0)
    motor.set_calibration(calibration)
    assert motor.get_calibration() == calibration


def test_imotor_is_an_interface():
    with pytest.raises(TypeError):
        hal.IMotor()
    motor = hal.Motor(0)
    assert isinstance(motor, hal.IMotor)
    assert motor.get_port() == 0 and motor.is_inverted() is False


@pytest.mark.parametrize(
    "inverted, percent, expected",
    [
        (False, 50, (FORWARD, 50 * PER_PERCENT)),
        (True, 50, (REVERSE, 50 * PER_PERCENT)),
        (False, -100, (REVERSE, 100 * PER_PERCENT)),
        (True, -100, (FORWARD, 100 * PER_PERCENT)),
        (False, 0, (OFF, 0)),
        (True, 0, (OFF, 0)),
    ],
)
def test_set_speed_registers(inverted, percent, expected):
    motor = hal.Motor(3, inverted=inverted)
    motor.set_speed(percent)
    assert registers(3) == expected


@pytest.mark.parametrize("percent", [101, -101])
def test_set_speed_out_of_range_raises_index_error_and_keeps_registers(percent):
    motor = hal.Motor(1)
    motor.set_speed(-25)
    with pytest.raises(IndexError, match=r"^speed -100 - 100$"):
        motor.set_speed(percent)
    assert registers(1) == (REVERSE, 25 * PER_PERCENT)


def test_set_velocity_inverted_and_stops():
    motor = hal.Motor(2, True)
    motor.set_velocity(-7)
    assert registers(2) == (FORWARD, 7)
    motor.brake()
    assert registers(2) == (OFF, 0)
    motor.set_velocity(7)
    motor.off()
    assert registers(2) == (OFF, 0)


def test_dropping_a_motor_brakes_and_frees_its_port():
    motor = hal.Motor(0)
    assert hal.claimed_ports() == [0]
    motor.set_speed(60)
    del motor
    gc.collect()
    assert registers(0) == (OFF, 0)
    assert hal.claimed_ports() == []


def test_calibration_round_trip_and_copy():
    motor = hal.Motor(1, calibration=hal.MotorCalibration(ticks_to_rad=0.01))
    calibration = motor.get_calibration()
    assert calibration.ticks_to_rad == 0.01
    calibration.ticks_to_rad = 5.0  # a copy: the motor keeps its own
    assert motor.get_calibration().ticks_to_rad == 0.01

    motor.set_calibration(hal.MotorCalibration(kp=1.5, ki=0.25, kd=0.5, has_pid_gains=True))
    assert motor.get_firmware_pid_gains() == (1.5, 0.25, 0.5)
    with pytest.raises(ValueError, match="vel_lpf_alpha"):
        motor.set_calibration(hal.MotorCalibration(vel_lpf_alpha=3.0))
    assert motor.get_calibration().vel_lpf_alpha == 0.5

    motor.set_firmware_pid_gains(kp=2.0, ki=1.0, kd=0.0)
    assert motor.get_firmware_pid_gains() == (2.0, 1.0, 0.0)


def test_invalid_construction_calibration_claims_nothing():
    with pytest.raises(ValueError, match="ticks_to_rad"):
        hal.Motor(2, calibration=hal.MotorCalibration(ticks_to_rad=-1.0))
    assert hal.claimed_ports() == []


def test_position_reads_register_and_is_refused_in_speed_mode():
    motor = hal.Motor(2)
    assert motor.get_position() == 0
    hal.set_encoder_position(2, -12.5)
    assert motor.get_position() == -13
    assert hal.port_registers(2).position == -12.5

    hal.set_speed_mode(True)
    assert hal.is_speed_mode_active()
    with pytest.raises(RuntimeError) as info:
        motor.get_position()
    assert str(info.value) == "Motor::getPosition" + BEMF_DISABLED


def test_bemf_register_and_simulation():
    motor = hal.Motor(3)
    hal.set_bemf_register(3, -4.7)
    assert motor.get_bemf() == -4
    motor.set_bemf_simulation(True, target=100, time_constant=0.05)
    motor.set_velocity(10)
    assert motor.get_bemf() < 30
    time.sleep(0.5)
    assert motor.get_bemf() == 100
    motor.set_bemf_simulation(False)
    assert motor.get_bemf() == -4


def test_port_outside_range_reads_zero():
    motor = hal.Motor(9)
    motor.set_speed(40)
    hal.set_encoder_position(9, 5.0)
    assert motor.get_position() == 0
    r = hal.port_registers(9)
    assert (r.direction, r.magnitude, r.position, r.bemf) == (OFF, 0, 0.0, 0.0)
    assert all(registers(p) == (OFF, 0) for p in range(4))


def test_imu_rates_and_fields():
    imu = hal.IMU()
    assert (imu.yaw_axis, imu.yaw_scale) == (0, 1.0)
    assert imu.read_gyro() == (0.0, 0.0, 0.0)
    imu.set_rates(0.5, -0.25, 2.0)
    assert imu.read_gyro() == (0.5, -0.25, 2.0)
    imu = hal.IMU(yaw_axis=2, yaw_scale=0.1)
    assert imu.yaw_axis == 2 and imu.yaw_scale == pytest.approx(0.1) and imu.yaw_scale != 0.1  # float32
    with pytest.raises(TypeError):
        imu.yaw_axis = 2**40


def test_set_logging_shows_mock_motor_lines(subprocess_env):
    program = textwrap.dedent("""
        from velkor import hal
        m = hal.Motor(1)
        m.brake()                 # gate closed: silent
        hal.set_logging(True)
        m.off()
        m.set_calibration(hal.MotorCalibration(ticks_to_rad=0.1, kp=1.5, has_pid_gains=True))
        hal.Motor.disable_all()
        hal.set_logging(True, 3)  # warn and above only
        m.brake()
        hal.set_logging(True)
        del m
    """)
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    messages = [line.split("] ", 2)[-1] for line in out.stdout.splitlines()]
    assert messages == [
        "Mock Motor port=1 off",
        "Mock Motor port=1 setFirmwarePidGains kp=1.5 ki=0 kd=0",
        "Mock Motor port=1 setCalibration ticks_to_rad=0.1",
        "Mock Motor disableAll executed",
        "Mock Motor port=1 brake",
    ]
    assert all("[info]" in line for line in out.stdout.splitlines())


def test_one_hardware_state_shared_with_drive_module():
    drive = pytest.importorskip("drive")
    motor = hal.Motor(1, calibration=hal.MotorCalibration(ticks_to_rad=0.001))
    adapter = drive.MotorAdapter(motor)
    # 1 rad/s at 0.001 rad/tick -> velocity command 5, seen through velkor.hal's registers.
    adapter.set_velocity(1.0, 0.01)
    assert registers(1) == (FORWARD, 5)
    # The adapter must see the speed-mode switch set here: it then skips the encoder,
    # whose read would be refused.
    hal.set_speed_mode(True)
    adapter.set_velocity(-1.0, 0.01)
    assert registers(1) == (REVERSE, 5)


def test_platform_library_loaded_once():
    """Every module that carries the mock platform shares one copy of it (one set of registers)."""
    for name in ("velkor.hal", "drive", "holonomic", "velkor.sim"):
        importlib.import_module(name)
    with open("/proc/self/maps") as maps:
        paths = {line.split()[-1] for line in maps if "libvorn_mock_platform" in line}
    assert len(paths) == 1, paths
