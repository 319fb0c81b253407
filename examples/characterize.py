"""Drive characterisation: a quasistatic ramp and a dynamic step per body
axis (x, y, rotation), run open loop through the drive, then kS, kV and kA
per axis by least squares, with R² and a plot of the data.

On the robot, the measured velocity is the drive's own estimate; here, on
the simulated table, it is the simulation's true body velocity (the wheel
encoders do not see the strafe loss). The result is printed in the form the
drive's configuration takes, ready to paste into a program.

    python examples/characterize.py [--no-noise] [--seed N] [--output PATH]
"""

from __future__ import annotations

import argparse
import math
import pathlib
import sys
from collections.abc import Callable, Sequence

import robot_program  # examples/robot_program.py: the same robot
from velkor import foundation, sim  # noqa: F401  (register types)

import drive

AXES = ("vx (m/s)", "vy (m/s)", "wz (rad/s)")


def characterize(
    chassis: drive.Drive,
    measure: Callable[[], foundation.ChassisVelocity],
    clock: sim.LoopClock,
    step: Callable[[], None],
    config: drive.CharacterizationConfig | None = None,
) -> drive.CharacterizationRoutine:
    """Runs the routine: `measure()` gives the body velocity, `step()` moves
    the world on by one period (the simulation; on the robot: nothing).
    The drive runs open loop meanwhile; its configuration is put back."""
    routine = drive.CharacterizationRoutine(config or drive.CharacterizationConfig())
    saved = chassis.get_velocity_control_config()
    chassis.set_velocity_control_config(drive.ChassisVelocityControlConfig())  # pass-through
    try:
        command = routine.update(measure(), clock.period_s)
        while not routine.finished():
            chassis.set_velocity(command)
            chassis.update(clock.period_s)
            step()
            clock.wait()
            command = routine.update(measure(), clock.period_s)
    finally:
        chassis.hard_stop()
        chassis.set_velocity_control_config(saved)
    return routine


def report(routine: drive.CharacterizationRoutine) -> drive.ChassisVelocityControlConfig:
    for axis, name in enumerate(AXES):
        fit = routine.fit(axis)
        print(
            f"{name:11s} kS={fit.ff.kS:8.4f} kV={fit.ff.kV:7.4f} kA={fit.ff.kA:7.4f}  "
            f"R²={fit.r_squared:.4f} ({fit.samples} samples)"
        )
    return routine.apply_to(drive.ChassisVelocityControlConfig())


def draw(path: pathlib.Path, routine: drive.CharacterizationRoutine) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, rows = plt.subplots(3, 1, figsize=(9, 9), sharex=False)
    for axis, (name, ax) in enumerate(zip(AXES, rows, strict=True)):
        samples = routine.samples(axis)
        ff = routine.fit(axis).ff
        t = [s.t for s in samples]
        ax.plot(t, [s.command for s in samples], ".", markersize=2, label="command")
        ax.plot(t, [s.velocity for s in samples], ".", markersize=2, label="measured velocity")
        model = [ff.kS * math.copysign(1.0, s.velocity) + ff.kV * s.velocity + ff.kA * s.acceleration for s in samples]
        ax.plot(t, model, "-", linewidth=0.8, label="fit: kS + kV v + kA a")
        ax.set_title(name)
        ax.legend(loc="upper right", fontsize=8)
    rows[-1].set_xlabel("s since the axis's tests began")
    figure.tight_layout()
    figure.savefig(path, dpi=100)


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--no-noise", action="store_true", help="an ideal robot: no slip, no strafe loss")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--output", type=pathlib.Path, help="a PNG of the samples and the fits")
    args = parser.parse_args(argv)
    chassis, world, _ = robot_program.build_robot(not args.no_noise, args.seed)

    def measured() -> foundation.ChassisVelocity:
        return world.true_velocity

    clock = sim.LoopClock(robot_program.DT, real_time=False)
    routine = characterize(chassis, measured, clock, lambda: world.step(robot_program.DT))
    config = report(routine)
    print("configuration:")
    print(f"    {config!r}")
    if args.output is not None:
        draw(args.output, routine)
        print(f"picture: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
