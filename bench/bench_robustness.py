"""How the localization copes when the robot leaves its nominal run.

Runs the main job (examples/robot_program.py) in simulated time over seeds
the robust options were not tuned on, for each fault of its --scenario flag,
once with the specified filter and once with the main job's robust options
(robot_program.ROBUSTNESS), and prints one table:

- RMS: the estimate's error over the run, averaged over the seeds (cm);
- final: the estimate's error at the end (cm, mean);
- waypoints: reached within 2 cm and 2 degrees, over all seeds;
- to LOST: seconds from the fault (the start for faults present from the start)
  to the first LOST, median over the runs that reached it, and how many did;
- to TRACKING: seconds from that LOST back to TRACKING, median;
- LOST in nominal: seconds LOST in all (nominal must stay at 0);
- gated: fixes the gate refused (the wrong fix's own fate is printed below the table);
- CPU/tick: the thread CPU time of Localization.tick() per tick (us), median.

Then the unknown start (seed_uniform, then one fix; and with line readings
only), and the cost of the robust models against the specified ones at
N = 1 000 from the native hooks (a tick with MotionFrame.ROBOT, an observe
with the false-reading mixture), as interleaved medians.

    .venv/bin/python bench/bench_robustness.py [--seeds N] [--quick]

Needs the benchmark hooks (scripts/setup.sh --with-tests).
Aims: nominal RMS <= 1.35 cm and never LOST; bump final <= 2 cm and >= 9 of 11
waypoints; gyro bias RMS <= 3 cm; misreads >= 32 of 33 waypoints over 3
seeds; the wrong fix gated (the estimate moves < 1 cm); frozen odometry LOST
within 1 s; the unknown start within 1 cm after its fix; a robot-frame tick
<= 1.3x, a mixture observe <= 1.2x.
"""

from __future__ import annotations

import argparse
import pathlib
import statistics
import sys
import time
from typing import Any

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))

import robot_program as rp  # noqa: E402
from velkor import sim  # noqa: E402

import localization  # noqa: E402

SEEDS_FIRST = 101  # the robust options were tuned on seed 7
MISREAD_SEEDS = 3


class TimedTicks(rp.LocalizationTicks):  # type: ignore[misc,valid-type]
    """LocalizationTicks that also sum the thread CPU time of each tick."""

    cpu_ns = 0
    ticks = 0

    def after_cycle(self, cycle: int) -> None:
        now_ms = cycle * self.cycle_ms
        while self.next_tick_ms <= now_ms:
            started = time.thread_time_ns()
            self.loc.tick()
            TimedTicks.cpu_ns += time.thread_time_ns() - started
            TimedTicks.ticks += 1
            self.next_tick_ms += self.tick_period_ms


def one_run(scenario: str, robust: bool, seed: int) -> dict[str, Any]:
    TimedTicks.cpu_ns = TimedTicks.ticks = 0
    rp.LocalizationTicks = TimedTicks  # type: ignore[misc]  # run() ticks through it
    result = rp.run(noise=True, seed=seed, output=None, sim_time=True, robust=robust, scenario=scenario, quiet=True)
    result["cpu_per_tick_us"] = TimedTicks.cpu_ns / 1e3 / max(TimedTicks.ticks, 1)
    return result


def median(values: list[float]) -> float | None:
    return statistics.median(values) if values else None


def cell(value: float | None, digits: int = 2) -> str:
    return "-" if value is None else f"{value:.{digits}f}"


def scenario_rows(seeds: list[int]) -> tuple[list[tuple[str, ...]], list[str]]:
    """The table's rows, and a line per filter on what came of the wrong fix."""
    rows, wrong_fix = [], []
    for scenario in rp.SCENARIOS:
        chosen = seeds[:MISREAD_SEEDS] if scenario.startswith("misreads") else seeds
        for robust in (False, True):
            runs = [one_run(scenario, robust, seed) for seed in chosen]
            lost = [r["seconds_to_lost"] for r in runs if r["seconds_to_lost"] is not None]
            back = [r["seconds_back_to_tracking"] for r in runs if r["seconds_back_to_tracking"] is not None]
            within = sum(r["waypoints_within_aim"] for r in runs)
            rows.append(
                (
                    scenario,
                    "robust" if robust else "specified",
                    str(len(chosen)),
                    cell(statistics.fmean(r["rms_estimate_cm"] for r in runs)),
                    cell(statistics.fmean(r["final_estimate_cm"] for r in runs)),
                    f"{within}/{len(runs) * len(rp.COURSE)}",
                    f"{cell(median(lost))} ({len(lost)})",
                    cell(median(back)),
                    cell(statistics.fmean(r["seconds_lost"] for r in runs)),
                    str(sum(r["fixes_gated"] for r in runs)),
                    cell(median([r["cpu_per_tick_us"] for r in runs]), 1),
                )
            )
            print(" | ".join(rows[-1]), file=sys.stderr, flush=True)
            if scenario == "wrong-fix":
                refused = sum(bool(r["wrong_fix_gated"]) for r in runs)
                moved = max(r["wrong_fix_moved_cm"] for r in runs)
                wrong_fix.append(
                    f"{rows[-1][1]}: refused by the gate on {refused} of {len(runs)} seeds, "
                    f"the estimate moved by it up to {moved:.2f} cm"
                )
    return rows, wrong_fix


def print_table(header: tuple[str, ...], rows: list[tuple[str, ...]]) -> None:
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(header)]
    print("  ".join(h.rjust(w) for h, w in zip(header, widths, strict=True)))
    for row in rows:
        print("  ".join(v.rjust(w) for v, w in zip(row, widths, strict=True)))


def unknown_start(seed: int, robust: bool, with_fix: bool) -> tuple[float, float]:
    """The robot at START, the localization seeded uniformly over the table.
    With a fix: one fix, then the error and the estimate's distance from the
    fix (cm; the fix's own noise bounds the error). Without: the robot drives the
    course on its true pose (guided from outside) while the localization gets
    only its line readings; the final error (cm) and the share of the run LOST."""
    chassis, world, table = rp.build_robot(True, seed)
    loc = rp.start_localization(world, table, seed, sim_time=True, robustness=rp.ROBUSTNESS if robust else None)
    loc.seed_uniform()
    if with_fix:
        fix = world.measure_pose(*rp.RESYNC_SIGMA)
        loc.observe(localization.Observation(fix, list(rp.RESYNC_SIGMA)))
        return 100 * rp.pose_error(loc.get_pose(), world.true_pose), 100 * rp.pose_error(loc.get_pose(), fix)
    clock = sim.LoopClock(rp.DT, real_time=False)
    ticks = rp.LocalizationTicks(loc)
    controller = rp.drive.PoseController(rp.POSE_CONTROL)
    debouncers = [rp.LineDebouncer() for _ in rp.LINE_SENSORS]
    lost = cycles = 0
    for waypoint in rp.COURSE:
        controller.set_goal(waypoint.pose)
        for _ in range(round(rp.WAYPOINT_TIMEOUT_S / rp.DT)):
            chassis.set_velocity(controller.update(world.true_pose, rp.DT))
            chassis.update(rp.DT)
            world.step(rp.DT)
            ticks.after_cycle(clock.cycles + 1)
            for sensor, debouncer in zip(rp.LINE_SENSORS, debouncers, strict=True):
                if debouncer.arrived(world.is_on_line(sensor)):
                    rp.push_line_reading(loc, rp.line_reading_offset(sensor, chassis.estimate_state()))
            cycles += 1
            lost += loc.status().health == localization.Health.LOST
            clock.wait()
            if controller.at_goal():
                chassis.reset_velocity_controllers()
                break
    chassis.hard_stop()
    return 100 * rp.pose_error(loc.get_pose(), world.true_pose), lost / max(cycles, 1)


def native_costs(rounds: int) -> list[tuple[str, str]]:
    import _vorn_bench as hooks

    n = 1_000
    ticks = {"table": [], "robot": []}
    observes = {"plain": [], "mixture": []}
    for _ in range(rounds):
        ticks["table"].append(hooks.localization_tick(n, 400) / 400)
        ticks["robot"].append(hooks.localization_tick(n, 400, robot_frame=True) / 400)
        observes["plain"].append(hooks.localization_observe(20, 4, n, 100) / 100)
        observes["mixture"].append(hooks.localization_observe(20, 4, n, 100, false_reading_probability=0.05) / 100)
    tick_ratio = statistics.median(r / t for r, t in zip(ticks["robot"], ticks["table"], strict=True))
    observe_ratio = statistics.median(m / p for m, p in zip(observes["mixture"], observes["plain"], strict=True))
    return [
        (
            "tick at N = 1 000, MotionFrame.ROBOT vs TABLE",
            f"{1e6 * statistics.median(ticks['robot']):.1f} us vs {1e6 * statistics.median(ticks['table']):.1f} us: "
            f"{tick_ratio:.2f}x (aim <= 1.3x)",
        ),
        (
            "observe at N = 1 000, 4 readings, mixture vs specified",
            f"{1e6 * statistics.median(observes['mixture']):.1f} us vs "
            f"{1e6 * statistics.median(observes['plain']):.1f} us: {observe_ratio:.2f}x (aim <= 1.2x)",
        ),
    ]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--seeds", type=int, default=10, help="seeds per scenario (default: %(default)s)")
    parser.add_argument("--quick", action="store_true", help="3 seeds and fewer cost rounds")
    args = parser.parse_args()
    count = 3 if args.quick else args.seeds
    seeds = list(range(SEEDS_FIRST, SEEDS_FIRST + count))

    print(f"Scenarios of the main job in simulated time, seeds {seeds[0]}..{seeds[-1]} (misreads: {MISREAD_SEEDS})")
    header = (
        "scenario",
        "filter",
        "seeds",
        "RMS cm",
        "final cm",
        "waypoints",
        "to LOST s (runs)",
        "to TRACKING s",
        "LOST s",
        "gated",
        "CPU/tick us",
    )
    rows, wrong_fix = scenario_rows(seeds)
    print_table(header, rows)
    print("The wrong fix (20 cm off, sigma 0.5 cm):")
    for line in wrong_fix:
        print(f"  {line}")

    print()
    print("Unknown start (seed_uniform), mean over the seeds:")
    for robust in (False, True):
        name = "robust" if robust else "specified"
        with_fix = [unknown_start(seed, robust, True) for seed in seeds]
        after_fix = [e for e, _ in with_fix]
        lines_only = [unknown_start(seed, robust, False) for seed in seeds]
        print(
            f"  {name:>9}: one fix: error {statistics.fmean(after_fix):.2f} cm (max {max(after_fix):.2f}; "
            f"the estimate {statistics.fmean(d for _, d in with_fix):.2f} cm from the fix, "
            f"max {max(d for _, d in with_fix):.2f}); "
            f"line readings only: final error {statistics.fmean(e for e, _ in lines_only):.1f} cm "
            f"(max {max(e for e, _ in lines_only):.1f}), LOST {100 * statistics.fmean(s for _, s in lines_only):.0f} "
            f"% of the run"
        )

    print()
    print("Cost of the robust models (thread CPU time, interleaved medians):")
    for what, figure in native_costs(5 if args.quick else 15):
        print(f"  {what}: {figure}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
