"""The robot program of examples/: its course in simulated time reaches every
waypoint in true pose within 2 cm and 2 degrees with the default noise, and
keeps the wheels off their speed limit. The runs are reproducible, so these
figures are a regression check of the pose controller, the velocity loop and
the localization working together."""

import json
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest
from velkor import foundation

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

AIM_POSITION_CM = 2.0
AIM_HEADING_DEG = 2.0
MAX_SATURATED_CYCLES = 3  # a few cycles at the wheel speed limit are tolerable, a habit is not

COURSE_RUN = """
import contextlib, io, json, sys
sys.path.insert(0, sys.argv[1])
import robot_program

with contextlib.redirect_stdout(io.StringIO()):
    result = robot_program.run(noise=True, seed=int(sys.argv[2]), output=None, sim_time=True)
print(json.dumps({"waypoints": len(robot_program.COURSE), "arrivals": result["arrivals"],
                  "saturated_cycles": result["saturated_cycles"]}))
"""


@pytest.mark.parametrize("seed", [7, 1, 2, 3])
def test_course_reaches_every_waypoint_within_the_aim(seed, subprocess_env):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(COURSE_RUN), str(EXAMPLES), str(seed)],
        env=subprocess_env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    run = json.loads(result.stdout)
    arrivals = run["arrivals"]
    assert len(arrivals) == run["waypoints"]
    missed = [
        a
        for a in arrivals
        if not (
            a["reached"] and a["position_error_cm"] <= AIM_POSITION_CM and a["heading_error_deg"] <= AIM_HEADING_DEG
        )
    ]
    assert not missed, missed
    assert run["saturated_cycles"] <= MAX_SATURATED_CYCLES


@pytest.fixture
def program():
    sys.path.insert(0, str(EXAMPLES))
    try:
        import robot_program
    finally:
        sys.path.remove(str(EXAMPLES))
    return robot_program


@pytest.fixture
def robot(program):
    chassis, world, _ = program.build_robot(noise=False, seed=1)
    yield program, chassis, world
    chassis.hard_stop()


def test_help_names_the_default_of_every_option(program, capsys):
    with pytest.raises(SystemExit) as exit_status:
        program.main(["--help"])
    assert exit_status.value.code == 0
    options = capsys.readouterr().out.split("options:", 1)[1]
    entries = [entry for entry in re.split(r"\n(?=  -)", options) if entry.strip()]
    undocumented = [entry for entry in entries if not entry.strip().startswith("-h,") and "(default" not in entry]
    assert len(entries) > 1 and not undocumented, undocumented


@pytest.mark.parametrize(
    "vx, wz, saturated",
    [
        (0.2, 0.0, False),  # fastest wheel 6.7 rad/s, its first command 8.7 rad/s
        (2.0, 0.0, True),  # 67 rad/s asked of every wheel
        (0.0, -8.0, True),  # turning in place: 45 rad/s
    ],
)
def test_saturation_counter_sees_wheels_held_at_the_limit(robot, vx, wz, saturated):
    program, chassis, world = robot
    counter = program.SaturationCounter(motor.get_port() for motor in chassis.get_motors())
    chassis.set_velocity(foundation.ChassisVelocity(vx=vx, vy=0.0, wz=wz))
    for _ in range(3):
        chassis.update(program.DT)
        counter.after_update()
        world.step(program.DT)
    assert counter.cycles == (3 if saturated else 0)


SCENARIO_RUN = """
import contextlib, io, json, sys
sys.path.insert(0, sys.argv[1])
import robot_program

with contextlib.redirect_stdout(io.StringIO()):
    r = robot_program.run(noise=True, seed=int(sys.argv[2]), output=None, sim_time=True, scenario=sys.argv[3])
print(json.dumps({k: r[k] for k in ("waypoints_within_aim", "rms_estimate_cm", "final_estimate_cm",
                                    "seconds_to_lost", "seconds_lost", "fixes_gated",
                                    "wrong_fix_gated", "wrong_fix_moved_cm")}))
"""

# (scenario, what the main job's robust localization must make of it on seed 7)
SCENARIO_AIMS = [
    ("nominal", lambda r: r["seconds_lost"] == 0 and r["waypoints_within_aim"] == 11 and r["rms_estimate_cm"] <= 1.5),
    (
        "bump",
        lambda r: r["seconds_to_lost"] is not None and r["final_estimate_cm"] <= 2.0 and r["waypoints_within_aim"] >= 9,
    ),
    ("misreads", lambda r: r["seconds_lost"] == 0 and r["waypoints_within_aim"] >= 10),
    (
        "wrong-fix",
        lambda r: r["wrong_fix_gated"] and r["wrong_fix_moved_cm"] < 1.0 and r["waypoints_within_aim"] == 11,
    ),
    ("frozen-odometry", lambda r: r["seconds_to_lost"] is not None and r["seconds_to_lost"] <= 1.0),
    ("gyro-bias", lambda r: r["rms_estimate_cm"] <= 3.5 and r["final_estimate_cm"] <= 2.0),
]


@pytest.mark.parametrize("scenario, aim", SCENARIO_AIMS, ids=[s for s, _ in SCENARIO_AIMS])
def test_scenario_alarm_and_recovery(scenario, aim, subprocess_env):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(SCENARIO_RUN), str(EXAMPLES), "7", scenario],
        env=subprocess_env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    run = json.loads(result.stdout)
    assert aim(run), run
