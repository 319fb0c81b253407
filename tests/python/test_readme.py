"""Every Python example of README.md runs as printed. Each runs in a fresh
interpreter, so that the shutdown guard, the workers and the mock hardware
of one example never meet another's. A block whose info string is
``python no-run`` is shown but not run."""

import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TIMEOUT = 120  # seconds; the examples take about one, but the machine may be loaded

FENCE = re.compile(r"^```(?P<info>[^\n]*)\n(?P<body>.*?)^```$", re.MULTILINE | re.DOTALL)


def python_examples():
    text = README.read_text(encoding="utf-8")
    examples = []
    for match in FENCE.finditer(text):
        words = match["info"].split()
        if words[:1] == ["python"] and "no-run" not in words:
            line = text.count("\n", 0, match.start()) + 1
            examples.append(pytest.param(match["body"], id=f"README.md:{line}"))
    return examples


EXAMPLES = python_examples()


def test_the_readme_has_examples():
    assert EXAMPLES


@pytest.mark.parametrize("code", EXAMPLES)
def test_example_runs(code, subprocess_env, tmp_path):
    result = subprocess.run(
        [sys.executable, "-c", code], cwd=tmp_path, env=subprocess_env, capture_output=True, text=True, timeout=TIMEOUT
    )
    report = f"{code}\n--- stdout\n{result.stdout}\n--- stderr\n{result.stderr}"
    assert result.returncode == 0, report
    # An error swallowed at exit (a destructor, an atexit callback) still exits 0.
    assert "Traceback" not in result.stderr and "Exception ignored" not in result.stderr, report
