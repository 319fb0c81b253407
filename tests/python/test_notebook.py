"""In a notebook the kernel, not the shutdown guard, handles the interrupt
button: drive.switch_off_on_interrupt() makes an interrupted cell switch the
motors off. Runs a real kernel on this interpreter."""

import json
import queue
import sys
import time

import pytest

jupyter_client = pytest.importorskip("jupyter_client")
pytest.importorskip("ipykernel")

TIMEOUT = 60  # seconds for a cell; generous for a loaded machine

SETUP_CELL = """
import time
import drive
from velkor import hal
motor = hal.Motor(0)
"""
DRIVING_CELL = """
motor.set_velocity(100)
print("driving", flush=True)
time.sleep(30)
"""


@pytest.fixture
def kernel(tmp_path, subprocess_env, monkeypatch):
    kernel_dir = tmp_path / "kernels" / "vorn"
    kernel_dir.mkdir(parents=True)
    argv = [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"]
    (kernel_dir / "kernel.json").write_text(json.dumps({"argv": argv, "display_name": "vorn", "language": "python"}))
    monkeypatch.setenv("JUPYTER_PATH", str(tmp_path))
    manager, client = jupyter_client.manager.start_new_kernel(
        kernel_name="vorn", startup_timeout=TIMEOUT, env=subprocess_env
    )
    yield manager, client
    client.stop_channels()
    manager.shutdown_kernel(now=True)


def run_cell(kernel, code, interrupt_on=None):
    """Runs a cell; with `interrupt_on`, presses the interrupt button once that
    text is printed. Returns (the cell's output, the error's name or None)."""
    manager, client = kernel
    msg_id = client.execute(code)
    output, error = "", None
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            message = client.get_iopub_msg(timeout=0.1)
        except queue.Empty:
            continue
        if message["parent_header"].get("msg_id") != msg_id:
            continue
        kind, content = message["msg_type"], message["content"]
        if kind == "stream":
            output += content["text"]
            if interrupt_on is not None and interrupt_on in output:
                manager.interrupt_kernel()
                interrupt_on = None
        elif kind == "error":
            error = content["ename"]
        elif kind == "status" and content["execution_state"] == "idle":
            return output, error
    pytest.fail(f"the cell did not finish within {TIMEOUT} s; output so far: {output!r}")


@pytest.mark.parametrize("switch_off", [False, True], ids=["kernel-default", "switch-off-on-interrupt"])
def test_interrupted_cell(kernel, switch_off):
    _, error = run_cell(kernel, SETUP_CELL + ("assert drive.switch_off_on_interrupt() is True\n" if switch_off else ""))
    assert error is None

    _, error = run_cell(kernel, DRIVING_CELL, interrupt_on="driving")
    assert error == "KeyboardInterrupt"  # the cell is interrupted, the kernel lives on

    output, error = run_cell(kernel, "print(hal.port_registers(0).command_kind)")
    assert error is None
    commanded = int(output) != 0
    assert commanded != switch_off, output  # without the switch, the motor stays in velocity mode


def test_switch_off_on_interrupt_outside_ipython_changes_nothing(subprocess_env):
    from child_process import run_child

    program = """
import signal
import drive
before = signal.getsignal(signal.SIGINT)
print(drive.switch_off_on_interrupt(), signal.getsignal(signal.SIGINT) is before)
"""
    code, out, err = run_child(program, subprocess_env, TIMEOUT)
    assert (code, out.strip()) == (0, "False True"), err
