"""Per-call cost of Drive.update(dt) against the same control cycle written in
Python over a general robot-math library (robotpy-wpimath: mecanum kinematics,
PID controllers, feed-forward), as a team would write it without this project.

The peer cycle does the work of one Drive.update on the same mock motors and
IMU: wheel estimates from the encoders (the adapters of bench_drive.py) ->
chassis velocity by forward kinematics -> per axis feed-forward plus PID ->
wheel speeds by inverse kinematics -> desaturation -> motor velocity commands.

The library is not a dependency of the project. Install it in a separate venv
and run this script there, with the built modules on the path:
    python3.12 -m venv build/peers-venv
    build/peers-venv/bin/pip install robotpy-wpimath
    PYTHONPATH=build/py312/python build/peers-venv/bin/python bench/bench_drive_peers.py [rounds]

Rounds alternate between the contenders as in bench_drive.py; the ratio
peer / update is taken per round and reported as median [quartiles].
"""

import sys
import timeit

from bench_drive import (
    DT,
    RADIUS,
    TRACK,
    WHEELBASE,
    PyAdapter,
    calibrated_number,
    native_drive,
    per_call_seconds,
    summary,
)
from wpimath import controller, geometry, kinematics


class LibraryDrive:
    """One control cycle on robotpy-wpimath's building blocks."""

    def __init__(self, motors, imu, target):
        half_base, half_track = WHEELBASE / 2.0, TRACK / 2.0
        self.kinematics = kinematics.MecanumDriveKinematics(
            geometry.Translation2d(half_base, half_track),
            geometry.Translation2d(half_base, -half_track),
            geometry.Translation2d(-half_base, half_track),
            geometry.Translation2d(-half_base, -half_track),
        )
        self.adapters = [PyAdapter(m) for m in motors]
        self.imu = imu
        self.feedforward = controller.SimpleMotorFeedforwardMeters(0.0, 1.0, 0.0)
        self.controllers = [controller.PIDController(0.0, 0.0, 0.0) for _ in range(3)]
        self.target = target  # vx, vy (m/s), wz (rad/s)
        self.max_wheel_speed = 0.0  # m/s; 0: no desaturation, as the native drive's default

    def update(self, dt):
        fl, fr, rl, rr = (a.velocity * RADIUS for a in self.adapters)
        measured = self.kinematics.toChassisSpeeds(kinematics.MecanumDriveWheelSpeeds(fl, fr, rl, rr))
        rates = self.imu.read_gyro()
        axis = self.imu.yaw_axis
        yaw = (rates[0] if axis == 1 else rates[1] if axis == 2 else rates[2]) * self.imu.yaw_scale
        ff = self.feedforward
        cx, cy, cw = self.controllers
        vx, vy, wz = self.target
        command = kinematics.ChassisSpeeds(
            ff.calculate(vx) + cx.calculate(measured.vx, vx),
            ff.calculate(vy) + cy.calculate(measured.vy, vy),
            ff.calculate(wz) + cw.calculate(yaw, wz),
        )
        wheels = self.kinematics.toWheelSpeeds(command)
        if self.max_wheel_speed > 0:
            wheels.desaturate(self.max_wheel_speed)
        for adapter, speed in zip(
            self.adapters, (wheels.frontLeft, wheels.frontRight, wheels.rearLeft, wheels.rearRight), strict=False
        ):
            adapter.set_velocity(speed / RADIUS, dt)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 101
    motors, imu, native, target = native_drive()
    peer = LibraryDrive(motors, imu, (target.vx, target.vy, target.wz))

    names = {"native": native, "peer": peer, "dt": DT}
    timers = {
        "update": timeit.Timer("native.update(dt)", globals=names),
        "peer": timeit.Timer("peer.update(dt)", globals=names),
    }
    numbers = {name: calibrated_number(timer) for name, timer in timers.items()}
    samples = {name: [] for name in timers}
    for _ in range(rounds):
        for name, timer in timers.items():
            samples[name].append(per_call_seconds(timer, numbers[name]))

    print(f"{rounds} rounds; per call and per-round ratio: median [quartiles] over the rounds")
    for name, label in (("update", "Drive.update(dt)"), ("peer", "robotpy-wpimath cycle in Python")):
        median, low, high = summary(samples[name])
        print(f"  {label:34s} {median * 1e9:9.1f} ns  [{low * 1e9:.1f}, {high * 1e9:.1f}]")
    median, low, high = summary([p / u for p, u in zip(samples["peer"], samples["update"], strict=False)])
    print(f"  peer / update {median:6.1f}x  [{low:.1f}, {high:.1f}]")


if __name__ == "__main__":
    main()
