"""Per-call cost of Drive.update(dt) from Python on the mock platform.

Compared, in the same run, against
  * the binding-cost floor: Drive.wheel_count(), the cheapest bound method of
    the same object (one call through the binding and one virtual call), and
  * the same control cycle written in plain Python over the same motor objects
    (estimate from the wheel filters -> three velocity controllers -> inverse
    kinematics -> desaturation -> motor set_velocity + encoder read/filter).

Aim: update within 5x the floor and at least 30x faster than plain Python.
Run with the built modules importable, e.g.
    PYTHONPATH=build/<dir>/python python bench/bench_drive.py
"""

import math
import statistics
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
        for adapter, w in zip(self.adapters, wheels):
            adapter.set_velocity(w, dt)


def per_call_seconds(fn, number, repeat=15):
    times = timeit.repeat(fn, number=number, repeat=repeat)
    return statistics.median(times) / number


def main():
    motors = [hal.Motor(port) for port in range(4)]
    imu = hal.IMU()
    model = holonomic.MecanumKinematics(*motors, WHEELBASE, TRACK, RADIUS)
    native = drive.Drive(model, drive.ChassisVelocityControlConfig(), imu)
    target = foundation.ChassisVelocity(0.2, 0.1, 0.3)
    native.set_velocity(target)

    plain = PyDrive(motors, imu)
    plain.target = (target.vx, target.vy, target.wz)

    floor = per_call_seconds(native.wheel_count, 200_000)
    update = per_call_seconds(lambda: native.update(DT), 50_000)
    python_cycle = per_call_seconds(lambda: plain.update(DT), 5_000)
    # The lambda adds one Python call to the two update figures; measure it too.
    lambda_cost = per_call_seconds(lambda: None, 200_000)

    print(f"no-op floor (Drive.wheel_count): {floor * 1e9:9.1f} ns/call (median)")
    print(f"Drive.update(dt):                {update * 1e9:9.1f} ns/call (median, incl. lambda {lambda_cost * 1e9:.1f} ns)")
    print(f"plain-Python cycle:              {python_cycle * 1e9:9.1f} ns/call (median)")
    print(f"update / floor:         {update / floor:6.2f}x   (aim <= 5x)")
    print(f"plain Python / update:  {python_cycle / update:6.1f}x   (aim >= 30x)")


if __name__ == "__main__":
    main()
