"""Child interpreters for the tests of exit paths, signals and logging at exit."""

import select
import subprocess
import sys

import pytest


def run_child(source, env, timeout, send=None, args=()):
    """Runs `python -c source` and returns (returncode, stdout, stderr).

    With `send`, waits for the child to print "ready" and then sends it that
    signal. A child that is not ready, or has not ended, within `timeout`
    seconds fails the test with what it printed so far (a deadlock, most
    likely); it never outlives the test.
    """
    child = subprocess.Popen(
        [sys.executable, "-c", source, *args],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        if send is not None:
            readable, _, _ = select.select([child.stdout], [], [], timeout)
            if not readable:
                pytest.fail(f"child never got ready within {timeout} s")
            assert child.stdout.readline().strip() == "ready"
            child.send_signal(send)
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        pytest.fail(f"no exit within {timeout} s (deadlock?); output so far: {out!r} {err!r}")
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    return child.returncode, out, err
