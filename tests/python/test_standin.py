import math
import re
import subprocess
import sys
import textwrap
import threading

import pytest
from velkor import foundation, hal, kinematics, odometry


class ListKinematics(kinematics.IKinematics):
    """A Python drive-train model that records what native callers asked."""

    def __init__(self, motors):
        super().__init__()
        self._motors = motors
        self.calls = []

    def wheel_count(self):
        return len(self._motors)

    def apply_command(self, cmd, dt):
        self.calls.append(("apply_command", cmd.vx, dt))
        return kinematics.MotorCommands([cmd.vx] * len(self._motors), False, 0)

    def estimate_state(self):
        return foundation.ChassisVelocity(vx=0.5)

    def hard_stop(self):
        for motor in self._motors:
            motor.brake()

    def supports_lateral_motion(self):
        return False

    def reset_encoders(self):
        self.calls.append(("reset_encoders",))

    def get_wheel_radius(self):
        return 0.03

    def get_motors(self):
        return self._motors

    def apply_power_command(self, direction, power_percent):
        for motor in self._motors:
            motor.set_speed(power_percent)


def test_python_kinematics_is_reached_through_the_native_interface():
    motors = [hal.Motor(0), hal.Motor(1)]
    model = ListKinematics(motors)
    # Bound methods of IKinematics dispatch through the native virtual table.
    call = kinematics.IKinematics
    assert call.wheel_count(model) == 2
    result = call.apply_command(model, foundation.ChassisVelocity(vx=1.25), 0.02)
    assert result == kinematics.MotorCommands([1.25, 1.25])
    assert model.calls == [("apply_command", 1.25, 0.02)]
    assert call.estimate_state(model) == foundation.ChassisVelocity(vx=0.5)
    assert call.supports_lateral_motion(model) is False
    assert call.get_wheel_radius(model) == 0.03
    call.apply_power_command(model, direction=foundation.ChassisVelocity(), power_percent=30)
    assert hal.port_registers(1).magnitude == 120
    call.hard_stop(model)
    assert hal.port_registers(1).magnitude == 0
    assert model.motors[0] is motors[0] and model.motors[1] is motors[1]
    hal.Motor.disable_all()


def test_unimplemented_kinematics_operation_raises():
    class Partial(kinematics.IKinematics):
        pass

    with pytest.raises(RuntimeError, match="pure virtual"):
        Partial().wheel_count()
    with pytest.raises(RuntimeError, match="pure virtual"):
        _ = Partial().motors


def test_kinematics_subclass_with_shared_holder_reaches_drive():
    drive = pytest.importorskip("drive")
    model = ListKinematics([hal.Motor(2)])
    d = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    assert d.wheel_count() == 1
    assert d.get_wheel_radius() == 0.03
    hal.Motor.disable_all()


def test_mock_odometry_counts_reads_and_sets_pose():
    odo = odometry.MockOdometry()
    assert odo.get_pose() == foundation.Pose()
    odo.set_pose(foundation.Pose(1.0, 2.0, 0.0, 0.5))
    assert odo.get_pose() == foundation.Pose(1.0, 2.0, 0.0, 0.5)
    assert odo.read_count == 2
    poses = odometry.sample_in_thread(odo, 5)
    assert poses == [foundation.Pose(1.0, 2.0, 0.0, 0.5)] * 5
    assert odo.read_count == 7
    with pytest.raises(AttributeError):
        odo.read_count = 0
    assert isinstance(odo, odometry.IOdometry)
    assert odometry.MockOdometry(pose=foundation.Pose(x=3.0)).get_pose().x == 3.0


def test_mock_odometry_concurrent_set_and_read():
    odo = odometry.MockOdometry()
    stop = threading.Event()

    def writer():
        i = 0
        while not stop.is_set():
            i += 1
            odo.set_pose(foundation.Pose(float(i), float(i), 0.0, 0.0))

    t = threading.Thread(target=writer)
    t.start()
    try:
        poses = odometry.sample_in_thread(odo, 2000)
    finally:
        stop.set()
        t.join()
    # Every pose was read whole: never half of one write and half of another.
    assert all(p.x == p.y for p in poses)
    assert odo.read_count == 2000


def test_python_odometry_answers_from_a_native_thread():
    class Counting(odometry.IOdometry):
        def __init__(self):
            super().__init__()
            self.threads = set()

        def get_pose(self):
            self.threads.add(threading.get_ident())
            return foundation.Pose(x=float(len(self.threads)), heading=0.25)

    source = Counting()
    poses = odometry.sample_in_thread(source, 3)
    assert [p.heading for p in poses] == [0.25] * 3
    assert len(source.threads) == 1
    assert threading.get_ident() not in source.threads
    assert source.get_pose().x == 2.0  # now also called from this thread


def test_python_odometry_failure_in_native_thread_reaches_caller():
    class Failing(odometry.IOdometry):
        def get_pose(self):
            raise KeyError("no fix")

    # It crosses from a thread that does not hold the interpreter lock: as its text.
    with pytest.raises(RuntimeError, match="^KeyError: 'no fix'$"):
        odometry.sample_in_thread(Failing(), 2)
    with pytest.raises(KeyError, match="no fix"):  # called with the lock held, it arrives as itself
        odometry.IOdometry.get_pose(Failing())

    class Missing(odometry.IOdometry):
        pass

    with pytest.raises(RuntimeError, match="pure virtual"):
        odometry.sample_in_thread(Missing(), 1)


class SuperOdometry(odometry.IOdometry):
    def get_pose(self):
        return super().get_pose()  # the interface has no implementation


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: SuperOdometry().get_pose(), 'Tried to call pure virtual function "IOdometry::getPose"'),
        (
            lambda: odometry.sample_in_thread(SuperOdometry(), 1),
            'RuntimeError: Tried to call pure virtual function "IOdometry::getPose"',
        ),
    ],
    ids=["this-thread", "native-thread"],
)
def test_super_call_into_an_interface_reports_the_missing_implementation(call, message):
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        call()


def test_native_code_called_from_an_override_that_needs_it_again_is_refused_with_the_reason():
    drive = pytest.importorskip("drive")

    class Reentrant(ListKinematics):
        def wheel_count(self):
            return self.loop.wheel_count()  # Drive.wheel_count asks this model again

    model = Reentrant([hal.Motor(0)])
    model.loop = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
    message = (
        "IKinematics::wheel_count: refused a re-entrant call: this object's Python wheel_count() is running on "
        "this thread and called native code that needs wheel_count() again"
    )
    with pytest.raises(RuntimeError, match=f"^{re.escape(message)}$"):
        model.loop.wheel_count()
    assert kinematics.IKinematics.get_wheel_radius(model) == 0.03  # other methods still answer


@pytest.mark.parametrize(
    "args, error",
    [((None, 1), ValueError), ((odometry.MockOdometry(), -1), ValueError)],
    ids=["none", "negative-count"],
)
def test_sample_in_thread_argument_errors(args, error):
    with pytest.raises(error):
        odometry.sample_in_thread(*args)


def test_native_thread_calling_python_during_shutdown_does_not_crash(subprocess_env):
    program = textwrap.dedent("""
        import threading, time
        from velkor import foundation, odometry

        class Slow(odometry.IOdometry):
            def get_pose(self):
                return foundation.Pose(x=1.0)

        def poll():
            while True:
                odometry.sample_in_thread(Slow(), 1000)

        threading.Thread(target=poll, daemon=True).start()
        time.sleep(0.3)
        print("exiting", flush=True)
    """)
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "exiting"


def test_motors_made_by_a_python_model_live_while_native_code_holds_them(subprocess_env):
    pytest.importorskip("drive")
    # Native callers keep raw pointers to the returned motors, although the list
    # that owned them is gone: a child process, because a fault here is a crash.
    program = textwrap.dedent("""
        import gc, weakref
        from velkor import hal, kinematics
        import drive

        class Fresh(kinematics.IKinematics):
            def get_motors(self):
                return [hal.Motor(port) for port in (2, 3)]

        model = Fresh()
        d = drive.Drive(model, drive.ChassisVelocityControlConfig(), hal.IMU())
        for _ in range(3):
            motors = d.get_motors()
            gc.collect()
            print([m.get_port() for m in motors], [m.get_port() for m in model.motors])
        last = [weakref.ref(m) for m in model.motors]
        del d, model, motors
        gc.collect()
        print("released" if all(ref() is None for ref in last) else "kept")
    """)
    out = subprocess.run(
        [sys.executable, "-c", program], env=subprocess_env, capture_output=True, text=True, timeout=60
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["[2, 3] [2, 3]"] * 3 + ["released"]


@pytest.mark.parametrize(
    "field, value", [("wheelbase", math.inf), ("track_width", math.nan), ("wheel_radius", math.inf)]
)
def test_simulation_refuses_geometry_that_is_no_length(field, value):
    from velkor import map as vmap
    from velkor import sim

    motors = [hal.Motor(port) for port in range(4)]
    with pytest.raises(ValueError, match="^wheelbase, track_width and wheel_radius must be positive$"):
        sim.MecanumSim(*motors, hal.IMU(), vmap.WorldMap(), sim.SimConfig(**{field: value}))
