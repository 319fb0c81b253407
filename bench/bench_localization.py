"""Localization benchmarks, each against a floor measured in the same run.

Figures given as "median [quartiles]" come from interleaved rounds: every
round measures each variant and its floor one after the other, so that a
ratio compares measurements taken under the same load. Native figures are the
measuring thread's CPU time (native hooks of the _vorn_bench module, built
with the tests: scripts/setup.sh --with-tests, which scripts/test.sh runs), so
preemption by other programs does not count.

1. One propagation per particle against drawing the same three normal deviates
   per particle with the filter's scalar deviate objects (the deviate floor).
2. One update per particle (the work of observe()) at N = 128 and 1 000 with
   no and with four surface readings on table maps of 20, 100 and 1 000
   segments, against the deviate floor and against the update without
   readings; the map index's build time and size; heap bytes per particle.
3. One observe() at N = 128 ... 100 000 particles, without and with four surface
   measurements on a 20-segment table map, against the same update in numpy.
4. Achieved tick rate and period jitter at 100 Hz with a native odometry.
5. The worker against a Python program: the share of time a Python loop loses
   in gaps longer than 20 us, pinned on the worker's core and on the other
   core, with a native and with a Python odometry, against the loop alone; and
   the worker's CPU per tick, split into the tick's work and the rest (waking
   up and going back to sleep; with a Python odometry also the call into the
   interpreter).

Run with the built modules importable, e.g.
    PYTHONPATH=build/<dir>/python .venv/bin/python bench/bench_localization.py
Aims: propagation within 1.0x the deviate floor; an update with four readings
within 3x the update without, flat from 20 to 1 000 segments; observe at
least 20x faster than numpy at N = 128 and 3x at N = 100 000; the mean tick
period within 1 % of 10 ms; no time lost on the other core with a native
odometry.
"""

import math
import os
import statistics
import sys
import time

import numpy as np

try:
    import _vorn_bench
except ModuleNotFoundError as error:
    raise SystemExit(
        "bench_localization: no _vorn_bench module; build it with "
        "scripts/setup.sh --with-tests (scripts/test.sh does)"
    ) from error
from velkor.foundation import Pose
from velkor.map import MapSegment, SensorOffset, WorldMap
from velkor.odometry import IOdometry, MockOdometry

import localization as L

SIZES = (128, 1_000, 10_000, 100_000)
LINE, WALL = 0, 1
TABLE_W, TABLE_H = 300.0, 200.0  # cm


def timed(fn, min_seconds=0.3):
    """Mean seconds per call of fn, repeated for at least min_seconds."""
    fn()  # warm-up
    calls, start = 0, time.perf_counter()
    while True:
        fn()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / calls


def spread(values):
    """(median, lower quartile, upper quartile) of values."""
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return median, q1, q3


def show(values, scale=1.0, digits=2):
    median, q1, q3 = spread([v * scale for v in values])
    return f"{median:.{digits}f} [{q1:.{digits}f}, {q3:.{digits}f}]"


def interleaved(measures, rounds):
    """Runs every measure once per round, in turn; the lists of their results."""
    results = {name: [] for name in measures}
    for _ in range(rounds):
        for name, measure in measures.items():
            results[name].append(measure())
    return results


# --- 1. propagation against its deviate floor ---------------------------------


def bench_propagation(rounds=11):
    print("1. propagation per particle vs three scalar normal deviates per particle (CPU time)")
    print(f"   {'N':>8} {'propagate ns':>20} {'deviates ns':>20} {'ratio':>18}")
    for n in SIZES:
        reps = max(1, 300_000 // n)
        r = interleaved(
            {
                "prop": lambda: _vorn_bench.localization_propagate(n, reps) / (n * reps),
                "floor": lambda: _vorn_bench.localization_deviates(n, reps) / (n * reps),
            },
            rounds,
        )
        ratios = [p / f for p, f in zip(r["prop"], r["floor"], strict=False)]
        print(f"   {n:>8} {show(r['prop'], 1e9, 1):>20} {show(r['floor'], 1e9, 1):>20} {show(ratios):>18}")


# --- 2. observe per particle against the floors -----------------------------------

SEGMENT_COUNTS = (20, 100, 1_000)


def bench_observe_per_particle(rounds=11):
    print("2. update per particle (CPU time) with 0 and 4 surface readings, against the deviate floor")
    for n in (128, 1_000):
        reps = max(1, 100_000 // n)
        measures = {"floor": lambda: _vorn_bench.localization_deviates(n, reps) / (n * reps)}
        for segments in SEGMENT_COUNTS:
            for readings in (0, 4):
                measures[(segments, readings)] = lambda s=segments, k=readings: _vorn_bench.localization_observe(
                    s, k, n, reps
                ) / (n * reps)
        r = interleaved(measures, rounds)
        print(f"   N = {n}: deviate floor {show(r['floor'], 1e9, 1)} ns per particle")
        print(f"   {'segments':>8} {'readings':>8} {'ns/particle':>20} {'x floor':>18} {'x no readings':>18}")
        for segments in SEGMENT_COUNTS:
            for readings in (0, 4):
                cost = r[(segments, readings)]
                to_floor = [c / f for c, f in zip(cost, r["floor"], strict=False)]
                to_none = [c / z for c, z in zip(cost, r[(segments, 0)], strict=False)]
                print(
                    f"   {segments:>8} {readings:>8} {show(cost, 1e9, 1):>20} {show(to_floor):>18} "
                    f"{show(to_none) if readings else '':>18}"
                )
    print("   map index, built once per service (lines and walls):")
    for segments in SEGMENT_COUNTS:
        costs = [_vorn_bench.localization_index(segments) for _ in range(5)]
        build = [c[0] for c in costs]
        print(f"   {segments:>8} segments: build {show(build, 1e3, 3)} ms CPU, {costs[0][1] / 1024:.1f} KiB")
    per_particle = ", ".join(
        f"N = {n}: {_vorn_bench.localization_bytes_per_particle(n):.1f}" for n in (128, 1_000, 100_000)
    )
    print(f"   heap bytes per particle (cloud and scratch, after a resampling update): {per_particle}")


# --- 3. observe against numpy ---------------------------------------------------


def make_map():
    segments = []
    for i in range(10):  # lines: a grid of painted lines
        if i < 5:
            x = 30.0 + 60.0 * i
            segments.append((LINE, x, 10.0, x, 190.0, 2.0))
        else:
            y = 20.0 + 40.0 * (i - 5)
            segments.append((LINE, 10.0, y, 290.0, y, 2.0))
    for i in range(10):  # walls: short obstacles spread over the table
        x0, y0 = 25.0 + 27.0 * i, 15.0 + 17.0 * i
        segments.append((WALL, x0, y0, x0 + 12.0, y0 + 4.0, 3.0))
    return segments


def make_observation(with_surfaces):
    obs = L.Observation(Pose(1.2, 0.9, 0.0, 0.4), (0.02, 0.02, 0.05))
    if with_surfaces:
        obs.surface_measurements = [
            L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(8, 0), True, 1.0),
            L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(-8, 0), False, 1.0),
            L.SurfaceMeasurement(L.SurfaceKind.WALL, SensorOffset(0, 9), False, 2.0),
            L.SurfaceMeasurement(L.SurfaceKind.WALL, SensorOffset(0, -9), True, 2.0),
        ]
    return obs


def numpy_log_likelihood(x, y, h, obs, surfaces, lines, walls):
    """The filter's log-likelihood of obs for particles (x, y, h), with numpy;
    lines and walls as NumpyFilter keeps them."""
    sx, sy, sh = obs.sigma
    ll = (
        (-0.5 * ((y - obs.pose.y) / sy) ** 2 - math.log(sy))
        + (-0.5 * ((x - obs.pose.x) / sx) ** 2 - math.log(sx))
        + (-0.5 * (NumpyFilter.wrap(h - obs.pose.heading) / sh) ** 2 - math.log(sh))
    )
    if surfaces:
        xc, yc = x * 100.0, y * 100.0
        c, s = np.cos(h), np.sin(h)
        for m in surfaces:
            forward, left = m.sensor
            px, py = forward * c + xc - left * s, forward * s + yc + left * c
            seg, threshold = lines if m.kind == L.SurfaceKind.LINE else walls
            dist = NumpyFilter.distances(px, py, seg)
            hit = (dist <= threshold[None, :]).any(axis=1)
            d = dist.min(axis=1).astype(np.float64)
            sigma = max(0.001, m.sigma_cm)
            r = d / sigma
            q = 0.5 * r * r
            if m.detected:
                ll = ll - q - math.log(sigma) - np.where(hit, 0.0, 0.5)
            else:
                ll = ll - np.where(hit, q + 1.0, np.exp(-0.5 * r * r))
    return ll


class NumpyFilter:
    """The same update written with numpy arrays."""

    def __init__(self, n, segments, seed=1):
        self.rng = np.random.default_rng(seed)
        self.x = (1.2 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.y = (0.9 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.h = (0.4 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.w = np.full(n, 1.0 / n)
        seg = np.array(segments, dtype=np.float32)
        edges = np.array(
            [
                (WALL, 0, 0, TABLE_W, 0, 0),
                (WALL, TABLE_W, 0, TABLE_W, TABLE_H, 0),
                (WALL, TABLE_W, TABLE_H, 0, TABLE_H, 0),
                (WALL, 0, TABLE_H, 0, 0, 0),
            ],
            dtype=np.float32,
        )
        lines = seg[seg[:, 0] == LINE]
        walls = seg[seg[:, 0] == WALL]
        self.lines = (lines[:, 1:5], np.maximum(0.5 * lines[:, 5], 0.75))
        self.walls = (
            np.vstack([walls[:, 1:5], edges[:, 1:5]]),
            np.concatenate([np.maximum(0.5 * walls[:, 5], 0.5), np.full(4, 0.5, np.float32)]),
        )

    @staticmethod
    def wrap(a):
        r = np.fmod(a + math.pi, 2 * math.pi)
        r = np.where(r < 0, r + 2 * math.pi, r)
        return r - math.pi

    @staticmethod
    def distances(px, py, seg):
        x1, y1, x2, y2 = (seg[:, k][None, :] for k in range(4))
        ex, ey = x2 - x1, y2 - y1
        dx, dy = px[:, None] - x1, py[:, None] - y1
        d = dy * ey + dx * ex
        length_sq = ey * ey + ex * ex
        t = np.clip(np.divide(d, length_sq, out=np.zeros_like(d), where=length_sq > 0), 0, 1)
        return np.hypot(dx - t * ex, dy - t * ey)

    def loglik(self, obs, surfaces):
        return numpy_log_likelihood(self.x, self.y, self.h, obs, surfaces, self.lines, self.walls)

    def normalize(self, ll):
        w = np.exp(ll - np.max(ll))
        total = w.sum()
        self.w = w / total if total > 0 and math.isfinite(total) else np.full(len(w), 1.0 / len(w))

    def update(self, obs, surfaces):
        n = len(self.x)
        self.normalize(self.loglik(obs, surfaces))
        if n * 0.5 > 1.0 / np.sum(self.w * self.w):
            positions = (np.arange(n) + self.rng.random()) / n
            idx = np.minimum(np.searchsorted(np.cumsum(self.w), positions), n - 1)
            self.x, self.y, self.h = self.x[idx], self.y[idx], self.h[idx]
            self.w = np.full(n, 1.0 / n)
        k = min(n, max(0, int(math.floor(n * 0.35 + 0.5))))
        sx, sy, sh = obs.sigma
        self.x[:k] = (self.rng.normal(0, sx, k) + obs.pose.x).astype(np.float32)
        self.y[:k] = (self.rng.normal(0, sy, k) + obs.pose.y).astype(np.float32)
        self.h[:k] = self.wrap(self.rng.normal(0, sh, k) + obs.pose.heading).astype(np.float32)
        self.normalize(self.loglik(obs, surfaces))
        total = self.w.sum()
        return (
            float(np.dot(self.w, self.x) / total),
            float(np.dot(self.w, self.y) / total),
            math.atan2(np.dot(self.w, np.sin(self.h)), np.dot(self.w, np.cos(self.h))),
        )


def seeded_service(n, table):
    """A service of n particles on table, seeded around the benchmark
    observation's pose by one tick; its worker then sleeps through the
    measurement."""
    odo = MockOdometry(Pose(1.2, 0.9, 0.0, 0.4))
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1_000_000, particle_count=n), table)
    while odo.read_count == 0:
        time.sleep(0.001)
    return loc


def observe_cases(sizes):
    """(n, with_surfaces, observation, segments, seeded service) for each size
    without and with surface readings; the caller stops the service."""
    segments = make_map()
    table = WorldMap(TABLE_W, TABLE_H, [MapSegment(*s) for s in segments])
    for n in sizes:
        for with_surfaces in (False, True):
            yield n, with_surfaces, make_observation(with_surfaces), segments, seeded_service(n, table)


def bench_observe():
    print("3. one observe() against the same update in numpy")
    print(f"   {'N':>8} {'surfaces':>8} {'native us':>10} {'numpy us':>10} {'speed-up':>9}")
    for n, with_surfaces, obs, segments, loc in observe_cases(SIZES):
        native = timed(lambda: loc.observe(obs))
        loc.stop()
        ref = NumpyFilter(n, segments)
        surfaces = obs.surface_measurements
        numpy_time = timed(lambda: ref.update(obs, surfaces))
        print(
            f"   {n:>8} {'4' if with_surfaces else '0':>8} {native * 1e6:>10.1f} "
            f"{numpy_time * 1e6:>10.1f} {numpy_time / native:>8.1f}x"
        )


# --- 4. tick schedule -------------------------------------------------------------


def bench_tick_rate(seconds=3.0):
    print("4. tick schedule at 100 Hz with a native odometry")
    odo = MockOdometry(Pose(0.5, 0.5, 0.0, 0.0))
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=10))
    stamps, last = [], odo.read_count
    end = time.perf_counter() + seconds
    while True:
        now = time.perf_counter()
        if now >= end:
            break
        count = odo.read_count
        if count != last:
            stamps.append(now)
            last = count
    loc.stop()
    periods = [b - a for a, b in zip(stamps, stamps[1:], strict=False)]
    mean = statistics.fmean(periods)
    print(
        f"   ticks {len(stamps)} in {seconds:.0f} s = {len(stamps) / seconds:.1f} Hz; mean period "
        f"{mean * 1e3:.3f} ms ({abs(mean - 0.010) / 0.010 * 100:.2f} % off 10 ms); jitter (std) "
        f"{statistics.pstdev(periods) * 1e6:.0f} us; max {max(periods) * 1e3:.2f} ms"
    )


# --- 5. the worker against a Python program ------------------------------------------

GAP_S = 20e-6
WORKER_PARTICLES = 1_000


class PythonOdometry(IOdometry):
    """An odometry written in Python: the worker takes the interpreter lock to read it."""

    def __init__(self, pose):
        super().__init__()
        self.pose = pose

    def get_pose(self):
        return self.pose


def gap_loss(seconds=0.4):
    """Share of `seconds` that a tight Python loop spends in gaps longer than GAP_S."""
    lost, now = 0.0, time.perf_counter()
    end = now + seconds
    while now < end:
        last, now = now, time.perf_counter()
        if now - last > GAP_S:
            lost += now - last
    return lost / seconds


def thread_ids():
    return set(int(t) for t in os.listdir("/proc/self/task"))


def thread_cpu_s(tid):
    """CPU seconds a thread of this process has run (scheduler statistics)."""
    with open(f"/proc/self/task/{tid}/schedstat") as f:
        return int(f.read().split()[0]) * 1e-9


class Worker:
    """A service at 100 Hz whose worker is pinned to one core."""

    def __init__(self, odometry, core):
        before = thread_ids()
        self.loc = L.Localization(odometry, L.LocalizationConfig(tick_period_ms=10, particle_count=WORKER_PARTICLES))
        self.loc.wait_until_initialized(5.0)
        new = thread_ids() - before
        if len(new) != 1:
            raise RuntimeError(f"expected one new thread, found {len(new)}")
        self.tid = new.pop()
        os.sched_setaffinity(self.tid, {core})

    def cpu_and_ticks(self):
        return thread_cpu_s(self.tid), self.loc.status().ticks

    def stop(self):
        self.loc.stop()


def bench_worker_against_python(rounds=5):
    print(f"5. Python loop: time lost in gaps > {GAP_S * 1e6:.0f} us, worker at 100 Hz with N = {WORKER_PARTICLES}")
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < 2:
        print("   skipped: needs two cores")
        return
    worker_core, other_core = cores[0], cores[1]
    main_affinity = os.sched_getaffinity(0)
    odometries = {
        "native": lambda: MockOdometry(Pose(0.5, 0.5, 0.0, 0.0)),
        "Python": lambda: PythonOdometry(Pose(0.5, 0.5, 0.0, 0.0)),
    }
    placements = {"worker's core": worker_core, "other core": other_core}
    loss = {}
    per_tick = {name: [] for name in odometries}

    def pinned_loss(core):
        os.sched_setaffinity(0, {core})
        return gap_loss()

    try:
        for _ in range(rounds):
            for place, core in placements.items():
                loss.setdefault(("alone", place), []).append(pinned_loss(core))
            for name, make in odometries.items():
                os.sched_setaffinity(0, main_affinity)
                worker = Worker(make(), worker_core)
                cpu0, ticks0 = worker.cpu_and_ticks()
                for place, core in placements.items():
                    loss.setdefault((name, place), []).append(pinned_loss(core))
                cpu1, ticks1 = worker.cpu_and_ticks()
                os.sched_setaffinity(0, main_affinity)
                worker.stop()
                per_tick[name].append((cpu1 - cpu0) / max(1, ticks1 - ticks0))
    finally:
        os.sched_setaffinity(0, main_affinity)
    print(f"   {'odometry':>8} {'loop on':>14} {'time lost %':>22}")
    for (name, place), values in loss.items():
        print(f"   {name:>8} {place:>14} {show(values, 100, 3):>22}")
    reps = 2_000
    work = [_vorn_bench.localization_tick(WORKER_PARTICLES, reps) / reps for _ in range(rounds)]
    print(f"   worker CPU per tick: tick's work (caller-run tick, native odometry) {show(work, 1e6, 1)} us")
    for name, values in per_tick.items():
        rest = [v - statistics.median(work) for v in values]
        print(
            f"   {name:>8} odometry: {show(values, 1e6, 1)} us per tick, of which wake-up and the rest "
            f"{show(rest, 1e6, 1)} us"
        )


def main():
    print(f"Python {sys.version.split()[0]}, numpy {np.__version__}")
    bench_propagation()
    bench_observe_per_particle()
    bench_observe()
    bench_tick_rate()
    bench_worker_against_python()


if __name__ == "__main__":
    main()
