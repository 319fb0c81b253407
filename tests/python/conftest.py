import os
import pathlib

import pytest


@pytest.fixture
def subprocess_env():
    """Environment for a child interpreter that must import the same build of
    the extension modules as this test process."""
    import velkor

    package_parent = str(pathlib.Path(velkor.__file__).resolve().parent.parent)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, env.get("PYTHONPATH")) if p)
    return env
