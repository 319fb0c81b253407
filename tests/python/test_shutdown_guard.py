"""The guard of the drive module switches every motor off exactly once,
however the program ends. Each case runs in its own interpreter."""

import signal
import subprocess
import sys

import pytest

DISABLE_LINE = "Mock Motor disableAll executed"

PROLOGUE = """
import sys, time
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


def run(program, env, send=None):
    child = subprocess.Popen(
        [sys.executable, "-c", program],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        if send is not None:
            assert child.stdout.readline().strip() == "ready"
            child.send_signal(send)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    return child.returncode, out + err


@pytest.mark.parametrize(
    "body, send, returncode",
    [
        (WITH_MOTOR, None, 0),
        ("", None, 0),  # never touched a motor
        (WITH_MOTOR + WAIT_FOR_SIGNAL, signal.SIGINT, -signal.SIGINT),
        (WITH_MOTOR + WAIT_FOR_SIGNAL, signal.SIGTERM, -signal.SIGTERM),
    ],
    ids=["normal-exit", "no-motor", "sigint", "sigterm"],
)
def test_motors_disabled_exactly_once(subprocess_env, body, send, returncode):
    code, output = run(PROLOGUE + body, subprocess_env, send)
    assert code == returncode, output
    assert output.count(DISABLE_LINE) == 1, output
    assert "not interrupted" not in output


def test_interrupt_no_longer_raises_keyboard_interrupt(subprocess_env):
    program = PROLOGUE + WITH_MOTOR + """
import os, signal
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(30)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
"""
    code, output = run(program, subprocess_env)
    assert code == -signal.SIGINT, output
    assert "KeyboardInterrupt" not in output
    assert output.count(DISABLE_LINE) == 1, output


def test_forked_child_still_ends_on_sigterm(subprocess_env):
    program = PROLOGUE + WITH_MOTOR + """
import os, signal, warnings
warnings.simplefilter("ignore", DeprecationWarning)  # fork with the watcher running
pid = os.fork()
if pid == 0:
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(30)
    os._exit(3)
_, status = os.waitpid(pid, 0)
print("child signal", os.WTERMSIG(status) if os.WIFSIGNALED(status) else None, flush=True)
"""
    code, output = run(program, subprocess_env)
    assert code == 0, output
    assert f"child signal {int(signal.SIGTERM)}" in output
    assert output.count(DISABLE_LINE) == 2, output  # once in the child, once in the parent
