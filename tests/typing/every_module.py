"""Checked by mypy and pyright, not run (scripts/check_typing.sh): every module
resolves to its stubs from the installed package, with the types they declare."""

import velkor
from velkor import foundation, hal, kinematics, map, odometry, sim

import drive
import holonomic
import localization

versions: list[str] = [
    drive.__version__,
    holonomic.__version__,
    localization.__version__,
    velkor.__version__,
    foundation.__version__,
    sim.__version__,
]


def wheel_radius(fl: hal.Motor, fr: hal.Motor, bl: hal.Motor, br: hal.Motor) -> float:
    model: kinematics.IKinematics = holonomic.MecanumKinematics(fl, fr, bl, br, 0.16, 0.18, 0.03)
    chassis = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    chassis.set_velocity(foundation.ChassisVelocity(vx=0.1, vy=0.0, wz=0.0))
    return chassis.get_wheel_radius()


def estimate(source: odometry.IOdometry, table: map.WorldMap) -> foundation.Pose:
    return localization.Localization(source, localization.LocalizationConfig(), table, worker=False).get_pose()


def step(world: sim.MecanumSim) -> float:
    world.step(0.01)
    return world.true_pose.heading
