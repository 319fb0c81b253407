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
