"""Simulated time, recording and replay, each against a floor measured in the same run.

1. Speed of the robot program's course in simulated time (simulated seconds
   per wall second), with the example's 256 particles and the default 128,
   without and with recording; floor: the same loop with the localization
   left out (drive loop, simulation, sensors).
2. Replay identity: a recorded run (simulated time, and the real-time run
   with the 100 Hz worker unless --quick) replayed offline: same final
   estimate bits, every step matched; replay speed.
3. The tick cost with recording on against off: native ticks back to back
   on a native odometry (the work of a worker's tick), ticks per second,
   several alternating repetitions; and tick() called from Python likewise,
   in wall time and in the calling thread's CPU time.

Run with the built modules importable, e.g.
    .venv/bin/python bench/bench_sim_time.py [--quick]
Aims: the course at >= 200x real time with 128 particles; replays identical;
recording adds <= 5 % to a tick.
"""

import argparse
import contextlib
import io
import pathlib
import statistics
import sys
import tempfile
import time

try:
    import _vorn_bench
except ModuleNotFoundError as error:
    raise SystemExit(
        "bench_sim_time: no _vorn_bench module; build it with scripts/setup.sh --with-tests (scripts/test.sh does)"
    ) from error
from velkor.foundation import Pose
from velkor.odometry import MockOdometry

import localization as L

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))
import robot_program  # noqa: E402

REPS = 5


def spread(values):
    """median (min - max)"""
    return f"{statistics.median(values):8.1f} ({min(values):.1f} - {max(values):.1f})"


def quiet_run(**kwargs):
    with contextlib.redirect_stdout(io.StringIO()):
        started = time.perf_counter()
        result = robot_program.run(noise=True, seed=7, output=None, **kwargs)
        result["total_wall_s"] = time.perf_counter() - started
    return result


class DeadReckoning:
    """Stands in for the localization in the floor run: the odometry's pose as
    the estimate, every observation ignored."""

    def __init__(self, odometry):
        self.get_pose = odometry.get_pose

    def observe(self, observation):
        pass

    def particles(self):
        return []


def floor_speed():
    """The course's loop without the localization: pose controller on the dead
    reckoning, drive loop, simulation, line sensors."""
    chassis, world, _ = robot_program.build_robot(True, 7)
    clock = robot_program.sim.LoopClock(robot_program.DT, real_time=False)
    started = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        robot_program.drive_course(chassis, world, DeadReckoning(world.odometry), robot_program.COURSE, clock)
    wall = time.perf_counter() - started
    chassis.hard_stop()
    return clock.now / wall


# --- 1. the course in simulated time ----------------------------------------------------


def bench_course_speed(tmp):
    print("1. the course in simulated time: simulated seconds per wall second, median (min - max) " f"of {REPS} runs")
    floors = [floor_speed() for _ in range(REPS)]
    print(f"   {'floor: loop without localization':<52} {spread(floors)}x")
    default_count = robot_program.PARTICLE_COUNT
    try:
        for count in (default_count, L.LocalizationConfig().particle_count):
            robot_program.PARTICLE_COUNT = count
            loop = {False: [], True: []}
            whole = {False: [], True: []}
            for i in range(REPS):  # alternating, so that the machine's load falls on both alike
                for record in (False, True):
                    path = tmp / f"speed_{count}_{i}.jsonl" if record else None
                    result = quiet_run(sim_time=True, record=path)
                    loop[record].append(result["simulated_s"] / result["wall_s"])
                    whole[record].append(result["simulated_s"] / result["total_wall_s"])
            for record in (False, True):
                label = f"{count} particles, recording {'on' if record else 'off'}"
                print(f"   {label + ', loop':<52} {spread(loop[record])}x")
                print(f"   {label + ', whole run (build, report)':<52} {spread(whole[record])}x")
    finally:
        robot_program.PARTICLE_COUNT = default_count


# --- 2. replay identity --------------------------------------------------------------------


def bench_replay(tmp, quick):
    print("2. recorded runs replayed offline")
    runs = [("simulated time", True)] + ([] if quick else [("real time, 100 Hz worker", False)])
    for label, sim_time in runs:
        path = tmp / f"replay_{sim_time}.jsonl"
        result = quiet_run(sim_time=sim_time, record=path)
        started = time.perf_counter()
        replayed = L.replay(path)
        replay_s = time.perf_counter() - started
        live, again = result["estimate"], replayed.final_estimate
        same = all(float(getattr(live, k)).hex() == float(getattr(again, k)).hex() for k in ("x", "y", "z", "heading"))
        steps = replayed.ticks + replayed.observations
        print(
            f"   {label}: {replayed.ticks} ticks, {replayed.observations} observations, "
            f"{path.stat().st_size / 1e3:.0f} kB; every step matched: {replayed.matched}; "
            f"final estimate bits identical: {same}; replay {steps / replay_s / 1e3:.0f} k steps/s"
        )


# --- 3. tick cost with recording on and off ---------------------------------------------


def native_tick_rate(path, ticks=50_000):
    """Ticks per second of native ticks back to back on a native odometry, as a
    worker without its sleep would run them (a service refuses a tick period
    below 1 ms, so its own worker cannot be timed so)."""
    elapsed = _vorn_bench.localization_tick_wall(L.LocalizationConfig().particle_count, ticks, path and str(path))
    return ticks / elapsed


def caller_tick_seconds(path, ticks=20_000):
    """Wall seconds and CPU seconds of this thread per tick() called from Python
    on a native odometry. The CPU time leaves out the moments the thread waits
    for a core, e.g. while the recording's writer formats on a busy machine."""
    odo = MockOdometry(Pose(0.5, 0.5, 0.0, 0.0))
    loc = L.Localization(odo, worker=False, record=path)
    tick = loc.tick
    started, started_cpu = time.perf_counter(), time.thread_time()
    for _ in range(ticks):
        tick()
    elapsed, elapsed_cpu = time.perf_counter() - started, time.thread_time() - started_cpu
    if path is not None:
        loc.stop_recording()
    return elapsed / ticks, elapsed_cpu / ticks


def bench_tick_cost(tmp, reps=11):
    print(
        f"3. tick cost with recording on against off, {L.LocalizationConfig().particle_count} particles, "
        f"{reps} alternating repetitions"
    )
    rows = {"native, back to back": ([], []), "tick() from Python": ([], []), "tick(), CPU time": ([], [])}
    for i in range(reps):
        off = native_tick_rate(None)
        on = native_tick_rate(tmp / f"native_{i}.jsonl")
        rows["native, back to back"][0].append(off / on)  # seconds per tick, on / off
        rows["native, back to back"][1].append(1e6 / off)
        off_s, off_cpu = caller_tick_seconds(None)
        on_s, on_cpu = caller_tick_seconds(tmp / f"caller_{i}.jsonl")
        rows["tick() from Python"][0].append(on_s / off_s)
        rows["tick() from Python"][1].append(off_s * 1e6)
        rows["tick(), CPU time"][0].append(on_cpu / off_cpu)
        rows["tick(), CPU time"][1].append(off_cpu * 1e6)
    for label, (ratios, base) in rows.items():
        pct = [100 * (r - 1) for r in ratios]
        print(
            f"   {label:<22} off {statistics.median(base):5.2f} us/tick; recording adds "
            f"{statistics.median(pct):+5.1f} % (min {min(pct):+5.1f} %, max {max(pct):+5.1f} %)"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="skip the real-time run of the course (about 26 s)")
    args = parser.parse_args()
    print(f"Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        bench_course_speed(tmp)
        bench_replay(tmp, args.quick)
        bench_tick_cost(tmp)


if __name__ == "__main__":
    main()
