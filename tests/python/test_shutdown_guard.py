"""The guard of the drive module switches every motor off exactly once,
however the program ends. Each case runs in its own interpreter."""

import signal

import pytest
from child_process import run_child

DISABLE_LINE = "Mock Motor disableAll executed"
TIMEOUT = 60  # seconds a child may take to get ready or to end; generous for a loaded machine

PROLOGUE = """
import os, signal, sys, time
import drive
drive.set_logging(True)
"""

WITH_MOTOR = """
from velkor import hal
motor = hal.Motor(0)
motor.set_speed(50)
"""

WAIT_FOR_SIGNAL = """
print("ready", flush=True)
time.sleep(30)
print("not interrupted", flush=True)
"""

# Waits while the interpreter finalises, after it has stopped handling signals.
WAIT_IN_FINALIZER = """
class WaitInFinalizer:
    def __del__(self, write=os.write, sleep=time.sleep):
        write(1, b"ready\\n")
        sleep(30)
        write(1, b"not interrupted\\n")
waiter = WaitInFinalizer()
"""

OWN_SIGINT_HANDLER = """
signal.signal(signal.SIGINT, signal.default_int_handler)
"""

ASYNCIO_WAIT_FOR_SIGNAL = """
import asyncio
async def main():
    print("ready", flush=True)
    await asyncio.sleep(30)
    print("not interrupted", flush=True)
asyncio.run(main())
"""


# Every program starts as from a terminal: a test run under nohup (or a CI
# agent that ignores hang-ups) would pass SIGHUP on ignored, and the guard
# rightly keeps an ignored hang-up ignored.
AS_FROM_A_TERMINAL = """
import signal as _signal
_signal.signal(_signal.SIGHUP, _signal.SIG_DFL)
"""


def run(program, env, send=None):
    returncode, out, err = run_child(AS_FROM_A_TERMINAL + program, env, TIMEOUT, send)
    return returncode, out + err


SIGNAL_CASES = [
    pytest.param(body, sig, -sig, id=f"{phase}-{sig.name}")
    for phase, body in [("running", WITH_MOTOR + WAIT_FOR_SIGNAL), ("finalising", WITH_MOTOR + WAIT_IN_FINALIZER)]
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
]


@pytest.mark.parametrize(
    "body, send, returncode",
    [
        pytest.param(WITH_MOTOR, None, 0, id="normal-exit"),
        pytest.param("", None, 0, id="no-motor"),
        *SIGNAL_CASES,
        pytest.param(WITH_MOTOR + "raise KeyboardInterrupt\n", None, -signal.SIGINT, id="unhandled-keyboard-interrupt"),
        pytest.param(
            WITH_MOTOR + OWN_SIGINT_HANDLER + WAIT_FOR_SIGNAL, signal.SIGINT, -signal.SIGINT, id="own-handler-running"
        ),
        pytest.param(
            WITH_MOTOR + OWN_SIGINT_HANDLER + WAIT_IN_FINALIZER,
            signal.SIGINT,
            -signal.SIGINT,
            id="own-handler-finalising",
        ),
        pytest.param(
            WITH_MOTOR + "signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))\n" + WAIT_FOR_SIGNAL,
            signal.SIGTERM,
            0,
            id="own-handler-replaces-guard",
        ),
    ],
)
def test_motors_disabled_exactly_once(subprocess_env, body, send, returncode):
    code, output = run(PROLOGUE + body, subprocess_env, send)
    assert code == returncode, output
    assert output.count(DISABLE_LINE) == 1, output
    assert "not interrupted" not in output


@pytest.mark.parametrize(
    "program, send",
    [
        pytest.param(
            PROLOGUE
            + WITH_MOTOR
            + """
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(30)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
""",
            None,
            id="plain",
        ),
        pytest.param(PROLOGUE + WITH_MOTOR + ASYNCIO_WAIT_FOR_SIGNAL, signal.SIGINT, id="asyncio"),
        pytest.param(
            """
import importlib, signal, threading
def import_in_worker():  # a worker that holds the signals back, as thread pools do
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
    importlib.import_module("drive")
importer = threading.Thread(target=import_in_worker)
importer.start()
importer.join()
"""
            + PROLOGUE
            + WITH_MOTOR
            + ASYNCIO_WAIT_FOR_SIGNAL,
            signal.SIGINT,
            id="asyncio-imported-in-worker-thread",
        ),
    ],
)
def test_interrupt_ends_process_without_keyboard_interrupt(subprocess_env, program, send):
    code, output = run(program, subprocess_env, send)
    assert code == -signal.SIGINT, output
    assert "KeyboardInterrupt" not in output
    assert "not interrupted" not in output
    assert output.count(DISABLE_LINE) == 1, output


def test_ignored_hangup_stays_ignored(subprocess_env):
    program = (
        """
import signal
signal.signal(signal.SIGHUP, signal.SIG_IGN)  # as under nohup
"""
        + PROLOGUE
        + """
ignored = next(int(line.split()[1], 16) for line in open("/proc/self/status") if line.startswith("SigIgn:"))
print("hang-up ignored", bool(ignored >> (signal.SIGHUP - 1) & 1))
"""
    )
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert "hang-up ignored True" in output
    assert output.count(DISABLE_LINE) == 1, output


def test_forked_child_still_ends_on_sigterm(subprocess_env):
    program = (
        PROLOGUE
        + WITH_MOTOR
        + """
import warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork with the watcher running
pid = os.fork()
if pid == 0:
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(30)
    os._exit(3)
_, status = os.waitpid(pid, 0)
print("child signal", os.WTERMSIG(status) if os.WIFSIGNALED(status) else None, flush=True)
"""
    )
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert f"child signal {int(signal.SIGTERM)}" in output
    assert output.count(DISABLE_LINE) == 2, output  # once in the child, once in the parent


# Programs that take a guarded signal over and later give it back: the guard
# must handle it again, whichever way the signal is given back.
RESTORE_CASES = {
    "save-replace-restore": """
previous = signal.getsignal(SIG)
signal.signal(SIG, lambda *_: print("program's handler", flush=True))
signal.signal(SIG, previous)
""",
    "ignore-then-default": """
signal.signal(SIG, signal.SIG_IGN)
signal.signal(SIG, signal.SIG_DFL)
""",
    # asyncio gives SIGINT back as signal.default_int_handler: KeyboardInterrupt,
    # which ends the program by SIGINT all the same, the motors off at its exit.
    "asyncio-add-remove": """
import asyncio
async def take_and_give_back():
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(SIG, lambda: print("program's handler", flush=True))
    loop.remove_signal_handler(SIG)
asyncio.run(take_and_give_back())
""",
    "guard-put-back": """
signal.signal(SIG, signal.SIG_IGN)
signal.signal(SIG, drive.SHUTDOWN_GUARD)
""",
}


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
@pytest.mark.parametrize("give_back", RESTORE_CASES.values(), ids=RESTORE_CASES.keys())
def test_signal_given_back_returns_to_the_guard(subprocess_env, give_back, sig):
    program = (
        PROLOGUE
        + WITH_MOTOR
        + f"SIG = signal.{sig.name}\n"
        + give_back
        # Python's record of the guard's handler stands for the guard (or, after
        # a default was put back, the default the guard took back).
        + "assert signal.getsignal(SIG) in (drive.SHUTDOWN_GUARD, signal.SIG_DFL, signal.default_int_handler)\n"
        + "time.sleep(0.1)\n"  # the watcher notices a default within one 5 ms poll
        + WAIT_FOR_SIGNAL
    )
    code, output = run(program, subprocess_env, sig)
    assert code == -sig, output
    assert output.count(DISABLE_LINE) == 1, output
    assert "program's handler" not in output
    assert "not interrupted" not in output


def test_python_record_names_the_guard(subprocess_env):
    program = (
        PROLOGUE
        + """
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    assert signal.getsignal(sig) is drive.SHUTDOWN_GUARD, (sig, signal.getsignal(sig))
print(repr(drive.SHUTDOWN_GUARD))
"""
    )
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert "motors off, then the signal's default action" in output


ASAN_TAKES_OVER = pytest.mark.sanitizer_signal

# Deaths that skip the exit handlers: the guard still switches the motors off
# once, then the process dies as it would have (same signal, no hang).
FATAL_CASES = [
    pytest.param("os.abort()", signal.SIGABRT, id="abort"),
    pytest.param("import ctypes; ctypes.string_at(0)", signal.SIGSEGV, id="segfault", marks=ASAN_TAKES_OVER),
    pytest.param(
        "import faulthandler, ctypes; faulthandler.enable(); ctypes.string_at(0)",
        signal.SIGSEGV,
        id="segfault-crash-reporter-after",
        marks=ASAN_TAKES_OVER,
    ),
    pytest.param("os.kill(os.getpid(), signal.SIGBUS)", signal.SIGBUS, id="SIGBUS", marks=ASAN_TAKES_OVER),
    pytest.param("os.kill(os.getpid(), signal.SIGFPE)", signal.SIGFPE, id="SIGFPE", marks=ASAN_TAKES_OVER),
    pytest.param("os.kill(os.getpid(), signal.SIGILL)", signal.SIGILL, id="SIGILL"),
    pytest.param("os.kill(os.getpid(), signal.SIGQUIT)", signal.SIGQUIT, id="SIGQUIT"),
    pytest.param("os.kill(os.getpid(), signal.SIGUSR1)", signal.SIGUSR1, id="SIGUSR1"),
    pytest.param(
        "import threading; threading.Thread(target=os.abort, daemon=True).start()",
        signal.SIGABRT,
        id="abort-on-another-thread",
    ),
]


@pytest.mark.parametrize("death, sig", FATAL_CASES)
def test_fatal_paths_switch_the_motors_off_once(subprocess_env, death, sig):
    code, output = run(PROLOGUE + WITH_MOTOR + death + "\n" + "time.sleep(30)\n", subprocess_env)
    assert code == -sig, output
    assert output.count(DISABLE_LINE) == 1, output


def test_crash_reporter_installed_first_still_reports(subprocess_env):
    program = (
        "import faulthandler, sys; faulthandler.enable(file=sys.stderr)\n" + PROLOGUE + WITH_MOTOR + "os.abort()\n"
    )
    code, output = run(program, subprocess_env)
    assert code == -signal.SIGABRT, output
    assert output.count(DISABLE_LINE) == 1, output
    assert "Fatal Python error: Aborted" in output  # the reporter ran after the motors went off


def test_program_handler_installed_first_is_kept(subprocess_env):
    program = (
        """
import signal
signal.signal(signal.SIGUSR1, lambda *_: print("program's handler", flush=True))
"""
        + PROLOGUE
        + WITH_MOTOR
        + "os.kill(os.getpid(), signal.SIGUSR1)\ntime.sleep(0.1)\nprint('still running', flush=True)\n"
    )
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert "program's handler" in output and "still running" in output
    assert output.count(DISABLE_LINE) == 1, output  # at the normal exit


# A daemon thread still inside a library call when the main thread ends: the
# interpreter ends that thread as it finalises; the process must still exit
# normally, motors off once.
DAEMON_CALLS = {
    "first-particles-array": "loc.particles_array()",  # imports numpy meanwhile
    "particles": "loc.particles()",
    "pose-and-status": "loc.get_pose(); loc.status()",
    "observe": "loc.observe(localization.Observation(foundation.Pose(x=1.0, y=0.5), [0.01, 0.01, 0.02]))",
    "wait": "loc.wait_until_initialized(10.0)",
    "drive-update": "chassis.update(0.01)",
}


@pytest.mark.parametrize("call", DAEMON_CALLS.values(), ids=DAEMON_CALLS.keys())
def test_daemon_thread_in_a_call_at_exit(subprocess_env, call):
    program = (
        PROLOGUE
        + f"""
import threading
from velkor import foundation, hal, odometry
import holonomic, localization
motors = [hal.Motor(port) for port in range(4)]
kin = holonomic.MecanumKinematics(*motors, wheelbase=0.16, track_width=0.18, wheel_radius=0.03)
chassis = drive.Drive(kin, drive.ChassisVelocityControlConfig(), hal.IMU())
chassis.set_velocity(foundation.ChassisVelocity(vx=0.1))
loc = localization.Localization(odometry.MockOdometry(), localization.LocalizationConfig(particle_count=20000))
started = threading.Event()
def telemetry():
    started.set()
    while True:
        {call}
threading.Thread(target=telemetry, daemon=True).start()
started.wait(10)
time.sleep(0.01)
"""
    )
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert "Fatal Python error" not in output
    assert output.count(DISABLE_LINE) == 1, output
