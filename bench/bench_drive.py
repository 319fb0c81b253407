"""Per-call cost of Drive.update(dt) from Python on the mock platform.

Compared, in the same run, against
  * the binding floor: BindingFloor.call(dt) of the _vorn_bench module (built
    with the tests), a pybind11 method that takes one float and does nothing,
    on a class with the default holder: the cheapest call through pybind11's
    generic dispatcher with the shape of Drive.update, called the same way
    (positionally, or by keyword for the keyword call, which pybind11 handles
    at a cost of its own);
  * the same control cycle written in plain Python over the same motor objects
    (estimate from the wheel filters -> three velocity controllers -> inverse
    kinematics -> desaturation -> motor set_velocity + encoder read/filter).

Each call is timed with the same statement shape (`obj.method(dt)`), in rounds
that alternate between the contenders, so that a load change on the machine
hits them alike. Within a round each contender's figure is the fastest of five
batches of about 0.3 ms (a batch that lost the processor is dropped); the
ratios are taken per round and reported as median [quartiles] over the rounds,
with the ratio of the fastest rounds beside them.

Aims: update (positional and by keyword, a plain pybind11 method) within 2.5x
the floor: the rest is the cycle's own native work; at least 30x faster than
plain Python. Run with the built modules importable, e.g.
    PYTHONPATH=build/<dir>/python .venv/bin/python bench/bench_drive.py [rounds]
"""

import math
import statistics
import sys
import timeit

from velkor import foundation, hal

import drive
import holonomic

WHEELBASE, TRACK, RADIUS = 0.2, 0.2, 0.05  # metres
DT = 0.01  # seconds per control cycle
COMMAND_RATE_HZ = hal.VELOCITY_COMMAND_RATE_HZ  # velocity commands are ticks per 1/COMMAND_RATE_HZ s
PLAUSIBLE_ANGLE_RAD = 10.0 * math.pi


class PyAdapter:
    def __init__(self, motor):
        self.motor = motor
        self.velocity = 0.0  # rad/s
        self.baseline = 0
        self.valid = False

    def set_velocity(self, w_ref, dt):
        ticks_to_rad = self.motor.get_calibration().ticks_to_rad
        q = w_ref / (ticks_to_rad * COMMAND_RATE_HZ)
        command = int(math.copysign(math.floor(abs(q) + 0.5), q)) if ticks_to_rad > 0 else 0
        self.motor.set_velocity(command)
        self.update(dt)

    def update(self, dt):
        if dt <= 0:
            return
        cur = self.motor.get_position()
        if not self.valid:
            self.baseline, self.valid = cur, True
            return
        delta = cur - self.baseline
        calibration = self.motor.get_calibration()
        bound = int(PLAUSIBLE_ANGLE_RAD / calibration.ticks_to_rad)
        self.baseline = cur
        if abs(delta) > bound:
            self.velocity = 0.0
            return
        alpha = min(max(calibration.vel_lpf_alpha, 0.0), 1.0)
        raw = delta * calibration.ticks_to_rad / dt
        self.velocity = raw * alpha + (1.0 - alpha) * self.velocity


class PyController:
    def __init__(self, kp=0.0, ki=0.0, kd=0.0, ks=0.0, kv=1.0, ka=0.0):
        self.kp, self.ki, self.kd, self.ks, self.kv, self.ka = kp, ki, kd, ks, kv, ka
        self.integral = self.prev = self.deriv = 0.0

    def compute(self, w_ref, a_ref, w_meas, dt, u_max):
        e = w_ref - w_meas
        raw = (w_meas - self.prev) / dt if dt > 0 else 0.0
        self.prev = w_meas
        self.deriv = (raw - self.deriv) * 0.3 + self.deriv
        s = 0.0 if w_ref == 0 else math.copysign(self.ks, w_ref)
        u = self.kv * w_ref + s + self.ka * a_ref + self.kp * e + self.ki * self.integral - self.kd * self.deriv
        limit = abs(u_max)
        clamped = -limit if u < -limit else (limit if u > limit else u)
        if self.ki > 0 and dt > 0:
            excess = clamped - u
            if clamped == u or excess * e > 0:
                self.integral += (e + 0.4 * excess) * dt
        return clamped


class PyDrive:
    def __init__(self, motors, imu):
        self.adapters = [PyAdapter(m) for m in motors]
        self.imu = imu
        self.k = (WHEELBASE + TRACK) / 2.0
        self.max_wheel_speed = 0.0
        self.target = (0.0, 0.0, 0.0)
        self.controllers = [PyController(), PyController(), PyController()]

    def update(self, dt):
        r, k = RADIUS, self.k
        e0, e1, e2, e3 = (a.velocity for a in self.adapters)
        vx = (e0 + e1 + e2 + e3) * r * 0.25
        vy = (e0 - e1 - e2 + e3) * r * 0.25
        rates = self.imu.read_gyro()
        axis = self.imu.yaw_axis
        yaw = (rates[0] if axis == 1 else rates[1] if axis == 2 else rates[2]) * self.imu.yaw_scale
        cx, cy, cw = self.controllers
        ux = cx.compute(self.target[0], 0.0, vx, dt, math.inf)
        uy = cy.compute(self.target[1], 0.0, vy, dt, math.inf)
        uw = cw.compute(self.target[2], 0.0, yaw, dt, math.inf)
        wheels = [(ux + uy - k * uw) / r, (ux - uy + k * uw) / r, (ux - uy - k * uw) / r, (ux + uy + k * uw) / r]
        largest = max(abs(w) for w in wheels)
        if self.max_wheel_speed > 0 and largest > self.max_wheel_speed:
            scale = self.max_wheel_speed / largest
            wheels = [w * scale for w in wheels]
        for adapter, w in zip(self.adapters, wheels, strict=False):
            adapter.set_velocity(w, dt)


def per_call_seconds(timer, number, batches=5):
    """Fastest of a few short batches: a batch that the scheduler interrupted is dropped."""
    return min(timer.timeit(number) for _ in range(batches)) / number


def calibrated_number(timer, seconds=0.0003):
    """Calls per round for about `seconds` of work."""
    number, elapsed = 1, 0.0
    while elapsed < seconds / 4:
        number *= 2
        elapsed = timer.timeit(number)
    return max(1, int(number * seconds / elapsed))


def summary(values):
    """Median and interquartile range."""
    q1, median, q3 = statistics.quantiles(values, n=4)
    return median, q1, q3


def native_drive():
    """Four mock motors, an IMU and a Drive over them driving a fixed target."""
    motors = [hal.Motor(port) for port in range(4)]
    imu = hal.IMU()
    model = holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)
    native = drive.Drive(model, drive.ChassisVelocityControlConfig(), imu)
    target = foundation.ChassisVelocity(0.2, 0.1, 0.3)
    native.set_velocity(target)
    return motors, imu, native, target


def main():
    import _vorn_bench

    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 101
    motors, imu, native, target = native_drive()

    plain = PyDrive(motors, imu)
    plain.target = (target.vx, target.vy, target.wz)

    names = {"floor": _vorn_bench.BindingFloor(), "native": native, "plain": plain, "dt": DT}
    timers = {
        "floor": timeit.Timer("floor.call(dt)", globals=names),
        "floor_kw": timeit.Timer("floor.call(dt=dt)", globals=names),
        "update": timeit.Timer("native.update(dt)", globals=names),
        "update_kw": timeit.Timer("native.update(dt=dt)", globals=names),
        "plain": timeit.Timer("plain.update(dt)", globals=names),
    }
    numbers = {name: calibrated_number(timer) for name, timer in timers.items()}
    samples = {name: [] for name in timers}
    for _ in range(rounds):
        for name, timer in timers.items():
            samples[name].append(per_call_seconds(timer, numbers[name]))

    def ratios(numerator, denominator):
        return [a / b for a, b in zip(samples[numerator], samples[denominator], strict=False)]

    print(f"{rounds} rounds; per call and per-round ratios: median [quartiles] over the rounds")
    labels = {
        "floor": "binding floor (BindingFloor.call(dt))",
        "floor_kw": "binding floor (BindingFloor.call(dt=dt))",
        "update": "Drive.update(dt)",
        "update_kw": "Drive.update(dt=dt)",
        "plain": "plain-Python cycle",
    }
    for name, label in labels.items():
        median, low, high = summary(samples[name])
        print(f"  {label:42s} {median * 1e9:9.1f} ns  [{low * 1e9:.1f}, {high * 1e9:.1f}]")
    for label, values, aim in (
        ("update / floor", ratios("update", "floor"), "aim <= 2.5x"),
        ("update(dt=) / floor(dt=)", ratios("update_kw", "floor_kw"), "aim <= 2.5x"),
        ("plain Python / update", ratios("plain", "update"), "aim >= 30x"),
    ):
        median, low, high = summary(values)
        print(f"  {label:24s} {median:6.2f}x  [{low:.2f}, {high:.2f}]   ({aim})")
    fastest = {name: min(values) for name, values in samples.items()}
    print(
        f"  fastest rounds: update / floor {fastest['update'] / fastest['floor']:.2f}x, "
        f"update(dt=) / floor(dt=) {fastest['update_kw'] / fastest['floor_kw']:.2f}x, "
        f"plain Python / update {fastest['plain'] / fastest['update']:.1f}x"
    )


if __name__ == "__main__":
    main()
