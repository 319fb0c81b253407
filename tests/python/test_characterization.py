"""Drive characterisation against a simulation whose response is known."""

import math

import pytest
from velkor import foundation, hal, sim
from velkor import map as vmap

import drive
import holonomic

DT = 0.01  # s
WHEELBASE, TRACK, RADIUS = 0.16, 0.18, 0.03  # m
LAG_S = 0.05  # the wheels' time constant
STRAFE_EFFICIENCY = 0.9


@pytest.fixture
def simulated():
    cal = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
    motors = [hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4)]
    kin = holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)
    imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)
    chassis = drive.Drive(kin, drive.ChassisVelocityControlConfig(), imu)
    config = sim.SimConfig(
        wheelbase=WHEELBASE,
        track_width=TRACK,
        wheel_radius=RADIUS,
        wheel_time_constant=LAG_S,
        strafe_efficiency=STRAFE_EFFICIENCY,
    )
    table = vmap.WorldMap(width=240.0, height=120.0, segments=[])
    world = sim.MecanumSim(*motors, imu, table, config, foundation.Pose(x=0.3, y=0.2, z=0.0, heading=0.0))
    yield chassis, world
    chassis.hard_stop()
    for m in motors:
        m.off()


def test_recovers_the_simulated_response_within_ten_percent(simulated):
    chassis, world = simulated
    routine = drive.CharacterizationRoutine()
    command = routine.update(world.true_velocity, DT)
    while not routine.finished():
        chassis.set_velocity(command)
        chassis.update(DT)
        world.step(DT)
        command = routine.update(world.true_velocity, DT)
    # velocity = efficiency x command, lagging by LAG_S, the command held for
    # each period (half a period's delay on average): command = v / e + lag / e x a.
    lag = LAG_S + DT / 2
    expected = [(1.0, lag), (1.0 / STRAFE_EFFICIENCY, lag / STRAFE_EFFICIENCY), (1.0, lag)]
    for axis, (kv, ka) in enumerate(expected):
        fit = routine.fit(axis)
        assert fit.ff.kV == pytest.approx(kv, rel=0.1), axis
        assert fit.ff.kA == pytest.approx(ka, rel=0.1), axis
        assert abs(fit.ff.kS) < 0.1 * kv * 0.2, axis  # no friction in the simulation
        assert fit.r_squared > 0.95, axis
    tuned = routine.apply_to(drive.ChassisVelocityControlConfig())
    assert tuned.vy.ff.kV == routine.fit(1).ff.kV


def test_bad_input_is_refused_with_a_clear_error():
    with pytest.raises(ValueError, match=r"^CharacterizationConfig: ramp_s must be finite and > 0$"):
        drive.CharacterizationRoutine(drive.CharacterizationConfig(ramp_s=math.inf))
    with pytest.raises(ValueError, match=r"^fitFeedforward: at least 3 moving samples are needed$"):
        drive.fit_feedforward([drive.CharacterizationSample(t=0.0, command=1.0, velocity=1.0, acceleration=0.0)])
