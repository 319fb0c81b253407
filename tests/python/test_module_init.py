import glob
import os
import subprocess
import sys
import textwrap

import pytest
import velkor.foundation


def _python313():
    try:
        root = subprocess.run(["pyenv", "root"], capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        root = os.path.expanduser("~/.pyenv")
    candidates = sorted(
        glob.glob(os.path.join(root or os.path.expanduser("~/.pyenv"), "versions", "3.13*", "bin", "python3.13"))
    )
    return candidates[-1] if candidates else None


def test_version_gate_refuses_another_interpreter():
    python313 = _python313()
    if python313 is None:
        pytest.skip("no Python 3.13 interpreter available")
    program = textwrap.dedent("""
        import os, shutil, sys, tempfile
        # Bind lazily: 3.13 lacks some functions a 3.12 module refers to, and
        # the gate runs before any of them is called.
        sys.setdlopenflags(os.RTLD_LAZY | os.RTLD_LOCAL)
        # A plain ".so" name is importable by any interpreter version.
        folder = tempfile.mkdtemp()
        shutil.copy(sys.argv[1], os.path.join(folder, "foundation.so"))
        sys.path.insert(0, folder)
        try:
            import foundation
        except ImportError as e:
            print(e)
        else:
            print("loaded")
    """)
    out = subprocess.run(
        [python313, "-c", program, velkor.foundation.__file__], capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    message = out.stdout.strip()
    version = subprocess.run(
        [python313, "-c", "import sys; print(sys.version)"], capture_output=True, text=True, timeout=60
    ).stdout.strip()
    assert message == (
        "Python version mismatch: module was compiled for Python 3.12, "
        f"but the interpreter version is incompatible: {version}."
    )


BLOCKER = """
import sys
sys.modules[{blocked!r}] = None  # makes the import raise ModuleNotFoundError
"""


@pytest.mark.parametrize(
    "module, blocked, imported_before",
    [
        ("velkor.kinematics", "velkor.hal", ["velkor.foundation"]),
        ("velkor.kinematics", "velkor.foundation", []),
        ("velkor.odometry", "velkor.foundation", []),
    ],
)
def test_missing_sibling_fails_initialization(subprocess_env, module, blocked, imported_before):
    program = BLOCKER.format(blocked=blocked) + textwrap.dedent(f"""
        import importlib
        try:
            importlib.import_module({module!r})
        except ImportError as e:
            cause = e.__cause__
            print(type(e).__name__, str(e), sep="|")
            print(type(cause).__name__, cause.name, e.__context__ is cause, sep="|")
        print(sorted(n for n, m in sys.modules.items() if n.startswith("velkor.") and m is not None))
    """)
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    error, cause, loaded = out.stdout.strip().splitlines()
    assert error == "ImportError|initialization failed"
    assert cause == f"ModuleNotFoundError|{blocked}|True"
    assert eval(loaded) == sorted(imported_before)


@pytest.mark.parametrize(
    "module, siblings",
    [
        ("velkor.foundation", []),
        ("velkor.hal", []),
        ("velkor.map", []),
        ("velkor.kinematics", ["velkor.foundation", "velkor.hal"]),
        ("velkor.odometry", ["velkor.foundation"]),
    ],
)
def test_each_module_imports_its_siblings_and_has_set_logging(subprocess_env, module, siblings):
    program = textwrap.dedent(f"""
        import importlib, sys
        m = importlib.import_module({module!r})
        assert m.__doc__, "module docstring"
        m.set_logging(False)
        m.set_logging(enabled=True, level=4)
        m.set_logging(False)
        print(sorted(n for n in sys.modules if n.startswith("velkor.") and n != {module!r}))
    """)
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    assert eval(out.stdout.strip()) == siblings


def test_shared_types_are_registered_globally():
    from velkor import foundation, kinematics, odometry

    # Types another module uses in signatures resolve to the registering module's classes.
    assert kinematics.IKinematics.estimate_state.__doc__.count("velkor.foundation.ChassisVelocity") >= 1
    assert "velkor.foundation.Pose" in odometry.IOdometry.get_pose.__doc__
    for cls in (foundation.Pose, kinematics.IKinematics, odometry.IOdometry):
        assert hasattr(cls, "_pybind11_conduit_v1_")
