"""Log lines handed to Python's logging with set_logging(..., to_python=True):
logger names and levels per switch, lines from native threads, level
arguments, and the way out of the program (in child interpreters)."""

import itertools
import logging
import pathlib
import re
import signal
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from child_process import run_child
from velkor import foundation, hal
from velkor.odometry import IOdometry

import drive
import holonomic
import localization

SOURCE_TREE = pathlib.Path(__file__).resolve().parents[2]
TIMEOUT = 60  # seconds a child or a delivery may take; generous for a loaded machine
MARKER = "MotorAdapter constructed with null motor pointer"  # a drive warning, logged on demand
DISABLE_LINE = "Mock Motor disableAll executed"
SWITCHES = {"drive": drive, "holonomic": holonomic, "localization": localization, "velkor.hal": hal}


class Capture(logging.Handler):
    """Collects records from whatever thread delivers them."""

    def __init__(self):
        super().__init__(level=1)
        self.records = []
        self.changed = threading.Condition()

    def emit(self, record):
        with self.changed:
            self.records.append(record)
            self.changed.notify_all()

    def matching(self, text):
        with self.changed:
            return [r for r in self.records if text in r.getMessage()]

    def wait_for(self, text, count=1):
        with self.changed:
            assert self.changed.wait_for(
                lambda: len([r for r in self.records if text in r.getMessage()]) >= count, TIMEOUT
            ), [r.getMessage() for r in self.records]

    def sync(self):
        """Returns once everything logged so far has been delivered: records
        arrive in the order they were logged, so a fresh marker comes last."""
        drive.set_logging(True, to_python=True)
        seen = len(self.matching(MARKER))
        drive.MotorAdapter(None)
        self.wait_for(MARKER, seen + 1)


@pytest.fixture
def capture():
    logger = logging.getLogger("vorn")
    previous_level = logger.level
    logger.setLevel(1)
    handler = Capture()
    logger.addHandler(handler)
    yield handler
    handler.sync()  # nothing of this test arrives in the next one
    for module in SWITCHES.values():
        module.set_logging(False)
    logger.removeHandler(handler)
    logger.setLevel(previous_level)


def switch_a_motor_off():
    hal.Motor(0).off()  # (its destructor then brakes it)


def drive_over_an_encoder_jump():
    model = holonomic.MecanumKinematics(hal.Motor(0), hal.Motor(1), hal.Motor(2), hal.Motor(3), 0.2, 0.2, 0.05)
    loop = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    loop.set_velocity(foundation.ChassisVelocity(0.2, 0.0, 0.0))
    loop.update(0.02)
    hal.set_encoder_position(0, 1e9)
    try:
        loop.update(0.02)  # the wheel adapters run in holonomic's code
    finally:
        hal.set_encoder_position(0, 0.0)
        loop.hard_stop()


@pytest.mark.parametrize(
    "switch, action, logger, level, pathname, text",
    [
        (
            "drive",
            switch_a_motor_off,
            "vorn.platform",
            logging.INFO,
            "modules/libvorn-platforms/mock/motor/src/Motor.cpp",
            "Mock Motor port=0 off",
        ),
        (
            "velkor.hal",
            switch_a_motor_off,
            "vorn.platform",
            logging.INFO,
            "modules/libvorn-platforms/mock/motor/src/Motor.cpp",
            "Mock Motor port=0 off",
        ),
        (
            "drive",
            lambda: drive.MotorAdapter(None),
            "vorn.drive",
            logging.WARNING,
            "modules/libvorn-drive/src/motor_adapter.cpp",
            MARKER,
        ),
        (
            "holonomic",
            drive_over_an_encoder_jump,
            "vorn.holonomic",
            logging.WARNING,
            "modules/libvorn-drive/src/motor_adapter.cpp",
            "MotorAdapter::updateEncoderVelocity port=0 implausible delta 1000000000 ticks",
        ),
    ],
)
def test_line_arrives_as_a_record_of_its_module_logger(capture, switch, action, logger, level, pathname, text):
    SWITCHES[switch].set_logging(True, to_python=True)
    action()
    capture.wait_for(text)
    (record,) = capture.matching(text)
    assert (record.name, record.levelno, record.pathname) == (logger, level, pathname)
    assert record.filename == pathname.rsplit("/", 1)[1]
    # The record's line is the call site's: the log statement of that file.
    call_site = (SOURCE_TREE / pathname).read_text().splitlines()[record.lineno - 1]
    assert "VORN_LOG" in call_site, (record.lineno, call_site)
    assert (record.thread, record.threadName) == (threading.get_ident(), "MainThread")


@pytest.mark.parametrize("holonomic_on", [True, False])
def test_adapter_lines_inside_drive_update_follow_the_holonomic_switch(capture, holonomic_on):
    drive.set_logging(True, level="TRACE", to_python=True)
    holonomic.set_logging(holonomic_on, to_python=True)
    drive_over_an_encoder_jump()
    capture.sync()
    assert len(capture.matching("implausible delta")) == (1 if holonomic_on else 0)


def test_watchdog_warning_arrives_while_the_loop_is_stuck(capture):
    drive.set_logging(True, level="WARNING", to_python=True)
    model = holonomic.MecanumKinematics(hal.Motor(0), hal.Motor(1), hal.Motor(2), hal.Motor(3), 0.2, 0.2, 0.05)
    loop = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    loop.enable_watchdog(0.01)
    loop.update(0.02)
    try:
        capture.wait_for("Drive watchdog: no update")  # the program's thread waits here
    finally:
        loop.disable_watchdog()
    record = capture.matching("Drive watchdog: no update")[0]
    assert (record.name, record.levelno, record.threadName) == ("vorn.platform", logging.WARNING, "native")


HELD_BACK = re.compile(r"\((\d+) more failed ticks not logged since the last report\)$")


class FailingOdometry(IOdometry):
    def get_pose(self):
        raise RuntimeError("encoder cable unplugged")


def test_localization_worker_lines_arrive_from_its_thread(capture):
    localization.set_logging(True, level=logging.WARNING, to_python=True)
    service = localization.Localization(FailingOdometry(), localization.LocalizationConfig(tick_period_ms=1))
    try:
        capture.wait_for("encoder cable unplugged", 3)
    finally:
        service.stop()
    record = capture.matching("encoder cable unplugged")[0]
    assert record.getMessage().startswith("Localization: tick failed: RuntimeError: encoder cable unplugged")
    assert (record.name, record.levelno, record.filename) == ("vorn.localization", logging.WARNING, "localization.cpp")
    assert record.thread != threading.get_ident() and record.threadName == "native"


def test_a_worker_whose_every_tick_fails_logs_at_most_once_a_second(capture):
    localization.set_logging(True, level=logging.WARNING, to_python=True)
    started = time.monotonic()
    service = localization.Localization(FailingOdometry(), localization.LocalizationConfig(tick_period_ms=1))
    try:
        capture.wait_for("encoder cable unplugged", 2)  # the first failure, then a report a second later
    finally:
        service.stop()
    elapsed = time.monotonic() - started
    capture.sync()
    lines = [r.getMessage() for r in capture.matching("encoder cable unplugged")]
    assert len(lines) <= 1 + elapsed
    held_back = [int(m.group(1)) for m in map(HELD_BACK.search, lines[1:])]
    assert len(held_back) == len(lines) - 1 and min(held_back) >= 1, lines
    assert len(lines) + sum(held_back) <= service.status().failed_ticks


@pytest.mark.parametrize(
    "level, shown",
    [
        (2, True),
        (logging.INFO, True),
        (logging.DEBUG, True),
        (15, True),  # between DEBUG and INFO: info and above, as a Python logger at 15
        (9, True),  # TRACE
        (np.int64(20), True),
        ("info", True),
        ("Debug", True),
        ("NOTSET", True),
        (3, False),
        (5, False),  # the library's critical, not a Python level below DEBUG
        (21, False),
        (logging.WARNING, False),
        ("WARN", False),
        ("critical", False),
        (6, False),
        (51, False),
        (2**70, False),
        ("OFF", False),
    ],
)
def test_level_by_own_scale_python_number_or_name(capture, level, shown):
    drive.set_logging(True, to_python=True)  # also routes the platform
    hal.set_logging(True, level=level, to_python=True)  # the platform's threshold
    switch_a_motor_off()  # an info line
    capture.sync()
    assert len(capture.matching("Mock Motor port=0 off")) == (1 if shown else 0)


@pytest.mark.parametrize(
    "level, error, message",
    [
        ("LOUD", ValueError, "unknown log level 'LOUD'; expected 0..6"),
        ("", ValueError, "unknown log level ''"),
        ("20", ValueError, "unknown log level '20'"),
        (-1, ValueError, "log level -1 is negative"),
        (-(2**70), ValueError, "is negative"),
        (2.5, TypeError, "log level must be an int or a str, not float"),
        (None, TypeError, "not NoneType"),
    ],
)
def test_bad_level_raises_and_changes_nothing(capture, level, error, message):
    hal.set_logging(True, to_python=True)
    with pytest.raises(error, match=message):
        hal.set_logging(False, level=level)
    switch_a_motor_off()
    capture.wait_for("Mock Motor port=0 off")


def test_full_queue_drops_lines_and_says_how_many(capture):
    release = threading.Event()
    blocking = threading.Event()

    class Stuck(logging.Handler):  # a handler that hangs, e.g. on a full pipe
        def emit(self, record):
            if not blocking.is_set():
                blocking.set()
                release.wait(TIMEOUT)

    platform = logging.getLogger("vorn.platform")
    stuck = Stuck()
    platform.addHandler(stuck)
    try:
        hal.set_logging(True, to_python=True)
        motor = hal.Motor(0)
        motor.off()
        assert blocking.wait(TIMEOUT)
        lines = 1500
        for _ in range(lines):
            motor.off()
        release.set()
        capture.wait_for("log lines dropped")
        del motor  # its braking comes after the count
    finally:
        release.set()
        platform.removeHandler(stuck)
    (warning,) = capture.matching("log lines dropped")
    assert (warning.name, warning.levelno) == ("vorn", logging.WARNING)
    dropped = int(warning.getMessage().split()[0])
    assert warning.getMessage().endswith("more than 1024 were waiting for Python's logging")
    capture.sync()
    assert len(capture.matching("Mock Motor port=0 off")) + dropped == lines + 1


def test_failing_filter_is_reported_and_delivery_goes_on(capture, monkeypatch):
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda info: reported.append(info.exc_value))

    def fail_once(record):
        if not reported and "port=0 off" in record.getMessage():
            raise RuntimeError("filter broke")
        return True

    platform = logging.getLogger("vorn.platform")
    platform.addFilter(fail_once)
    try:
        hal.set_logging(True, to_python=True)
        switch_a_motor_off()
        switch_a_motor_off()
        capture.wait_for("Mock Motor port=0 off")
    finally:
        platform.removeFilter(fail_once)
    assert [str(e) for e in reported] == ["filter broke"]
    assert len(capture.matching("Mock Motor port=0 off")) == 1


# Child interpreters -------------------------------------------------------

PROLOGUE = """
import logging, os, signal, sys, threading, time
logging.basicConfig(level=1, stream=sys.stderr, format="PY|%(name)s|%(levelname)s|%(threadName)s|%(message)s")
import drive, holonomic, localization
from velkor import hal
"""


def run(program, env, send=None, args=()):
    return run_child(PROLOGUE + textwrap.dedent(program), env, TIMEOUT, send, args)


@pytest.mark.parametrize("switch", ["", "drive.set_logging(False, level='TRACE', to_python=True)"])
def test_silent_unless_turned_on(subprocess_env, switch):
    code, out, err = run(
        switch
        + """
motor = hal.Motor(0)
motor.set_speed(50)
motor.brake()
drive.MotorAdapter(None)
hal.Motor.disable_all()
""",
        subprocess_env,
    )
    assert (code, out, err) == (0, "", "")


PLATFORM_TO_PYTHON = """
drive.set_logging(True, to_python=True)
motor = hal.Motor(0)
motor.set_speed(50)
motor.off()
"""


@pytest.mark.parametrize(
    "body, send, returncode, disable_line_where",
    [
        # Python's logging is gone when the motors go off at the very end.
        pytest.param("", None, 0, "console", id="normal-exit"),
        # The shutdown guard's watcher thread switches them off, then the signal ends the process.
        pytest.param(
            'print("ready", flush=True)\ntime.sleep(30)\n', signal.SIGTERM, -signal.SIGTERM, "python", id="sigterm"
        ),
        pytest.param(
            'print("ready", flush=True)\ntime.sleep(30)\n', signal.SIGINT, -signal.SIGINT, "python", id="sigint"
        ),
    ],
)
def test_disable_all_line_is_shown_once_on_every_way_out(subprocess_env, body, send, returncode, disable_line_where):
    code, out, err = run(PLATFORM_TO_PYTHON + body, subprocess_env, send)
    assert code == returncode, err
    assert "PY|vorn.platform|INFO|MainThread|Mock Motor port=0 off" in err.splitlines()
    assert (out + err).count(DISABLE_LINE) == 1, out + err
    in_python = f"PY|vorn.platform|INFO|native|{DISABLE_LINE}" in err.splitlines()
    assert in_python == (disable_line_where == "python"), out + err
    assert (DISABLE_LINE in out) == (disable_line_where == "console"), out + err


def test_one_switch_routes_every_module_also_those_imported_later(subprocess_env):
    program = """
import logging, sys
logging.basicConfig(level=1, stream=sys.stderr, format="PY|%(name)s|%(levelname)s|%(message)s")
import drive
drive.set_logging(True, "WARNING", to_python=True, everywhere=True)
from velkor import hal, foundation
import holonomic
hal.Motor(0).off()  # info: below the level set everywhere
holonomic.set_logging(True, "INFO", to_python=True)  # one module's own switch still works alone
drive.MotorAdapter(None)
model = holonomic.MecanumKinematics(hal.Motor(0), hal.Motor(1), hal.Motor(2), hal.Motor(3), 0.2, 0.2, 0.05)
model.apply_command(foundation.ChassisVelocity(0.1, 0.0, 0.0), 0.02)
hal.set_encoder_position(0, 1e9)
model.apply_command(foundation.ChassisVelocity(0.1, 0.0, 0.0), 0.02)
drive.set_logging(True, "INFO", to_python=True, everywhere=True)
hal.Motor(1).off()
import localization  # loaded after the last call: takes its settings
from velkor.odometry import IOdometry
class Failing(IOdometry):
    def get_pose(self):
        raise RuntimeError("unplugged")
service = localization.Localization(Failing(), localization.LocalizationConfig(tick_period_ms=1))
import time
deadline = time.monotonic() + 30
while service.status().failed_ticks == 0 and time.monotonic() < deadline:
    time.sleep(0.01)
service.stop()
print("done")
"""
    code, out, err = run_child(program, subprocess_env, TIMEOUT)
    assert (code, out.splitlines()[0]) == (0, "done"), err
    lines = err.splitlines()
    assert "PY|vorn.drive|WARNING|MotorAdapter constructed with null motor pointer" in lines, err
    assert any(line.startswith("PY|vorn.holonomic|WARNING|MotorAdapter::updateEncoderVelocity") for line in lines), err
    assert "PY|vorn.platform|INFO|Mock Motor port=1 off" in lines, err
    assert not any("port=0 off" in line for line in lines), err
    assert "Mock Motor port=1 off" not in out


def test_forked_child_delivers_its_own_lines_only(subprocess_env):
    code, out, err = run(
        PLATFORM_TO_PYTHON
        + """
import warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads running
pid = os.fork()
if pid == 0:
    hal.Motor(1).off()
    sys.exit(0)  # through the exit hooks, which deliver what is waiting
_, status = os.waitpid(pid, 0)
print("child status", status, flush=True)
""",
        subprocess_env,
    )
    assert code == 0, err
    assert "child status 0" in out
    assert err.count("Mock Motor port=0 off") == 1, err  # the parent's line, not repeated by the child
    assert err.count("PY|vorn.platform|INFO|MainThread|Mock Motor port=1 off") == 1, err
    assert out.count(DISABLE_LINE) == 2, out  # each process switches its motors off


# The localization worker logs on every tick and a Python thread logs in a
# loop, both through the route, while the program ends by returning or by
# an exception.
BUSY_AT_EXIT = """
from velkor.odometry import IOdometry

class Failing(IOdometry):
    def get_pose(self):
        raise RuntimeError("no odometry")

localization.set_logging(True, to_python=True)
drive.set_logging(True, to_python=True)
worker_line = threading.Event()
class FirstWorkerLine(logging.Handler):
    def emit(self, record):
        worker_line.set()
logging.getLogger("vorn.localization").addHandler(FirstWorkerLine())
service = localization.Localization(Failing(), localization.LocalizationConfig(tick_period_ms=1))

def adapters():
    while True:
        drive.MotorAdapter(None)
        time.sleep(0.0002)

threading.Thread(target=adapters, daemon=True).start()
hal.Motor(0).set_speed(30)
assert worker_line.wait(30)
how = sys.argv[1]
if how == "raise":
    raise SystemExit(3)
"""


def test_no_deadlock_or_crash_at_exit_while_lines_flow(subprocess_env):
    for run_index, how in zip(range(20), itertools.cycle(["return", "raise"])):
        code, out, err = run(BUSY_AT_EXIT, subprocess_env, args=(how,))
        assert code == (3 if how == "raise" else 0), f"run {run_index}: {err[-2000:]}"
        assert "PY|vorn.localization|WARNING|native|Localization: tick failed" in err
        assert "Fatal Python error" not in err and "terminate called" not in err, err[-2000:]
        assert out.count(DISABLE_LINE) == 1, out[-2000:]
