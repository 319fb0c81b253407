"""The localization service from several Python threads, from inside its own
odometry, and while the program ends. Each case runs in its own interpreter
with a timeout, so that a crash or a deadlock fails the test instead of the
test run."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

DISABLE_LINE = "Mock Motor disableAll executed"

PROLOGUE = """
import gc, sys, threading, time, weakref
import localization as L
from velkor.foundation import Pose
from velkor.odometry import IOdometry, MockOdometry
"""


def run(program, env, *args, timeout=60):
    try:
        result = subprocess.run(
            [sys.executable, "-c", PROLOGUE + textwrap.dedent(program), *args],
            env=env,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"no exit within {timeout} s (deadlock?); output so far: {e.stdout!r} {e.stderr!r}")
    return result.returncode, result.stdout.strip(), result.stderr


# The service dropped on its worker's thread: by the cyclic GC running inside
# a Python odometry (with or without the program keeping the odometry), or by
# the odometry stopping its own service.
GC_ON_THE_WORKER = """
gc.disable()  # collections run only where the odometry asks for them

class Collecting(IOdometry):
    collect = False

    def get_pose(self):
        if self.collect:
            gc.collect()  # as any allocation may, here on the worker
        return Pose(0.1, 0.2, 0, 0.3)

main = threading.get_ident()
dropped_on = []
for keep_odometry in (True, False):
    for _ in range(10):
        gone = threading.Event()
        odo = Collecting()
        cycle = [L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))]
        cycle.append(cycle)
        weakref.finalize(cycle[0], lambda: (dropped_on.append(threading.get_ident()), gone.set()))
        odo.collect = True
        if not keep_odometry:
            del odo
        del cycle
        assert gone.wait(10)
print(len(dropped_on), sum(thread != main for thread in dropped_on))
"""

STOPPED_BY_ITS_ODOMETRY = """
class Stopping(IOdometry):
    def __init__(self):
        super().__init__()
        self.reads = 0
        self.service = None

    def get_pose(self):
        if self.service is not None:  # the worker may read before the constructor has returned
            self.reads += 1
            if self.reads == 3:
                self.service.stop()
        return Pose(0.1, 0.2, 0, 0.3)

odo = Stopping()
odo.service = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
time.sleep(0.1)
stopped_at = odo.reads
odo.service.start()  # resumes
while odo.reads < 6:
    time.sleep(0.001)
odo.service = None
print(stopped_at, "restarted")
"""


@pytest.mark.parametrize(
    "program, expected",
    [(GC_ON_THE_WORKER, "20 20"), (STOPPED_BY_ITS_ODOMETRY, "3 restarted")],
    ids=["collected-on-the-worker", "stopped-from-its-odometry"],
)
def test_service_ended_on_its_own_worker_thread(subprocess_env, program, expected):
    code, out, err = run(program, subprocess_env)
    assert (code, out) == (0, expected), err


# An odometry that reads its own service, and two threads that observe and
# read the pose, while the Python odometry lets other threads run mid-call.
CALLBACK_AND_CROSSED_THREADS = """
class Reading(IOdometry):
    service = None

    def get_pose(self):
        time.sleep(0.0002)  # releases the interpreter lock mid-call
        if self.service is not None:
            self.service.get_pose()
            self.service.particles()
        return Pose(0.5, 0.5, 0, 0)

odo = Reading()
loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
odo.service = loc
obs = L.Observation(Pose(1, 1, 0, 0), [0.05, 0.05, 0.1])
loc.observe(obs)

def observer():
    for _ in range(200):
        loc.observe(obs)

def reader():
    for _ in range(2000):
        loc.get_pose()

threads = [threading.Thread(target=observer), threading.Thread(target=reader)]
for t in threads:
    t.start()
for t in threads:
    t.join()
odo.service = None
print("done", round(loc.get_pose().x, 1))
"""


def test_odometry_callbacks_and_threads_do_not_deadlock(subprocess_env):
    code, out, err = run(CALLBACK_AND_CROSSED_THREADS, subprocess_env)
    assert (code, out) == (0, "done 1.0"), err


# Several threads call everything at once on one service ticking every 1 ms
# on a moving odometry; after the final stop() no worker reads any more.
STRESS = """
kind = sys.argv[1]

class Moving(IOdometry):
    def __init__(self):
        super().__init__()
        self.read_count = 0

    def get_pose(self):
        self.read_count += 1
        return Pose(0.0001 * (self.read_count % 1000), 0.2, 0, 0.5)

odo = Moving() if kind == "python" else MockOdometry(Pose(0, 0.2, 0, 0.5))
loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
obs = L.Observation(Pose(0.05, 0.2, 0, 0.5), [0.05, 0.05, 0.1])
moving = True

def move():  # the native odometry moves from its own thread
    i = 0
    while moving:
        i += 1
        odo.set_pose(Pose(0.0001 * (i % 1000), 0.2, 0, 0.5))
        time.sleep(0.0005)

def work(seed):
    ops = [loc.start, loc.stop, lambda: loc.observe(obs), loc.get_pose, loc.particles]
    for i in range(1500):
        ops[(3 * i + seed) % len(ops)]()

threads = [threading.Thread(target=work, args=(seed,)) for seed in range(5)]
if kind == "native":
    threads.append(threading.Thread(target=move))
for t in threads:
    t.start()
for t in threads[:5]:
    t.join()
moving = False
loc.start()
loc.stop()
reads = odo.read_count
time.sleep(0.1)
print("reads after the final stop:", odo.read_count - reads)
del loc
print("done")
"""


@pytest.mark.parametrize("kind", ["native", "python"])
def test_stress_from_many_threads(subprocess_env, kind):
    code, out, err = run(STRESS, subprocess_env, kind)
    assert (code, out.splitlines()) == (0, ["reads after the final stop: 0", "done"]), err


# A daemon thread that restarts the service, by stop() and start() or by
# building a new one, or that pushes observations read against a Python
# odometry, is inside those calls when the main thread returns: the program
# still ends normally and the motors are switched off once.
SUPERVISOR_AT_EXIT = """
import drive
drive.set_logging(True)
from velkor import hal

motor = hal.Motor(0)
motor.set_speed(50)
what = sys.argv[1]

class Slow(IOdometry):
    def get_pose(self):
        time.sleep(0.0001)  # often waiting for the interpreter lock when the program ends
        return Pose(0.5, 0.5, 0, 0)

odo = Slow()
loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
obs = L.Observation(Pose(0.5, 0.5, 0, 0))

def supervise():
    global loc
    while True:
        if what == "construct":
            loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1))
        elif what == "observe":
            loc.observe(obs)
        else:
            loc.stop()
            loc.start()

threading.Thread(target=supervise, daemon=True).start()
time.sleep(0.05)
print("main returns")
"""


@pytest.mark.parametrize("what", ["restart", "construct", "observe"])
def test_program_ends_normally_while_a_thread_uses_the_service(subprocess_env, what):
    code, out, err = run(SUPERVISOR_AT_EXIT, subprocess_env, what)
    assert code == 0, err
    assert (out + err).count(DISABLE_LINE) == 1, out + err


# Building observations never imports numpy (a list needs none), so a thread
# building its first one while the program ends cannot race the import.
FIRST_OBSERVATION_AT_EXIT = """
def build():
    L.Observation(Pose(), [0.01, 0.01, 0.01])

threading.Thread(target=build, daemon=True).start()
L.Observation(Pose(), (0.01, 0.01, 0.01))
L.Observation(Pose(), [[0.01], [0.01], [0.01]])  # a 3 x 1 column
print("numpy" in sys.modules)
"""


def test_observations_do_not_import_numpy(subprocess_env):
    for _ in range(3):
        code, out, err = run(FIRST_OBSERVATION_AT_EXIT, subprocess_env)
        assert (code, out) == (0, "False"), err


# Indexing a big map takes minutes; Ctrl-C must stop it. Without `drive`,
# whose shutdown guard would end the process on SIGINT.
INDEXING_A_BIG_MAP = """
import random, time
from velkor.map import MapSegment, WorldMap
rng = random.Random(7)
segments = []
for i in range(100_000):
    x, y = rng.uniform(0, 300), rng.uniform(0, 200)
    segments.append(MapSegment(i % 2, x, y, x + rng.uniform(-15, 15), y + rng.uniform(-15, 15), 2))
table = WorldMap(300, 200, segments)
print("ready", flush=True)
try:
    L.Localization(None, L.LocalizationConfig(), table)
    print("built", flush=True)
except KeyboardInterrupt:
    print("stopped", flush=True)
"""


def test_ctrl_c_stops_the_constructor_while_it_indexes_a_big_map(subprocess_env):
    child = subprocess.Popen(
        [sys.executable, "-c", PROLOGUE + INDEXING_A_BIG_MAP],
        env=subprocess_env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)  # well into the index build
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        answer = child.stdout.readline().strip()
        answered_after_s = time.monotonic() - sent
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert (answer, child.returncode) == ("stopped", 0), out + err
    assert answered_after_s < 1.0  # about 0.02 s on an idle machine; slack for a loaded one
