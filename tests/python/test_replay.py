"""Recording what a localization saw, replaying it offline, and the robot
program run in simulated time."""

import contextlib
import errno
import json
import math
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import child_process
import pytest
from velkor.foundation import Pose
from velkor.map import MapSegment, SensorOffset, WorldMap
from velkor.odometry import MockOdometry

import localization as L

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def bits(pose):
    return tuple(float(v).hex() for v in (pose.x, pose.y, pose.z, pose.heading))


def line_reading(at):
    obs = L.Observation(at, [math.inf, math.inf, math.inf])
    obs.surface_measurements = [
        L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(8, 0), True, 1.0),
        L.SurfaceMeasurement(L.SurfaceKind.WALL, SensorOffset(0, 9), False, 2.0),
    ]
    return obs


def record_short_run(path, ticks=30):
    """A caller-ticked run with motion, a pose fix and surface readings; returns the service."""
    table = WorldMap(240, 120, [MapSegment(0, 60, 10, 60, 110, 2), MapSegment(1, 0, 95, 30, 95, 2)])
    odo = MockOdometry(Pose(0.3, 0.25, 0, 0))
    loc = L.Localization(odo, L.LocalizationConfig(particle_count=32, rng_seed=5), table, worker=False, record=path)
    for i in range(ticks):
        odo.set_pose(Pose(0.3 + 0.005 * i, 0.25, 0, 0.01 * i))
        loc.tick()
        if i in (10, 20):
            loc.observe(L.Observation(Pose(0.35, 0.25, 0, 0.1), (0.005, 0.005, 0.01)))
            loc.observe(line_reading(loc.get_pose()))
    loc.stop_recording()
    return loc


@pytest.fixture
def recording(tmp_path):
    """Path and lines (without their newlines) of a short complete recording."""
    path = tmp_path / "run.jsonl"
    record_short_run(path)
    return path, path.read_text().splitlines()


def test_a_recording_replays_to_the_same_estimates(tmp_path):
    path = tmp_path / "run.jsonl"
    loc = record_short_run(path)
    result = L.replay(path)
    assert (result.matched, result.complete, result.first_mismatch_line) == (True, True, None)
    assert (result.ticks, result.observations) == (30, 4)
    assert len(result.estimates) == 34
    assert bits(result.final_estimate) == bits(loc.get_pose())
    assert result.config == L.LocalizationConfig(particle_count=32, rng_seed=5)
    assert L.replay(str(path)) == result  # a str path too; deterministic


def test_the_file_is_one_json_object_per_line(recording):
    _, lines = recording
    header, *steps, end = (json.loads(line) for line in lines)
    assert (header["format"], header["version"]) == ("libvorn-localization-record", 2)
    assert header["config"]["rng_seed"] == 5 and len(header["map"]["segments"]) == 2
    assert "robustness" not in header  # the defaults
    assert [s["type"] for s in steps].count("observe") == 4
    assert [s["tick"] for s in steps if s["type"] == "tick"] == list(range(1, 31))
    assert end == {"type": "end", "ticks": 30, "observations": 4}
    line_fix = next(s for s in steps if s["type"] == "observe" and s["observation"]["surface_measurements"])
    assert line_fix["observation"]["sigma"] == [math.inf] * 3


@pytest.mark.parametrize("leaving", ["end of block", "exception"])
def test_leaving_a_with_block_stops_the_worker_and_the_recording(tmp_path, leaving):
    path = tmp_path / "with.jsonl"

    class Leave(Exception):
        pass

    with pytest.raises(Leave) if leaving == "exception" else contextlib.nullcontext():
        with L.Localization(MockOdometry(Pose(0.2, 0.3, 0, 0)), record=path) as loc:
            assert loc.wait_until_initialized(10.0) and loc.status().worker_running
            if leaving == "exception":
                raise Leave
    assert not loc.status().worker_running and loc.recording is None
    assert L.replay(path).complete


def test_a_recording_worker_run_replays_to_its_estimates(tmp_path):
    """The worker ticks on the wall clock while the program observes from its
    thread: the file holds the order in which they took the lock."""
    path = tmp_path / "worker.jsonl"
    odo = MockOdometry(Pose(0.2, 0.3, 0, 0))
    loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1), record=path)
    assert loc.wait_until_initialized(10.0)
    moving = True

    def move():
        x = 0.2
        while moving:
            x += 0.0005
            odo.set_pose(Pose(x, 0.3, 0, 0))
            time.sleep(0.0005)

    mover = threading.Thread(target=move)
    mover.start()
    for _ in range(20):
        loc.observe(line_reading(loc.get_pose()))
        time.sleep(0.003)
    moving = False
    mover.join()
    loc.stop()
    final = loc.get_pose()
    loc.stop_recording()

    result = L.replay(path)
    assert result.matched, result.first_mismatch_line
    assert result.complete and result.observations == 20 and result.ticks > 1
    assert bits(result.final_estimate) == bits(final)
    # The monotonic clock's times rise in the order the steps applied.
    times = [json.loads(line)["time_s"] for line in path.read_text().splitlines()[1:-1]]
    assert times == sorted(times) and 0 <= times[0]


def test_each_step_carries_the_programs_time_or_the_monotonic_clock(tmp_path):
    path = tmp_path / "timed.jsonl"
    odo = MockOdometry(Pose(0.3, 0.25, 0, 0))
    constructed = time.monotonic()
    loc = L.Localization(odo, L.LocalizationConfig(particle_count=16), worker=False, record=path)
    fix = L.Observation(Pose(0.3, 0.25, 0, 0), (0.01, 0.01, 0.02))
    loc.tick(time_s=100.0)
    loc.tick(time_s=100.01)
    loc.observe(fix, time_s=100.015)
    loc.seed(Pose(0.3, 0.25, 0, 0), (0.01, 0.01, 0.02), time_s=100.02)
    loc.seed_uniform((0, 0, 1, 1), time_s=100.025)
    loc.tick()
    loc.observe(fix)
    elapsed = time.monotonic() - constructed
    loc.stop_recording()
    steps = [json.loads(line) for line in path.read_text().splitlines()[1:-1]]
    assert [s["type"] for s in steps] == ["tick", "tick", "observe", "seed", "seed", "tick", "observe"]
    assert [s["time_s"] for s in steps[:5]] == [100.0, 100.01, 100.015, 100.02, 100.025]
    assert 0 <= steps[5]["time_s"] <= steps[6]["time_s"] <= elapsed
    assert L.replay(path).matched


@pytest.mark.parametrize(
    "call",
    [
        lambda loc, fix: loc.tick(time_s=math.nan),
        lambda loc, fix: loc.observe(fix, time_s=math.inf),
        lambda loc, fix: loc.seed(Pose(0, 0, 0, 0), (0.01, 0.01, 0.01), time_s=-math.inf),
        lambda loc, fix: loc.seed_uniform((0, 0, 1, 1), time_s=math.nan),
    ],
    ids=["tick", "observe", "seed", "seed_uniform"],
)
def test_a_time_that_is_not_finite_is_refused_before_anything_changes(call):
    loc = L.Localization(MockOdometry(Pose(0.3, 0.25, 0, 0)), worker=False)
    with pytest.raises(ValueError, match="time_s must be a finite number"):
        call(loc, L.Observation(Pose(0.3, 0.25, 0, 0), (0.01, 0.01, 0.02)))
    assert not loc.initialized and loc.status().ticks == 0


def test_a_version_1_recording_without_times_still_replays(recording):
    path, lines = recording
    expected = L.replay(path)
    untimed = [lines[0].replace('"version":2', '"version":1')]
    untimed += [re.sub(r',"time_s":[^,]*', "", line) for line in lines[1:]]
    assert all("time_s" not in line for line in untimed)
    path.write_text(joined(untimed))
    assert L.replay(path) == expected


def joined(lines):
    return "\n".join(lines) + "\n"


def replaced(lines, index, old, new):
    assert old in lines[index]
    return joined(lines[:index] + [lines[index].replace(old, new, 1)] + lines[index + 1 :])


def with_header(lines, change):
    """The recording's lines with the header changed by change(header dict)."""
    header = json.loads(lines[0])
    change(header)
    return joined([json.dumps(header, separators=(",", ":"))] + lines[1:])


def invalid_utf8(lines):
    text = joined(lines[:4]).encode() + lines[4].replace('"type":"tick"', '"type":"t@ck"').encode()
    return text.replace(b"t@ck", b"t\xffck") + b"\n" + joined(lines[5:]).encode()


# (name, the damaged text (or bytes) from the recording's lines, 1-based line
# named (or a function of the line count), fragment of the message). Line 5
# is the tick record of the reading (0.315, 0.25, 0, 0.03).
CORRUPTIONS = [
    ("garbled number", lambda ls: replaced(ls, 4, "[0.315,", "[0.3x5,"), 5, "invalid JSON at column"),
    ("float32 overflow", lambda ls: replaced(ls, 4, "[0.315,", "[1e39,"), 5, "odometry[0]: 1e39 is out of range"),
    ("pose of five numbers", lambda ls: replaced(ls, 4, "[0.315,", "[0.315,1,"), 5, "odometry: expected 4 items"),
    ("missing field", lambda ls: replaced(ls, 4, '"odometry":', '"odometrx":'), 5, "missing 'odometry'"),
    ("step without its time", lambda ls: replaced(ls, 4, '"time_s":', '"time_x":'), 5, "missing 'time_s'"),
    (
        "infinite time",
        lambda ls: joined(ls[:4] + [re.sub(r'"time_s":[^,]*', '"time_s":Infinity', ls[4])] + ls[5:]),
        5,
        "time_s: expected a finite number, got Infinity",
    ),
    (
        "wrong version",
        lambda ls: replaced(ls, 0, '"version":2', '"version":3'),
        1,
        "unsupported version 3 (this library reads versions 1 and 2)",
    ),
    (
        "unknown record type",
        lambda ls: replaced(ls, 4, '"type":"tick"', '"type":"teleport"'),
        5,
        "unknown record type 'teleport'",
    ),
    ("missing header", lambda ls: joined(ls[1:]), 1, "missing header: not a libvorn-localization-record file"),
    (
        "invalid header",
        lambda ls: replaced(ls, 0, '"rng_seed":5', '"rng_seed":5x'),
        1,
        "invalid header: invalid JSON at column",
    ),
    ("empty file", lambda ls: "", 1, "empty file: missing the header line"),
    ("lost line", lambda ls: joined(ls[:5] + ls[6:]), 6, "tick 6 out of sequence (expected 5)"),
    ("after the end record", lambda ls: joined(ls + [ls[1]]), lambda n: n + 1, "follows the end record"),
    (
        "end record miscounts",
        lambda ls: replaced(ls, len(ls) - 1, '"ticks":30', '"ticks":31'),
        lambda n: n,
        "the end record counts 31 ticks and 4 observations, the file holds 30 and 4",
    ),
    ("not JSON", lambda ls: joined(ls[:2] + ["hello"] + ls[2:]), 3, "invalid JSON"),
    ("invalid UTF-8", invalid_utf8, 5, "invalid JSON at column 11: invalid UTF-8 in a string"),
    # What a hostile file may ask for is bounded.
    (
        "2^31 particles",
        lambda ls: with_header(ls, lambda h: h["config"].update(particle_count=2**31)),
        1,
        "config.particle_count: expected an integer from 2 to 1000000, got 2147483648",
    ),
    (
        "4097 map segments",
        lambda ls: with_header(ls, lambda h: h["map"].update(segments=h["map"]["segments"][:1] * 4097)),
        1,
        "map.segments: 4097 segments, more than the 4096 a recording may have",
    ),
    (
        "a line of more than 1 MiB",
        lambda ls: joined(ls[:3] + [" " * (1 << 20) + ls[3]] + ls[4:]),
        4,
        "line longer than 1048576 bytes, the most a record may have",
    ),
]


@pytest.mark.parametrize("damage, line, fragment", [c[1:] for c in CORRUPTIONS], ids=[c[0] for c in CORRUPTIONS])
def test_a_damaged_recording_fails_naming_its_line(recording, damage, line, fragment):
    path, lines = recording
    damaged = damage(list(lines))
    path.write_bytes(damaged if isinstance(damaged, bytes) else damaged.encode())
    line = line(len(lines)) if callable(line) else line
    with pytest.raises(ValueError, match=rf"^{re.escape(str(path))}:{line}: .*{re.escape(fragment)}"):
        L.replay(path)


def test_a_different_estimate_is_reported_at_its_line(recording):
    path, lines = recording
    step = json.loads(lines[8])
    step["estimate"][0] += 0.25
    lines[8] = json.dumps(step, separators=(",", ":"))
    path.write_text(joined(lines))
    result = L.replay(path)
    assert (result.matched, result.first_mismatch_line, result.complete) == (False, 9, True)
    assert result.ticks == 30  # the replay goes on


# A killed program leaves its file cut anywhere: (name, the cut text from the
# recording's lines, the steps left). Line 7 is the 6th step.
CUTS = [
    ("at a line end", lambda ls: joined(ls[:-5]), 30),
    ("mid-line", lambda ls: joined(ls[:6]) + ls[6][: len(ls[6]) // 2], 5),
    ("before a newline", lambda ls: joined(ls[:7])[:-1], 5),
    ("before the end record's newline", lambda ls: joined(ls)[:-1], 34),
]


@pytest.mark.parametrize("cut, steps", [c[1:] for c in CUTS], ids=[c[0] for c in CUTS])
def test_a_recording_cut_anywhere_replays_its_whole_lines_as_incomplete(recording, cut, steps):
    path, lines = recording
    whole = L.replay(path)
    path.write_text(cut(list(lines)))
    result = L.replay(path)
    assert (result.matched, result.complete, len(result.estimates)) == (True, False, steps)
    assert [bits(p) for p in result.estimates] == [bits(p) for p in whole.estimates[:steps]]


@pytest.mark.parametrize(
    "cut, line, fragment",
    [
        (lambda ls: ls[0][:40], 1, "truncated header: the line does not end"),
        (lambda ls: joined(ls) + ls[1][:10], lambda n: n + 1, "a record follows the end record"),
    ],
    ids=["in the header", "after the end record"],
)
def test_a_cut_that_leaves_no_recording_fails(recording, cut, line, fragment):
    path, lines = recording
    path.write_text(cut(list(lines)))
    line = line(len(lines)) if callable(line) else line
    with pytest.raises(ValueError, match=rf"^{re.escape(str(path))}:{line}: {re.escape(fragment)}$"):
        L.replay(path)


def test_a_file_name_that_is_not_utf8_is_named_as_python_names_it(recording):
    path, lines = recording
    odd = path.with_name("caf\udce9.jsonl")  # the byte 0xe9 alone: no UTF-8
    odd.write_text("hello\n")
    with pytest.raises(ValueError, match=rf"^{re.escape(str(odd))}:1: invalid header"):
        L.replay(odd)


def test_replay_of_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError) as info:
        L.replay(tmp_path / "none.jsonl")
    assert info.value.filename == str(tmp_path / "none.jsonl")


def test_recording_starts_on_a_fresh_service_only(tmp_path):
    odo = MockOdometry(Pose(0.5, 0.5, 0, 0))
    with pytest.raises(FileNotFoundError):  # and no worker is left behind
        L.Localization(odo, L.LocalizationConfig(tick_period_ms=1), record=tmp_path / "no-such-dir" / "run.jsonl")
    time.sleep(0.02)
    assert odo.read_count == 0
    loc = L.Localization(odo, worker=False)
    with pytest.raises(FileNotFoundError):
        loc.start_recording(tmp_path / "no-such-dir" / "run.jsonl")
    loc.start_recording(tmp_path / "a.jsonl")
    assert loc.recording == str(tmp_path / "a.jsonl")
    with pytest.raises(RuntimeError, match="already recording"):
        loc.start_recording(tmp_path / "b.jsonl")
    loc.tick()
    loc.stop_recording()
    assert loc.recording is None
    with pytest.raises(RuntimeError, match="fresh service"):
        loc.start_recording(tmp_path / "b.jsonl")
    assert not (tmp_path / "b.jsonl").exists()


@pytest.mark.parametrize("name", ["the same path", "another path", "a symbolic link", "a hard link"])
def test_a_file_this_process_records_to_is_refused_under_any_name(tmp_path, monkeypatch, name):
    path = tmp_path / "run.jsonl"
    odo = MockOdometry(Pose(0.3, 0.25, 0, 0))
    first = L.Localization(odo, worker=False, record=path)
    first.tick()
    other = {
        "the same path": path,
        "another path": pathlib.Path("sub/../run.jsonl"),
        "a symbolic link": tmp_path / "link.jsonl",
        "a hard link": tmp_path / "hard.jsonl",
    }[name]
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    if name == "a symbolic link":
        other.symlink_to(path)
    elif name == "a hard link":
        os.link(path, other)
    inode = path.stat().st_ino

    second = L.Localization(MockOdometry(Pose(1, 1, 0, 0)), worker=False)
    message = f"another recording of this process writes to {re.escape(str(other))}"
    with pytest.raises(RuntimeError, match=message):
        second.start_recording(other)
    with pytest.raises(RuntimeError, match=message):  # the constructor, too: and no worker is left
        L.Localization(MockOdometry(Pose(1, 1, 0, 0)), record=other)
    assert second.recording is None

    first.tick()  # the first recording goes on, untouched
    first.stop_recording()
    assert path.stat().st_ino == inode
    result = L.replay(path)
    assert (result.complete, result.matched, result.ticks) == (True, True, 2)
    second.start_recording(other)  # once closed, the file may be recorded again
    second.stop_recording()
    assert L.replay(path).ticks == 0


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full")
def test_a_recording_whose_header_cannot_be_written_does_not_start(tmp_path):
    loc = L.Localization(MockOdometry(Pose(0.3, 0.25, 0, 0)), worker=False)
    with pytest.raises(OSError) as info:
        loc.start_recording("/dev/full")
    assert (info.value.errno, info.value.filename) == (errno.ENOSPC, "/dev/full")
    assert loc.recording is None and loc.status().recording_error is None
    loc.start_recording(tmp_path / "run.jsonl")  # still fresh
    loc.tick()
    assert loc.status().recording_error is None
    loc.stop_recording()
    assert L.replay(tmp_path / "run.jsonl").ticks == 1


# --- process level ----------------------------------------------------------------


def run_child(program, env, *args, timeout=120):
    try:
        result = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(program), *args],
            env=env,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"no exit within {timeout} s (a hang?); output so far: {e.stdout!r} {e.stderr!r}")
    return result


# The program ends without closing its recording, with or without a worker
# still running: the exit writes the queued steps and the end record, also
# for a service that is never destroyed.
ENDS_WHILE_RECORDING = """
import ctypes, sys, time
import localization as L
from velkor.foundation import Pose
from velkor.odometry import MockOdometry

path, worker = sys.argv[1], sys.argv[2] == "worker"
odo = MockOdometry(Pose(0.5, 0.5, 0, 0))
loc = L.Localization(odo, L.LocalizationConfig(tick_period_ms=1), worker=worker, record=path)
ctypes.pythonapi.Py_IncRef(ctypes.py_object(loc))  # leaked: only the exit closes the recording
for i in range(300):
    odo.set_pose(Pose(0.5 + 0.001 * i, 0.5, 0, 0))
    if not worker:
        loc.tick()
    elif i % 50 == 0:
        time.sleep(0.01)
loc.observe(L.Observation(Pose(0.8, 0.5, 0, 0)))
print("observed")
"""


@pytest.mark.parametrize("worker", ["caller", "worker"])
def test_the_end_of_the_program_closes_the_recording(tmp_path, subprocess_env, worker):
    path = tmp_path / "exit.jsonl"
    result = run_child(ENDS_WHILE_RECORDING, subprocess_env, str(path), worker)
    assert (result.returncode, result.stdout.strip()) == (0, "observed"), result.stderr
    replayed = L.replay(path)
    assert replayed.complete and replayed.matched and replayed.observations == 1
    if worker == "caller":
        assert replayed.ticks == 300


# The robot program in simulated time, recorded; prints the bits of the end
# poses and the simulated seconds of driving.
SIM_TIME_RUN = """
import contextlib, io, sys
sys.path.insert(0, sys.argv[1])
import robot_program

with contextlib.redirect_stdout(io.StringIO()):
    result = robot_program.run(noise=True, seed=3, output=None, sim_time=True, record=sys.argv[2])
for name in ("truth", "dead_reckoning", "estimate"):
    p = result[name]
    print(name, *(float(v).hex() for v in (p.x, p.y, p.z, p.heading)))
print("simulated_s", float(result["simulated_s"]).hex())
"""


def test_the_robot_program_in_simulated_time_repeats_bit_for_bit_and_replays(tmp_path, subprocess_env):
    outputs = []
    for run in ("first", "second"):
        result = run_child(SIM_TIME_RUN, subprocess_env, str(EXAMPLES), str(tmp_path / f"{run}.jsonl"))
        assert result.returncode == 0, result.stderr
        outputs.append(result.stdout.splitlines())
    assert outputs[0] == outputs[1]
    assert (tmp_path / "first.jsonl").read_bytes() == (tmp_path / "second.jsonl").read_bytes()

    replayed = L.replay(tmp_path / "first.jsonl")
    assert replayed.matched and replayed.complete
    fields = {line.split()[0]: line.split()[1:] for line in outputs[0]}
    course_s = float.fromhex(fields["simulated_s"][0])
    assert course_s > 10.0
    assert replayed.ticks == 1 + round(course_s / 0.01)  # one at 0 s, then one per 10 ms of the course
    assert bits(replayed.final_estimate) == tuple(fields["estimate"])


def test_replay_script_prints_the_programs_final_estimate(tmp_path, subprocess_env):
    path = tmp_path / "run.jsonl"
    loc = record_short_run(path)
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "replay.py"), str(path)],
        env=subprocess_env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    sys.path.insert(0, str(EXAMPLES))
    try:
        import replay as script
    finally:
        sys.path.remove(str(EXAMPLES))
    assert result.stdout.splitlines()[-1] == script.describe_estimate(loc.get_pose())


# Records until a write fails (the file may not grow beyond LIMIT bytes), then
# ends as argv[2] says: "stop" calls stop_recording(), "drop" drops the
# service, "exit" leaves the recording to the end of the program.
FILLS_ITS_DISK = """
import gc, resource, signal, sys, time
import localization as L
from velkor.foundation import Pose
from velkor.odometry import MockOdometry

path, ending, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write beyond the limit fails with EFBIG
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
odo = MockOdometry(Pose(0.3, 0.25, 0, 0))
loc = L.Localization(odo, L.LocalizationConfig(particle_count=16), worker=False, record=path)
deadline = time.monotonic() + 60
step = 0
while loc.status().recording_error is None and time.monotonic() < deadline:
    step += 1
    odo.set_pose(Pose(0.3 + 1e-4 * (step % 1000), 0.25, 0, 0))
    loc.tick()
    if step % 1000 == 0:
        time.sleep(0.01)  # the writer's turn
print(loc.status().recording_error)
if ending == "stop":
    try:
        loc.stop_recording()
    except OSError as e:
        print("raised", e.errno, e.filename == path)
elif ending == "drop":
    del loc
    gc.collect()
"""


@pytest.mark.parametrize("ending", ["stop", "drop", "exit"])
def test_a_full_disk_ends_the_recording_at_its_last_whole_step(tmp_path, subprocess_env, ending):
    path = tmp_path / "full.jsonl"
    limit = 100_000
    code, out, err = child_process.run_child(FILLS_ITS_DISK, subprocess_env, 120, args=(str(path), ending, str(limit)))
    assert code == 0, err
    lines = out.splitlines()
    assert lines[0] == f"cannot write {path}: File too large"
    warning = f"RuntimeWarning: localization: a recording failed: cannot write {path}: File too large"
    if ending == "stop":
        assert lines[1:] == [f"raised {errno.EFBIG} True"]
        assert "RuntimeWarning" not in err
    else:
        assert warning in err  # the program never took the error: the exit tells
    data = path.read_bytes()
    assert len(data) <= limit and data.endswith(b"\n")
    result = L.replay(path)
    assert (result.matched, result.complete) == (True, False)
    assert result.ticks > 500


# Records ticks and large observations until a signal ends it; "ready" once
# 3000 ticks are on file. With "drive" its shutdown guard handles
# SIGINT and SIGTERM (and ends the process by the signal's default action).
KILLED_WHILE_RECORDING = """
import math, pathlib, sys, time
if sys.argv[2] == "drive":
    import drive  # noqa: F401
import localization as L
from velkor.foundation import Pose
from velkor.map import SensorOffset
from velkor.odometry import MockOdometry

odo = MockOdometry(Pose(0.3, 0.25, 0, 0))
loc = L.Localization(odo, L.LocalizationConfig(particle_count=16), worker=False, record=sys.argv[1])
big = L.Observation(Pose(0.35, 0.25, 0, 0), [math.inf] * 3)
big.surface_measurements = [
    L.SurfaceMeasurement(L.SurfaceKind.LINE, SensorOffset(i % 20, 1.5), i % 2 == 0, 1.0) for i in range(200)
]
step = 0
while True:
    step += 1
    odo.set_pose(Pose(0.3 + 1e-4 * (step % 1000), 0.25, 0, 0))
    loc.tick()
    if step % 20 == 0:
        loc.observe(big)
    if step == 3000:
        while pathlib.Path(sys.argv[1]).read_text().count('"type":"tick"') < 3000:  # on file yet?
            time.sleep(0.01)
        print("ready", flush=True)
"""


@pytest.mark.parametrize(
    "sent, modules, code, complete",
    [
        (signal.SIGINT, "drive", -signal.SIGINT, False),
        (signal.SIGTERM, "drive", -signal.SIGTERM, False),
        (signal.SIGTERM, "localization", -signal.SIGTERM, False),
        (signal.SIGKILL, "localization", -signal.SIGKILL, False),
        (signal.SIGINT, "localization", -signal.SIGINT, True),  # KeyboardInterrupt: the exit closes the recording
    ],
    ids=["SIGINT-drive", "SIGTERM-drive", "SIGTERM", "SIGKILL", "SIGINT"],
)
def test_a_recording_cut_by_a_signal_replays(tmp_path, subprocess_env, sent, modules, code, complete):
    path = tmp_path / "cut.jsonl"
    returncode, _, err = child_process.run_child(
        KILLED_WHILE_RECORDING, subprocess_env, 120, send=sent, args=(str(path), modules)
    )
    assert returncode == code, err
    result = L.replay(path)
    assert (result.matched, result.complete) == (True, complete)
    assert result.ticks >= 3000


# Replays a long recording and interrupts itself after half a second, as
# Ctrl-C would; prints how long the replay took to answer.
INTERRUPTED_REPLAY = """
import os, signal, sys, threading, time
import localization as L

sent = []

def interrupt():
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)

threading.Timer(0.5, interrupt).start()
try:
    L.replay(sys.argv[1])
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - sent[0])
"""


def test_ctrl_c_stops_a_long_replay(recording, subprocess_env):
    path, lines = recording
    header = json.loads(lines[0])
    header["config"]["particle_count"] = 5000  # slow steps: the whole replay takes many seconds
    steps = (
        f'{{"type":"tick","tick":{n},"time_s":{n / 100},"odometry":[{0.3 + 1e-5 * (n % 1000)},0.25,0,0]}}'
        for n in range(1, 200_001)
    )
    path.write_text(joined([json.dumps(header, separators=(",", ":")), *steps]))
    code, out, err = child_process.run_child(INTERRUPTED_REPLAY, subprocess_env, 120, args=(str(path),))
    assert code == 0, err
    word, *answer_s = out.split()
    assert word == "interrupted"
    assert float(answer_s[0]) < 2.0  # not at the end of the replay: within about 0.1 s
