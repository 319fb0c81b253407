"""The desktop simulation against hand-computed wheel, encoder and gyro cases,
and a short run of the whole stack on it."""

import math
import time

import pytest
from velkor import foundation, hal, sim
from velkor import map as vmap

TICKS_TO_RAD = 2 * math.pi / 1000
RADIUS = 0.03
WHEELBASE = 0.16
TRACK = 0.18
K = (WHEELBASE + TRACK) / 2  # m
DT = 0.01
RATE_HZ = hal.VELOCITY_COMMAND_RATE_HZ  # velocity commands are ticks per 1/RATE_HZ s


@pytest.fixture
def robot():
    """Four motors (right side inverted), an IMU and an instant-response simulation."""
    cal = hal.MotorCalibration(ticks_to_rad=TICKS_TO_RAD, vel_lpf_alpha=1.0)
    motors = [hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4)]
    for p in range(4):
        hal.set_encoder_position(p, 0.0)
    imu = hal.IMU(yaw_axis=2, yaw_scale=-2.0)
    config = sim.SimConfig(wheelbase=WHEELBASE, track_width=TRACK, wheel_radius=RADIUS, wheel_time_constant=1e-6)
    table = vmap.WorldMap(
        width=240.0, height=120.0, segments=[vmap.MapSegment(kind=0, x1=100.0, y1=0.0, x2=100.0, y2=120.0, width=2.0)]
    )
    world = sim.MecanumSim(*motors, imu, table, config, foundation.Pose(x=0.5, y=0.6))
    yield motors, imu, world
    for m in motors:
        m.off()


def command_wheels(motors, wheel_rad_s):
    """Velocity commands for the given wheel-forward speeds, inversion applied as the motor expects."""
    for motor, w in zip(motors, wheel_rad_s, strict=False):
        motor.set_velocity(round(w / (TICKS_TO_RAD * RATE_HZ)))


W = 10 * TICKS_TO_RAD * RATE_HZ  # rad/s of a velocity command of 10


@pytest.mark.parametrize(
    "name, wheels, body",
    [
        ("straight", (W, W, W, W), (W * RADIUS, 0.0, 0.0)),
        ("strafe left", (W, -W, -W, W), (0.0, W * RADIUS, 0.0)),
        ("strafe right", (-W, W, W, -W), (0.0, -W * RADIUS, 0.0)),
        ("turn in place", (-W, W, -W, W), (0.0, 0.0, W * RADIUS / K)),
    ],
)
def test_wheels_encoders_and_gyro(robot, name, wheels, body):
    motors, imu, world = robot
    command_wheels(motors, wheels)
    steps = 50
    for _ in range(steps):
        world.step(DT)

    assert world.wheel_speeds == pytest.approx(wheels, rel=1e-6)
    v = world.true_velocity
    assert (v.vx, v.vy, v.wz) == pytest.approx(body, abs=1e-9)

    # Encoders count wheel-forward ticks, so inverted motors read like normal ones.
    for port, w in enumerate(wheels):
        assert motors[port].get_position() == round(w * steps * DT / TICKS_TO_RAD)

    # The gyro axis chosen by yaw_axis, divided by yaw_scale, carries the yaw rate.
    rates = imu.read_gyro()
    assert rates[1] * imu.yaw_scale == pytest.approx(body[2], abs=1e-5)
    assert rates[0] == 0.0 and rates[2] == 0.0

    # Pose integration and the dead reckoning agree when nothing slips.
    t = steps * DT
    p, odo = world.true_pose, world.odometry.get_pose()
    if body[2] == 0.0:
        assert (p.x, p.y) == pytest.approx((0.5 + body[0] * t, 0.6 + body[1] * t), abs=1e-6)
    else:
        assert p.heading == pytest.approx(body[2] * t, abs=1e-5)
    assert (odo.x, odo.y, odo.heading) == pytest.approx((p.x, p.y, p.heading), abs=1e-3)


@pytest.mark.parametrize(
    "start, velocity, dt, expected",
    [
        ((1.0, 2.0, math.pi / 2), (1.0, 0.0, 0.0), 0.5, (1.0, 2.5, math.pi / 2)),  # forward along +y
        ((0.0, 0.0, 0.0), (0.0, 1.0, 0.0), 0.5, (0.0, 0.5, 0.0)),  # vy is to the left
        # Turning while driving: the step moves along the heading halfway through it.
        ((0.0, 0.0, 0.0), (1.0, 0.0, 2.0), 0.5, (0.5 * math.cos(0.5), 0.5 * math.sin(0.5), 1.0)),
        ((0.2, 0.3, 3.0), (0.0, 0.0, 1.0), 0.5, (0.2, 0.3, 3.5 - 2 * math.pi)),  # heading wraps past pi
    ],
    ids=["forward", "strafe", "arc", "wrap"],
)
def test_integrate_body_motion(start, velocity, dt, expected):
    pose = sim.integrate_body_motion(sim.PlanarPose(*start), foundation.ChassisVelocity(*velocity), dt)
    assert (pose.x, pose.y, pose.heading) == pytest.approx(expected, abs=1e-12)


def test_inverted_motor_through_adapter(robot):
    """An adapter over an inverted motor estimates the wheel's own sense of rotation."""
    import drive

    motors, _, world = robot
    adapter = drive.MotorAdapter(motors[1])
    for _ in range(20):
        adapter.set_velocity(5.0, DT)
        world.step(DT)
    assert motors[1].get_position() > 0
    assert adapter.get_velocity() == pytest.approx(5.0, rel=0.05)


def test_open_loop_power_is_a_share_of_full_wheel_speed(robot):
    import holonomic

    motors, _, world = robot
    kin = holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)
    kin.apply_power_command(foundation.ChassisVelocity(vx=1.0), 50)
    assert [hal.port_registers(p).command_kind for p in range(4)] == [hal.CommandKind.PERCENT] * 4
    world.step(DT)
    assert world.wheel_speeds == pytest.approx((0.5 * world.config.max_wheel_speed,) * 4)
    kin.hard_stop()
    assert [hal.port_registers(p).command_kind for p in range(4)] == [hal.CommandKind.STOP] * 4
    world.step(DT)
    assert world.wheel_speeds == pytest.approx((0.0,) * 4)


def test_wheel_response_is_first_order(robot):
    motors, _, _ = robot
    world = sim.MecanumSim(
        *motors, hal.IMU(), vmap.WorldMap(), sim.SimConfig(wheel_time_constant=0.1), foundation.Pose()
    )
    command_wheels(motors, (W, W, W, W))
    for _ in range(10):  # one time constant
        world.step(DT)
    assert world.wheel_speeds[0] == pytest.approx(W * (1 - math.exp(-1)), rel=1e-6)


def test_line_sensor_and_pose_fix(robot):
    _, _, world = robot
    sensor = vmap.SensorOffset(forward_cm=0.0, strafe_cm=0.0)
    assert not world.is_on_line(sensor)
    world.teleport(foundation.Pose(x=1.0, y=0.6))
    assert world.is_on_line(sensor)
    assert world.odometry.get_pose().x == pytest.approx(1.0)
    assert world.is_at_wall(vmap.SensorOffset(forward_cm=0.0, strafe_cm=-59.8))  # 0.2 cm from the bottom edge
    fix = world.measure_pose(0.0, 0.0, 0.0)
    assert (fix.x, fix.y) == pytest.approx((1.0, 0.6))


def test_slip_makes_dead_reckoning_drift():
    cal = hal.MotorCalibration(ticks_to_rad=TICKS_TO_RAD, vel_lpf_alpha=1.0)
    motors = [hal.Motor(p, calibration=cal) for p in range(4)]
    config = sim.SimConfig(wheel_time_constant=1e-6, slip_bias=0.1, slip_std=0.05, seed=3)
    world = sim.MecanumSim(*motors, hal.IMU(), vmap.WorldMap(), config, foundation.Pose())
    command_wheels(motors, (W, W, W, W))
    for _ in range(100):
        world.step(DT)
    # Encoders count the full wheel travel; the chassis covered about 10 % less.
    assert world.odometry.get_pose().x == pytest.approx(W * RADIUS, rel=0.01)
    assert world.true_pose.x == pytest.approx(0.9 * W * RADIUS, rel=0.03)
    for m in motors:
        m.off()


def test_missing_motor_is_refused(robot):
    motors, imu, _ = robot
    with pytest.raises(TypeError):
        sim.MecanumSim(None, *motors[1:], imu, vmap.WorldMap())


def test_loop_clock_in_simulated_time_does_not_wait():
    clock = sim.LoopClock(0.01, real_time=False)
    for _ in range(100_000):  # a thousand seconds of program time
        clock.wait()
    assert (clock.cycles, clock.now, clock.late_cycles, clock.real_time) == (100_000, 1000.0, 0, False)


def test_loop_clock_in_real_time_sleeps_to_each_deadline():
    clock = sim.LoopClock(0.02, real_time=True)
    started = time.monotonic()
    for _ in range(5):
        clock.wait()
    assert time.monotonic() - started >= 0.08  # five periods from the clock's start, a moment before `started`
    assert (clock.cycles, clock.now, clock.period_s) == (5, 0.1, 0.02)


@pytest.mark.parametrize("period", [0.0, -0.01, math.nan, math.inf, 86400.5])
def test_loop_clock_refuses_periods_it_cannot_keep(period):
    with pytest.raises(ValueError, match="^period_s must be greater than 0 and at most 86400 seconds$"):
        sim.LoopClock(period, real_time=True)


def test_full_stack_short_run():
    """Two seconds of the real program's stack: drive loop, kinematics, simulation, localization."""
    import drive
    import holonomic
    import localization

    cal = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
    fl, fr, bl, br = (hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4))
    kin = holonomic.MecanumKinematics(fl, fr, bl, br, WHEELBASE, TRACK, RADIUS)
    imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)
    chassis = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)
    table = vmap.WorldMap(width=240.0, height=120.0, segments=[])
    start = foundation.Pose(x=0.3, y=0.3)
    world = sim.MecanumSim(
        fl, fr, bl, br, imu, table, sim.SimConfig(wheelbase=WHEELBASE, track_width=TRACK, wheel_radius=RADIUS), start
    )
    loc = localization.Localization(world.odometry, localization.LocalizationConfig(), table)
    try:
        plan = [(1.0, foundation.ChassisVelocity(vx=0.2)), (1.0, foundation.ChassisVelocity(vy=0.1, wz=0.5))]
        next_tick = time.perf_counter()
        for seconds, v in plan:
            chassis.set_velocity(v)
            for _ in range(round(seconds / DT)):
                chassis.update(DT)
                world.step(DT)
                next_tick += DT
                time.sleep(max(0.0, next_tick - time.perf_counter()))
        truth = world.true_pose
        # Ideal course: 0.2 m forward, then a strafe-and-turn arc.
        assert truth.heading == pytest.approx(0.5, abs=0.05)
        assert truth.x == pytest.approx(0.3 + 0.2 - 0.1 * (1 - math.cos(0.5)) / 0.5, abs=0.03)
        assert truth.y == pytest.approx(0.3 + 0.1 * math.sin(0.5) / 0.5, abs=0.03)
        # The estimate follows the odometry, which follows the truth without slip.
        time.sleep(0.05)
        est, odo = loc.get_pose(), world.odometry.get_pose()
        assert math.hypot(est.x - odo.x, est.y - odo.y) < 0.03
        assert math.hypot(odo.x - truth.x, odo.y - truth.y) < 0.01
    finally:
        loc.stop()
        chassis.hard_stop()
