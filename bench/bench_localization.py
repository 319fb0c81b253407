"""Localization benchmarks, each against a floor measured in the same run.

1. One propagation per particle against drawing the same three normal deviates
   per particle with the same generator (native hooks of the _vorn_bench module,
   built with the tests).
2. One observe() at N = 128 ... 100 000 particles, without and with four surface
   measurements on a 20-segment table map, against the same update in numpy.
3. Achieved tick rate and period jitter at 100 Hz with a native odometry.
4. Throughput of a Python busy loop while the worker runs, against without it.

Run with the built modules importable, e.g.
    PYTHONPATH=build/<dir>/python .venv/bin/python bench/bench_localization.py
Aims: propagation within 1.5x the deviate floor; observe at least 20x faster
than numpy at N = 128 and 3x at N = 100 000; the mean tick period within 1 %
of 10 ms; the Python loop at >= 95 % of its speed.
"""
import math
import statistics
import sys
import time

import numpy as np

import _vorn_bench
import localization as L
from velkor.foundation import Pose
from velkor.map import MapSegment, SensorOffset, WorldMap
from velkor.odometry import MockOdometry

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


# --- 1. propagation against its deviate floor ---------------------------------

def bench_propagation():
    print("1. propagation per particle vs three normal deviates per particle")
    print(f"   {'N':>8} {'propagate ns':>13} {'deviates ns':>12} {'ratio':>6}")
    for n in SIZES:
        reps = max(1, 3_000_000 // n)
        prop = min(_vorn_bench.localization_propagate(n, reps) for _ in range(3)) / (n * reps)
        floor = min(_vorn_bench.localization_deviates(n, reps) for _ in range(3)) / (n * reps)
        print(f"   {n:>8} {prop * 1e9:>13.1f} {floor * 1e9:>12.1f} {prop / floor:>6.2f}")


# --- 2. observe against numpy ---------------------------------------------------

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


class NumpyFilter:
    """The same update written with numpy arrays."""

    def __init__(self, n, segments, seed=1):
        self.rng = np.random.default_rng(seed)
        self.x = (1.2 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.y = (0.9 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.h = (0.4 + self.rng.normal(0, 0.01, n)).astype(np.float32)
        self.w = np.full(n, 1.0 / n)
        seg = np.array(segments, dtype=np.float32)
        edges = np.array([(WALL, 0, 0, TABLE_W, 0, 0), (WALL, TABLE_W, 0, TABLE_W, TABLE_H, 0),
                          (WALL, TABLE_W, TABLE_H, 0, TABLE_H, 0), (WALL, 0, TABLE_H, 0, 0, 0)], dtype=np.float32)
        lines = seg[seg[:, 0] == LINE]
        walls = seg[seg[:, 0] == WALL]
        self.lines = (lines[:, 1:5], np.maximum(0.5 * lines[:, 5], 0.75))
        self.walls = (np.vstack([walls[:, 1:5], edges[:, 1:5]]),
                      np.concatenate([np.maximum(0.5 * walls[:, 5], 0.5), np.full(4, 0.5, np.float32)]))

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
        sx, sy, sh = obs.sigma
        ll = (-0.5 * ((self.y - obs.pose.y) / sy) ** 2 - math.log(sy)) \
            + (-0.5 * ((self.x - obs.pose.x) / sx) ** 2 - math.log(sx)) \
            + (-0.5 * (self.wrap(self.h - obs.pose.heading) / sh) ** 2 - math.log(sh))
        if surfaces:
            xc, yc = self.x * 100.0, self.y * 100.0
            c, s = np.cos(self.h), np.sin(self.h)
            for m in surfaces:
                f, l = m.sensor
                px, py = f * c + xc - l * s, f * s + yc + l * c
                seg, threshold = self.lines if m.kind == L.SurfaceKind.LINE else self.walls
                dist = self.distances(px, py, seg)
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
        return (float(np.dot(self.w, self.x) / total), float(np.dot(self.w, self.y) / total),
                math.atan2(np.dot(self.w, np.sin(self.h)), np.dot(self.w, np.cos(self.h))))


def bench_observe():
    print("2. one observe() against the same update in numpy")
    print(f"   {'N':>8} {'surfaces':>8} {'native us':>10} {'numpy us':>10} {'speed-up':>9}")
    segments = make_map()
    table = WorldMap(TABLE_W, TABLE_H, [MapSegment(*s) for s in segments])
    for n in SIZES:
        for with_surfaces in (False, True):
            obs = make_observation(with_surfaces)
            odo = MockOdometry(Pose(1.2, 0.9, 0.0, 0.4))
            # One tick seeds the cloud; the worker then sleeps through the measurement.
            loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1_000_000, particle_count=n), table)
            while odo.read_count == 0:
                time.sleep(0.001)
            native = timed(lambda: loc.observe(obs))
            loc.stop()
            ref = NumpyFilter(n, segments)
            surfaces = obs.surface_measurements
            numpy_time = timed(lambda: ref.update(obs, surfaces))
            print(f"   {n:>8} {'4' if with_surfaces else '0':>8} {native * 1e6:>10.1f} "
                  f"{numpy_time * 1e6:>10.1f} {numpy_time / native:>8.1f}x")


# --- 3. tick schedule -------------------------------------------------------------

def bench_tick_rate(seconds=3.0):
    print("3. tick schedule at 100 Hz with a native odometry")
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
    periods = [b - a for a, b in zip(stamps, stamps[1:])]
    mean = statistics.fmean(periods)
    print(f"   ticks {len(stamps)} in {seconds:.0f} s = {len(stamps) / seconds:.1f} Hz; mean period "
          f"{mean * 1e3:.3f} ms ({abs(mean - 0.010) / 0.010 * 100:.2f} % off 10 ms); jitter (std) "
          f"{statistics.pstdev(periods) * 1e6:.0f} us; max {max(periods) * 1e3:.2f} ms")


# --- 4. the worker and the interpreter lock ------------------------------------------

def busy_loop_rate(seconds=0.5):
    count, end = 0, time.perf_counter() + seconds
    while time.perf_counter() < end:
        count += 1
    return count / seconds


def bench_interpreter_lock(rounds=5):
    print("4. Python busy loop with the worker running (native odometry) against without")
    without, with_worker = [], []
    for _ in range(rounds):
        without.append(busy_loop_rate())
        odo = MockOdometry(Pose(0.5, 0.5, 0.0, 0.0))
        loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=10, particle_count=1_000))
        with_worker.append(busy_loop_rate())
        loc.stop()
    base, loaded = statistics.median(without), statistics.median(with_worker)
    print(f"   without {base / 1e6:.2f} M iter/s, with worker {loaded / 1e6:.2f} M iter/s: "
          f"{loaded / base * 100:.1f} %")


def main():
    print(f"Python {sys.version.split()[0]}, numpy {np.__version__}")
    bench_propagation()
    bench_observe()
    bench_tick_rate()
    bench_interpreter_lock()


if __name__ == "__main__":
    main()
