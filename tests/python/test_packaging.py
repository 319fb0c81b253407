"""What an installed package shows a program and its tools: one version on
every module, its licence, signatures that name Python types (help(), stub
generators), and one exported symbol per extension module."""

import importlib
import importlib.metadata
import importlib.util
import pathlib
import shutil
import subprocess
import sys
import tomllib

import pytest

PYPROJECT = pathlib.Path(__file__).resolve().parents[2] / "pyproject.toml"
MODULES = [
    "holonomic",
    "drive",
    "localization",
    "velkor",
    "velkor.foundation",
    "velkor.hal",
    "velkor.map",
    "velkor.kinematics",
    "velkor.odometry",
    "velkor.sim",
]


def test_the_package_carries_its_licence():
    distribution = importlib.metadata.distribution("vorn-motion")
    assert distribution.metadata["License-Expression"] == "MIT"
    licence = next(f for f in distribution.files if f.name == "LICENSE")
    text = licence.read_text()
    assert text == (PYPROJECT.parent / "LICENSE").read_text() and text.startswith("MIT License")


@pytest.mark.parametrize("name", MODULES)
def test_every_module_reports_the_package_version(name):
    version = tomllib.loads(PYPROJECT.read_text())["project"]["version"]
    assert importlib.metadata.version("vorn-motion") == version
    assert importlib.import_module(name).__version__ == version


SIGNATURES = """
import importlib, inspect, re, sys
for preloaded in sys.argv[2:]:
    importlib.import_module(preloaded)
module = importlib.import_module(sys.argv[1])
# A C++ type name (a type no loaded module has registered) or a default
# value without a repr of its own.
unreadable = re.compile(r"\\b(libvorn|velkor|vorn|std)::|<[^<>]* object at 0x")
docs = {}
for name, obj in vars(module).items():
    docs[name] = obj.__doc__ if callable(obj) else None
    if inspect.isclass(obj):
        for attr, member in vars(obj).items():
            for part in (member.fget, member.fset) if isinstance(member, property) else (member,):
                docs[f"{name}.{attr}"] = getattr(part, "__doc__", None)
for name, doc in sorted(docs.items()):
    for line in (doc or "").splitlines():
        if unreadable.search(line):
            print(f"{name}: {line}")
"""


# drive loads no sibling module, localization not the one of its odometry: a
# program imports the velkor modules whose types they take first (the usual
# order), and then their signatures name those types.
PRELOADED = {"drive": ["velkor.foundation", "velkor.hal", "velkor.kinematics"], "localization": ["velkor.odometry"]}


@pytest.mark.parametrize("name, preloaded", [(m, PRELOADED.get(m, [])) for m in MODULES])
def test_signatures_name_python_types(subprocess_env, name, preloaded):
    out = subprocess.run(
        [sys.executable, "-c", SIGNATURES, name, *preloaded],
        env=subprocess_env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout == ""


EXTENSIONS = [m for m in MODULES if m != "velkor"]  # the package itself is Python


@pytest.mark.parametrize("name", EXTENSIONS)
def test_an_extension_module_exports_only_its_initialisation_function(name):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed")
    path = importlib.util.find_spec(name).origin
    out = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    exported = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert exported == [f"PyInit_{name.rpartition('.')[2]}"]
