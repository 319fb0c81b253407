import faulthandler
import importlib
import os
import pathlib
import sys

import pytest

# Set by scripts/sanitize.sh when the suite runs against instrumented modules: the sanitizers
# ("address,undefined") and the directory the instrumented modules must be loaded from.
SANITIZE = os.environ.get("VORN_SANITIZE", "")
SANITIZED_MODULES = os.environ.get("VORN_SANITIZED_MODULES", "")

DELIVERABLES = ("holonomic", "drive", "localization")
PROJECT_PACKAGES = DELIVERABLES + ("velkor",)
# A symbol that every object file instrumented by the sanitizer imports from its runtime.
RUNTIME_SYMBOLS = {"address": b"__asan_init", "undefined": b"__ubsan_handle_", "thread": b"__tsan_init"}

# How much longer than its pytest-timeout limit a test may run before the process is ended
# from a native watchdog thread (seconds).
HARD_LIMIT_GRACE_S = 30


@pytest.fixture
def subprocess_env():
    """Environment for a child interpreter that must import the same build of
    the extension modules as this test process."""
    import velkor

    package_parent = str(pathlib.Path(velkor.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, env.get("PYTHONPATH")) if p)
    return env


def _sanitized_build_problems():
    """Why the modules this process loads are not the instrumented build, if they are not."""
    stage = pathlib.Path(SANITIZED_MODULES).resolve()
    sanitizers = SANITIZE.split(",")
    problems = []
    with open("/proc/self/maps") as maps:
        mapped = maps.read()
    if "address" in sanitizers and "libasan.so" not in mapped:
        problems.append("the AddressSanitizer runtime is not loaded (LD_PRELOAD)")
    for name in DELIVERABLES:
        importlib.import_module(name)  # brings in the velkor siblings it needs
    loaded = [
        m
        for name, m in sorted(sys.modules.items())
        if name.split(".")[0] in PROJECT_PACKAGES and getattr(m, "__file__", None)
    ]
    for module in loaded:
        path = pathlib.Path(module.__file__).resolve()
        if not path.is_relative_to(stage):
            problems.append(f"{module.__name__} comes from {path}, not from {stage}")
        elif path.suffix == ".so":
            image = path.read_bytes()
            problems += [
                f"{module.__name__} ({path}) is not built with the {s} sanitizer"
                for s in sanitizers
                if RUNTIME_SYMBOLS.get(s, b"") not in image
            ]
    return problems


def pytest_sessionstart(session):
    if not SANITIZE:
        return
    if not SANITIZED_MODULES:
        pytest.exit("VORN_SANITIZE is set but VORN_SANITIZED_MODULES is not", returncode=3)
    problems = _sanitized_build_problems()
    if problems:
        pytest.exit("not testing the sanitized build:\n  " + "\n  ".join(problems), returncode=3)


def pytest_collection_modifyitems(config, items):
    if not SANITIZE:
        return
    # A sanitizer's allocator aborts the process when `new` cannot allocate, instead of
    # throwing std::bad_alloc (MemoryError), so such a test cannot pass there.
    skip = pytest.mark.skip(reason="exhausts memory on purpose, which aborts under the sanitizers")
    skip_fault = pytest.mark.skip(reason="the sanitizer takes this signal over, reports it and exits in its own way")
    for item in items:
        if item.get_closest_marker("exhausts_memory"):
            item.add_marker(skip)
        if item.get_closest_marker("sanitizer_signal"):
            item.add_marker(skip_fault)


# pytest-timeout fails a test that overruns its limit, but its timer needs the interpreter lock,
# so a deadlock in native code that holds the lock would still hang the run. A faulthandler
# watchdog runs without the lock: a little later it dumps every thread's stack and ends the process.
_watchdog_fd = None  # the terminal's stderr, not the test's captured one


def pytest_configure(config):
    global _watchdog_fd
    _watchdog_fd = os.dup(2)  # output capture is suspended while plugins are configured


@pytest.hookimpl(hookwrapper=True, optionalhook=True)
def pytest_timeout_set_timer(item, settings):
    faulthandler.dump_traceback_later(settings.timeout + HARD_LIMIT_GRACE_S, exit=True, file=_watchdog_fd)
    yield


@pytest.hookimpl(hookwrapper=True, optionalhook=True)
def pytest_timeout_cancel_timer(item):
    faulthandler.cancel_dump_traceback_later()
    yield
