"""The drive's motor watchdog: a control loop that stops calling update gets
its motors braked by a native thread, however the program's thread is stuck,
and the next update drives them again."""

import gc
import json
import math
import subprocess
import sys
import time
import weakref

import pytest
from velkor import foundation, hal, kinematics, sim
from velkor import map as vmap

import drive
import holonomic

TIMEOUT = 60  # seconds a child may take; generous for a loaded machine
WARNING = "Drive watchdog: no update for"
MARK = "stall over"

# A robot driving forward with the watchdog at 0.1 s. The checks run 0.5 s of
# stall: the watcher polls every 5 ms, so the motors are braked long before
# it ends, and any second expiry within it would show.
PROLOGUE = """
import ctypes, json, os, threading, time
import drive, holonomic
from velkor import foundation, hal
drive.set_logging(True)
STALL_S = 0.5
cal = hal.MotorCalibration(ticks_to_rad=0.001, vel_lpf_alpha=1.0)
motors = [hal.Motor(p, calibration=cal) for p in range(4)]
chassis = drive.Drive(holonomic.MecanumKinematics(*motors, 0.16, 0.18, 0.03),
                      drive.ChassisVelocityControlConfig(), hal.IMU())
chassis.set_velocity(foundation.ChassisVelocity(vx=0.2))
chassis.enable_watchdog(0.1)

def directions():
    return [hal.port_registers(p).direction for p in range(4)]

def run_loop():
    for _ in range(5):
        chassis.update(0.01)

def keep_interpreter_busy():
    deadline = time.monotonic() + STALL_S
    while time.monotonic() < deadline:
        pass
"""

EPILOGUE = """
driven = directions()
before = chassis.get_watchdog_expiries()
{stall}
os.write(1, b"{mark}\\n")
result = dict(driven=driven, braked=directions(), before=before, after=chassis.get_watchdog_expiries())
chassis.update(0.01)
result["resumed"] = directions()
print(json.dumps(result), flush=True)
"""

STALLS = [
    pytest.param("run_loop()", "time.sleep(STALL_S)", id="sleep-lock-released"),
    # ctypes.PyDLL keeps the interpreter lock for the whole native call.
    pytest.param("run_loop()", "ctypes.PyDLL(None).usleep(int(STALL_S * 1e6))", id="native-call-holding-lock"),
    pytest.param("run_loop()", "keep_interpreter_busy()", id="busy-python-loop"),
    pytest.param(
        "loop = threading.Thread(target=run_loop)\nloop.start()\nloop.join()",
        "keep_interpreter_busy()",
        id="loop-thread-stops-while-another-runs",
    ),
]


@pytest.mark.parametrize("loop, stall", STALLS)
def test_stalled_loop_is_braked_once_and_resumes(subprocess_env, loop, stall):
    program = PROLOGUE + loop + EPILOGUE.format(stall=stall, mark=MARK)
    child = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=TIMEOUT
    )
    assert child.returncode == 0, child.stdout + child.stderr
    lines = child.stdout.splitlines()
    result = json.loads(next(line for line in lines if line.startswith("{")))
    during = lines[: lines.index(MARK)]

    assert result["driven"] == [2, 2, 2, 2]
    assert result["braked"] == [0, 0, 0, 0]
    assert result["after"] == result["before"] + 1, child.stdout
    # One warning per expiry, each after its four brakes; all before the stall ended.
    assert sum(WARNING in line for line in during) == result["after"], child.stdout
    assert sum("brake" in line and "Mock Motor" in line for line in during) == 4 * result["after"]
    assert result["resumed"] == [2, 2, 2, 2]


@pytest.fixture
def robot():
    """Four motors (right side inverted), a mecanum model and a drive over them."""
    cal = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
    motors = [hal.Motor(p, inverted=p in (1, 3), calibration=cal) for p in range(4)]
    imu = hal.IMU(yaw_axis=3, yaw_scale=-1.0)
    chassis = drive.Drive(
        holonomic.MecanumKinematics(*motors, 0.16, 0.18, 0.03), drive.ChassisVelocityControlConfig(), imu
    )
    yield motors, imu, chassis
    chassis.disable_watchdog()  # the watcher must not brake the ports under later tests
    for m in motors:
        m.off()


def test_simulated_robot_comes_to_rest_during_a_stall(robot):
    motors, imu, chassis = robot
    world = sim.MecanumSim(*motors, imu, vmap.WorldMap(), sim.SimConfig(), foundation.Pose(x=0.5, y=0.5))
    dt = 0.01

    def cycle(steps):
        for _ in range(steps):
            chassis.update(dt)
            world.step(dt)

    chassis.enable_watchdog(0.1)
    chassis.set_velocity(foundation.ChassisVelocity(vx=0.2))
    cycle(100)
    assert world.true_velocity.vx == pytest.approx(0.2, rel=0.05)

    before = chassis.get_watchdog_expiries()
    time.sleep(0.3)  # the loop stalls in wall time; the simulation is stepped by the test
    assert chassis.get_watchdog_expiries() == before + 1
    for _ in range(50):  # 10 wheel time constants without a command
        world.step(dt)
    assert world.wheel_speeds == pytest.approx((0.0,) * 4, abs=1e-3)
    rest = world.true_pose
    for _ in range(10):
        world.step(dt)
    assert (world.true_pose.x, world.true_pose.y) == pytest.approx((rest.x, rest.y), abs=1e-5)

    cycle(100)
    assert world.true_velocity.vx == pytest.approx(0.2, rel=0.05)


def test_watchdog_settings(robot):
    _, _, chassis = robot
    assert chassis.get_watchdog_timeout() is None
    assert chassis.get_watchdog_expiries() == 0
    chassis.enable_watchdog()
    assert chassis.get_watchdog_timeout() == 0.1
    chassis.enable_watchdog(timeout_s=2.5)
    assert chassis.get_watchdog_timeout() == 2.5
    chassis.disable_watchdog()
    assert chassis.get_watchdog_timeout() is None


@pytest.mark.parametrize("timeout_s", [0.0, -0.1, 1e-9, 0.000999, math.nan, math.inf, -math.inf])
def test_bad_timeout_is_refused_and_changes_nothing(robot, timeout_s):
    _, _, chassis = robot
    chassis.enable_watchdog(5.0)
    with pytest.raises(ValueError, match=r"^Watchdog timeout must be a finite number of seconds >= 0\.001$"):
        chassis.enable_watchdog(timeout_s)
    assert chassis.get_watchdog_timeout() == 5.0


class FreshMotors(kinematics.IKinematics):
    """A Python model that builds new motor objects on every request and keeps
    none of them."""

    def __init__(self):
        super().__init__()
        self.handed = []  # weak references to every motor handed out

    def get_motors(self):
        motors = [hal.Motor(p) for p in range(4)]
        self.handed.append([weakref.ref(m) for m in motors])
        return motors

    def wheel_count(self):
        return 4


def test_watched_motors_live_while_watched():
    model = FreshMotors()
    chassis = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    chassis.enable_watchdog(10.0)
    chassis.get_motors()  # the model's next answer replaces what it handed out before
    gc.collect()
    assert all(ref() is not None for ref in model.handed[0])
    chassis.disable_watchdog()
    gc.collect()
    assert all(ref() is None for ref in model.handed[0])
