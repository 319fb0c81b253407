"""
Python bindings for libvorn-drive
"""
from __future__ import annotations
import typing
import velkor.foundation
import velkor.hal
import velkor.kinematics
__all__: list[str] = ['AxisVelocityControlConfig', 'CharacterizationConfig', 'CharacterizationRoutine', 'CharacterizationSample', 'ChassisVelocityControlConfig', 'Drive', 'FeedforwardFit', 'HolonomicTrajectory', 'MotorAdapter', 'PoseController', 'PoseControllerConfig', 'SHUTDOWN_GUARD', 'ShutdownGuardHandler', 'TrajectoryConfig', 'TrajectoryFollower', 'TrajectoryFollowerConfig', 'TrajectoryState', 'TrajectoryWaypoint', 'VelocityController', 'WaypointFollower', 'fit_feedforward', 'set_logging', 'switch_off_on_interrupt']
class VelocityController:
    """
    PID with feed-forward for one axis, filtered derivative on the measurement, anti-windup.
    """
    def __init__(self, g: velkor.foundation.PidGains, ff: velkor.foundation.Feedforward) -> None:
        ...
    def compute(self, w_ref: float, a_ref: float, w_meas: float, dt: float, u_max: float) -> tuple[float, bool]:
        ...
    def ff(self) -> velkor.foundation.Feedforward:
        ...
    def gains(self) -> velkor.foundation.PidGains:
        ...
    def reset(self) -> None:
        ...
    def set_ff(self, ff: velkor.foundation.Feedforward) -> None:
        ...
    def set_gains(self, g: velkor.foundation.PidGains) -> None:
        ...
class MotorAdapter:
    """
    One wheel: velocity commands in rad/s and the wheel velocity estimated from its encoder.
    """
    def __init__(self, motor: velkor.hal.Motor) -> None:
        ...
    def brake(self) -> None:
        ...
    def get_velocity(self) -> float:
        ...
    def set_velocity(self, w_ref: float, dt: float) -> None:
        ...
    def update_encoder_velocity(self, dt: float) -> None:
        ...
class AxisVelocityControlConfig:
    """
    PID gains and feed-forward of one axis's velocity controller (m/s or rad/s).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> AxisVelocityControlConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> AxisVelocityControlConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> AxisVelocityControlConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, pid: velkor.foundation.PidGains, ff: velkor.foundation.Feedforward) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    @property
    def ff(self) -> velkor.foundation.Feedforward:
        """
        Feed-forward: kS in the axis's unit, kV dimensionless, kA in s.
        """
    @ff.setter
    def ff(self, arg0: velkor.foundation.Feedforward) -> None:
        ...
    @property
    def pid(self) -> velkor.foundation.PidGains:
        """
        PID gains on the velocity error: kp dimensionless, ki in 1/s, kd in s.
        """
    @pid.setter
    def pid(self, arg0: velkor.foundation.PidGains) -> None:
        ...
class ChassisVelocityControlConfig:
    """
    The velocity controllers of the three axes of the chassis (body frame).
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> ChassisVelocityControlConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> ChassisVelocityControlConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> ChassisVelocityControlConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    @typing.overload
    def __init__(self) -> None:
        ...
    @typing.overload
    def __init__(self, vx: AxisVelocityControlConfig, vy: AxisVelocityControlConfig, wz: AxisVelocityControlConfig) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    @property
    def vx(self) -> AxisVelocityControlConfig:
        """
        Forward axis, m/s (body frame).
        """
    @vx.setter
    def vx(self, arg0: AxisVelocityControlConfig) -> None:
        ...
    @property
    def vy(self) -> AxisVelocityControlConfig:
        """
        Sideways axis, to the robot's left, m/s (body frame).
        """
    @vy.setter
    def vy(self, arg0: AxisVelocityControlConfig) -> None:
        ...
    @property
    def wz(self) -> AxisVelocityControlConfig:
        """
        Yaw axis, rad/s, counter-clockwise.
        """
    @wz.setter
    def wz(self, arg0: AxisVelocityControlConfig) -> None:
        ...
class Drive:
    """
    The chassis velocity loop: one velocity controller per axis (body frame), yaw rate from the IMU.
    """
    def __init__(self, kinematics: velkor.kinematics.IKinematics, vel_config: ChassisVelocityControlConfig, imu: velkor.hal.IMU) -> None:
        ...
    def apply_power_command(self, direction: velkor.foundation.ChassisVelocity, power_percent: int) -> None:
        """
        Command motors at raw open-loop power using kinematics for direction
        """
    def disable_watchdog(self) -> None:
        """
        Stop the watchdog; nothing is braked by it afterwards
        """
    def enable_watchdog(self, timeout_s: float = 0.1) -> None:
        """
        Brake every motor of the drive when neither update() nor apply_power_command() has been called for longer than timeout_s seconds: once per stall, with a warning log line, checked every 5 ms on a native thread, also while the program's thread is stuck. The next update() drives the motors again. Calling it again replaces the timeout. ValueError unless timeout_s is finite and at least 0.001 (1 ms; a shorter timeout would brake a healthy loop between its cycles)
        """
    def estimate_state(self) -> velkor.foundation.ChassisVelocity:
        ...
    def get_acceleration_reference(self) -> velkor.foundation.ChassisVelocity:
        """
        The acceleration reference, body frame (m/s^2, m/s^2, rad/s^2)
        """
    def get_motors(self) -> list[velkor.hal.Motor]:
        """
        Get all drive motors managed by the kinematics
        """
    def get_velocity_control_config(self) -> ChassisVelocityControlConfig:
        """
        Get the current velocity control config (copy)
        """
    def get_watchdog_expiries(self) -> int:
        """
        How many stalls the watchdog has caught (motors braked)
        """
    def get_watchdog_timeout(self) -> float | None:
        """
        Watchdog timeout in seconds, or None while the watchdog is off
        """
    def get_wheel_radius(self) -> float:
        """
        Get the wheel radius from kinematics in meters
        """
    def hard_stop(self) -> None:
        ...
    def reset_velocity_controllers(self) -> None:
        ...
    def set_reference(self, v_body: velkor.foundation.ChassisVelocity, a_body: velkor.foundation.ChassisVelocity) -> None:
        """
        Set the velocity set-point (m/s, m/s, rad/s) and its acceleration reference (m/s^2, m/s^2, rad/s^2), body frame; the controllers weigh the acceleration with their kA. It stays until the next set_reference, soft_stop or hard_stop (set_velocity leaves it)
        """
    def set_velocity(self, v_body: velkor.foundation.ChassisVelocity) -> None:
        ...
    def set_velocity_control_config(self, config: ChassisVelocityControlConfig) -> None:
        ...
    def soft_stop(self) -> None:
        ...
    def supports_lateral_motion(self) -> bool:
        """
        Query whether the drivetrain can strafe sideways (delegates to kinematics)
        """
    def update(self, dt: float) -> None:
        ...
    def wheel_count(self) -> int:
        ...
    @property
    def watchdog_expiries(self) -> int:
        """
        Deprecated alias of get_watchdog_expiries()
        """
    @property
    def watchdog_timeout(self) -> float | None:
        """
        Deprecated alias of get_watchdog_timeout()
        """
class PoseControllerConfig:
    """
    Limits, gains and tolerances of a PoseController. Every field is a keyword argument; units: metres, seconds, radians.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> PoseControllerConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> PoseControllerConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> PoseControllerConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, max_speed: float = 0.3, max_acceleration: float = 0.6, max_yaw_rate: float = 2.0, max_yaw_acceleration: float = 4.0, position_gain: float = 5.0, heading_gain: float = 5.0, position_tolerance: float = 0.01, heading_tolerance: float = 0.02617993877991494, reengage_factor: float = 2.0, braking_share: float = 0.5, cross_track_gain: float = 5.0, min_speed: float = 0.0, min_yaw_rate: float = 0.0, max_cycle_s: float = 0.05, rest_check_s: float = 0.1) -> None:
        """
        Limits in m/s, m/s^2, rad/s, rad/s^2; gains in 1/s; tolerances in m and rad.
        """
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    def validate(self) -> None:
        """
        Raise ValueError naming the first field that is not finite and > 0 (reengage_factor: >= 1; braking_share: in (0, 1]; cross_track_gain, min_speed, min_yaw_rate, rest_check_s: >= 0)
        """
    @property
    def braking_share(self) -> float:
        """
        Share of max_acceleration the braking curve plans with, (0, 1]; the rest is headroom for the robot's lag
        """
    @braking_share.setter
    def braking_share(self, arg0: float) -> None:
        ...
    @property
    def cross_track_gain(self) -> float:
        """
        Pull back onto the straight segment from where the move started, 1/s on the distance off it; 0 aims straight at the goal from wherever the robot is
        """
    @cross_track_gain.setter
    def cross_track_gain(self, arg0: float) -> None:
        ...
    @property
    def heading_gain(self) -> float:
        """
        Final approach: yaw rate <= heading_gain x heading error, 1/s
        """
    @heading_gain.setter
    def heading_gain(self, arg0: float) -> None:
        ...
    @property
    def heading_tolerance(self) -> float:
        """
        Heading error within which the goal heading counts as reached, rad
        """
    @heading_tolerance.setter
    def heading_tolerance(self, arg0: float) -> None:
        ...
    @property
    def max_acceleration(self) -> float:
        """
        Translation acceleration limit, speeding up and braking, m/s^2
        """
    @max_acceleration.setter
    def max_acceleration(self, arg0: float) -> None:
        ...
    @property
    def max_cycle_s(self) -> float:
        """
        A cycle longer than this (s) is a stall: the profile restarts from the measured velocity and steps no further than over one cycle of this length
        """
    @max_cycle_s.setter
    def max_cycle_s(self, arg0: float) -> None:
        ...
    @property
    def max_speed(self) -> float:
        """
        Translation speed limit along the line to the goal, m/s
        """
    @max_speed.setter
    def max_speed(self, arg0: float) -> None:
        ...
    @property
    def max_yaw_acceleration(self) -> float:
        """
        Yaw acceleration limit, speeding up and braking, rad/s^2
        """
    @max_yaw_acceleration.setter
    def max_yaw_acceleration(self, arg0: float) -> None:
        ...
    @property
    def max_yaw_rate(self) -> float:
        """
        Yaw rate limit, rad/s
        """
    @max_yaw_rate.setter
    def max_yaw_rate(self, arg0: float) -> None:
        ...
    @property
    def min_speed(self) -> float:
        """
        Smallest translation command the wheels execute, m/s: never less while outside the tolerance
        """
    @min_speed.setter
    def min_speed(self, arg0: float) -> None:
        ...
    @property
    def min_yaw_rate(self) -> float:
        """
        Smallest yaw rate command the wheels execute, rad/s: never less while outside the tolerance
        """
    @min_yaw_rate.setter
    def min_yaw_rate(self, arg0: float) -> None:
        ...
    @property
    def position_gain(self) -> float:
        """
        Final approach: speed <= position_gain x distance, 1/s; damped while gain x the robot's velocity lag (s) <= 1/4
        """
    @position_gain.setter
    def position_gain(self, arg0: float) -> None:
        ...
    @property
    def position_tolerance(self) -> float:
        """
        Distance within which the goal position counts as reached, m
        """
    @position_tolerance.setter
    def position_tolerance(self, arg0: float) -> None:
        ...
    @property
    def reengage_factor(self) -> float:
        """
        A settled axis moves again once its error exceeds reengage_factor x its tolerance (>= 1)
        """
    @reengage_factor.setter
    def reengage_factor(self, arg0: float) -> None:
        ...
    @property
    def rest_check_s(self) -> float:
        """
        A settled axis outside its tolerance for this long (s) moves again
        """
    @rest_check_s.setter
    def rest_check_s(self, arg0: float) -> None:
        ...
class PoseController:
    """
    Drives the robot to a goal pose. update() takes the pose estimate in the table frame (x, y in m, heading in rad CCW from the table's +x axis) and returns the body-frame ChassisVelocity for Drive.set_velocity (vx forward, vy left in m/s, wz CCW in rad/s), profiled within the config's speed and acceleration limits. Each axis settles to exactly zero within its tolerance and moves again only beyond reengage_factor x tolerance.
    """
    def __init__(self, config: PoseControllerConfig = ...) -> None:
        """
        Raises ValueError for an invalid config
        """
    def at_goal(self) -> bool:
        """
        True when position and heading have settled, the last pose is within both tolerances and the command is exactly zero
        """
    def clear_goal(self) -> None:
        """
        Forget the goal; update then commands zero
        """
    def get_config(self) -> PoseControllerConfig:
        """
        The current config (copy)
        """
    def get_goal(self) -> velkor.foundation.Pose:
        """
        The goal Pose (copy)
        """
    def get_table_velocity(self) -> velkor.foundation.ChassisVelocity:
        """
        The last command in the table frame: vx, vy along the table's x, y axes in m/s, wz in rad/s
        """
    def has_goal(self) -> bool:
        """
        True once a goal is set.
        """
    def reset(self) -> None:
        """
        Command to zero (or, with a measured velocity on the next update, to that) and both axes tracking again; the goal is kept
        """
    def restart(self) -> None:
        """
        The next update restarts the profile from its measured velocity; call it after the drive's watchdog braked the motors
        """
    def set_config(self, config: PoseControllerConfig) -> None:
        """
        Replace the limits (validated; ValueError if invalid). The current command is kept and brakes to a lower speed limit at the acceleration limit
        """
    @typing.overload
    def set_goal(self, goal: velkor.foundation.Pose) -> None:
        """
        Set the goal Pose (table frame, m and rad; z ignored). ValueError if x, y or heading is not finite. The straight segment to track starts at the pose of the next update
        """
    @typing.overload
    def set_goal(self, goal: velkor.foundation.Pose, start: velkor.foundation.Pose) -> None:
        """
        Set the goal Pose and the start of the straight segment to track (table frame). ValueError if any x, y or heading is not finite
        """
    def table_velocity(self) -> velkor.foundation.ChassisVelocity:
        """
        Deprecated alias of get_table_velocity()
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float, measured: velkor.foundation.ChassisVelocity) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle with the measured body-frame velocity (m/s, rad/s; Drive.estimate_state()): after a goal change, reset(), restart() or a cycle longer than max_cycle_s the profile continues from it, so the acceleration limits hold across a stall
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle: pose estimate (table frame, m and rad), dt in s since the previous update. Returns the body-frame ChassisVelocity (m/s, rad/s). dt <= 0 holds the previous command; a non-finite pose or dt, or no goal, gives zero and resets the profile. The command is planned to be held for dt: the longer dt, the lower the speed that still stops at the goal, so a dt so long that any speed would overshoot (1e300) gives zero, without a reset
        """
class WaypointFollower:
    """
    Drives a PoseController through goal poses (table frame, m and rad) one after the other. With blend_radius > 0 (m) an intermediate waypoint is passed as soon as the robot is within that distance of it, without braking to zero; with 0 the robot settles at each. The last waypoint always ends with a settled stop.
    """
    def __init__(self, config: PoseControllerConfig = ..., blend_radius: float = 0.0) -> None:
        """
        Raises ValueError for an invalid config or blend_radius
        """
    def controller(self) -> PoseController:
        """
        Deprecated alias of get_controller()
        """
    def current_index(self) -> int:
        """
        Deprecated alias of get_current_index()
        """
    def finished(self) -> bool:
        """
        True once the last waypoint has been reached
        """
    def get_blend_radius(self) -> float:
        """
        Blend radius, m
        """
    def get_controller(self) -> PoseController:
        """
        The PoseController underneath (a reference into self)
        """
    def get_current_index(self) -> int:
        """
        Index of the waypoint being driven to; the number of waypoints once finished
        """
    def get_just_reached(self) -> int | None:
        """
        Index of the waypoint passed or reached during the last update, or None
        """
    def get_waypoints(self) -> list[velkor.foundation.Pose]:
        """
        The course (list of Pose, copies)
        """
    def just_reached(self) -> int | None:
        """
        Deprecated alias of get_just_reached()
        """
    def set_blend_radius(self, blend_radius: float) -> None:
        """
        Distance in m within which an intermediate waypoint counts as passed (>= 0; 0 stops at each)
        """
    def set_waypoints(self, waypoints: list[velkor.foundation.Pose]) -> None:
        """
        Start a new course (list of Pose, table frame) at its first waypoint. ValueError if any x, y or heading is not finite. An empty course is finished at once
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float, measured: velkor.foundation.ChassisVelocity) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle with the measured body-frame velocity, as PoseController.update
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle: pose estimate (table frame, m and rad), dt in s. Returns the body-frame ChassisVelocity (m/s, rad/s)
        """
class TrajectoryWaypoint:
    """
    A pose a HolonomicTrajectory goes through (table frame, m and rad); stop=True brings the robot to rest there, otherwise it passes
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    pose: velkor.foundation.Pose
    stop: bool
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> TrajectoryWaypoint:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> TrajectoryWaypoint:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> TrajectoryWaypoint:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, pose: velkor.foundation.Pose, stop: bool = False) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
class TrajectoryConfig:
    """
    Limits a HolonomicTrajectory keeps at every point. Every field is a keyword argument; units: metres, seconds, radians.
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> TrajectoryConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> TrajectoryConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> TrajectoryConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, max_speed: float = 0.3, max_acceleration: float = 0.6, max_yaw_rate: float = 2.0, max_yaw_acceleration: float = 4.0, max_wheel_speed: float = 0.0, wheel_lever: float = 0.0, feedback_share: float = 0.05) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    def validate(self) -> None:
        """
        Raise ValueError naming the first invalid field
        """
    @property
    def feedback_share(self) -> float:
        """
        Share of both acceleration limits the timing leaves free for a follower's corrections, in [0, 1)
        """
    @feedback_share.setter
    def feedback_share(self, arg0: float) -> None:
        ...
    @property
    def max_acceleration(self) -> float:
        """
        Limit of the whole translation acceleration (along and across the path), m/s^2
        """
    @max_acceleration.setter
    def max_acceleration(self, arg0: float) -> None:
        ...
    @property
    def max_speed(self) -> float:
        """
        Translation speed limit, m/s
        """
    @max_speed.setter
    def max_speed(self, arg0: float) -> None:
        ...
    @property
    def max_wheel_speed(self) -> float:
        """
        Wheel rim speed limit, m/s (0: none); a rim runs at up to |vx| + |vy| + wheel_lever x |wz|
        """
    @max_wheel_speed.setter
    def max_wheel_speed(self, arg0: float) -> None:
        ...
    @property
    def max_yaw_acceleration(self) -> float:
        """
        Yaw acceleration limit, rad/s^2
        """
    @max_yaw_acceleration.setter
    def max_yaw_acceleration(self, arg0: float) -> None:
        ...
    @property
    def max_yaw_rate(self) -> float:
        """
        Yaw rate limit, rad/s
        """
    @max_yaw_rate.setter
    def max_yaw_rate(self, arg0: float) -> None:
        ...
    @property
    def wheel_lever(self) -> float:
        """
        (wheelbase + track width) / 2, m
        """
    @wheel_lever.setter
    def wheel_lever(self, arg0: float) -> None:
        ...
class TrajectoryState:
    """
    A point of a HolonomicTrajectory, table frame: t (s), x, y (m), heading (rad), velocity (m/s, rad/s) and acceleration (m/s^2, rad/s^2) as ChassisVelocity along the table's axes
    """
    def __init__(self, *, t: float, x: float, y: float, heading: float, velocity: velkor.foundation.ChassisVelocity, acceleration: velkor.foundation.ChassisVelocity) -> None:
        ...
    @property
    def acceleration(self) -> velkor.foundation.ChassisVelocity:
        ...
    @property
    def heading(self) -> float:
        ...
    @property
    def t(self) -> float:
        ...
    @property
    def velocity(self) -> velkor.foundation.ChassisVelocity:
        ...
    @property
    def x(self) -> float:
        ...
    @property
    def y(self) -> float:
        ...
class TrajectoryFollowerConfig:
    """
    Feedback gains of a TrajectoryFollower (1/s), the longest step of its clock (s) and the lag it allows (m)
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> TrajectoryFollowerConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> TrajectoryFollowerConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> TrajectoryFollowerConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, position_gain: float = 5.0, heading_gain: float = 5.0, max_cycle_s: float = 0.05, lag_allowance: float = 0.01) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    def validate(self) -> None:
        """
        Raise ValueError naming the first invalid field
        """
    @property
    def heading_gain(self) -> float:
        """
        rad/s of correction per rad of heading error, 1/s
        """
    @heading_gain.setter
    def heading_gain(self, arg0: float) -> None:
        ...
    @property
    def lag_allowance(self) -> float:
        """
        A robot further behind its reference than this slows the clock, which waits at twice this, m (0: never waits)
        """
    @lag_allowance.setter
    def lag_allowance(self, arg0: float) -> None:
        ...
    @property
    def max_cycle_s(self) -> float:
        """
        A dt above this (s) follows a stall: the follower restarts, its clock steps one regular period
        """
    @max_cycle_s.setter
    def max_cycle_s(self, arg0: float) -> None:
        ...
    @property
    def position_gain(self) -> float:
        """
        m/s of correction per m of position error, 1/s
        """
    @position_gain.setter
    def position_gain(self, arg0: float) -> None:
        ...
class HolonomicTrajectory:
    """
    A timed path through waypoints for a holonomic base: a smooth position path, a heading profile of its own, the fastest timing that keeps the config's limits, at rest at each stop
    """
    @staticmethod
    def from_states(states: list[TrajectoryState]) -> HolonomicTrajectory:
        """
        A trajectory timed elsewhere: TrajectoryStates at strictly increasing times (the first is time 0); sample() interpolates between them. ValueError for fewer than two, non-finite ones or times that do not increase
        """
    def __init__(self, waypoints: list[TrajectoryWaypoint], config: TrajectoryConfig = ...) -> None:
        """
        ValueError for fewer than two waypoints, a non-finite one, or an invalid config
        """
    def config(self) -> TrajectoryConfig:
        """
        The limits (copy)
        """
    def duration(self) -> float:
        """
        Seconds from start to end
        """
    def sample(self, t: float) -> TrajectoryState:
        """
        The TrajectoryState at t seconds (clamped to the trajectory; ValueError if t is not finite)
        """
    def waypoint_times(self) -> list[float]:
        """
        When each waypoint is reached, s (list)
        """
    def waypoints(self) -> list[TrajectoryWaypoint]:
        """
        The waypoints (list of TrajectoryWaypoint, copies)
        """
class TrajectoryFollower:
    """
    Follows a HolonomicTrajectory: the sampled velocity fed forward plus feedback on the pose error, body frame, with the sampled acceleration for Drive.set_reference
    """
    def __init__(self, config: TrajectoryFollowerConfig = ...) -> None:
        """
        Raises ValueError for an invalid config
        """
    def finished(self) -> bool:
        """
        True once the clock has reached the trajectory's end
        """
    def get_acceleration(self) -> velkor.foundation.ChassisVelocity:
        """
        Body-frame acceleration reference of the last update (m/s^2, m/s^2, rad/s^2)
        """
    def get_clock_rate(self) -> float:
        """
        Trajectory seconds per second, 0-1: below 1 while the clock waits for a lagging robot or speeds up after a restart
        """
    def get_reference(self) -> TrajectoryState:
        """
        The TrajectoryState of the last update
        """
    def get_time(self) -> float:
        """
        Seconds on the trajectory's clock
        """
    def get_trajectory(self) -> HolonomicTrajectory:
        """
        The trajectory followed, or None
        """
    def restart(self) -> None:
        """
        The next update restarts: from its measured velocity, at the point of the path nearest the robot (after a watchdog expiry braked the robot)
        """
    def start(self, trajectory: HolonomicTrajectory | None) -> None:
        """
        Follow from the trajectory's time 0 (None: stop following)
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float, measured: velkor.foundation.ChassisVelocity) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle with the robot's measured body-frame velocity (Drive.estimate_state()), which a restart starts from
        """
    @typing.overload
    def update(self, pose: velkor.foundation.Pose, dt: float) -> velkor.foundation.ChassisVelocity:
        """
        One control cycle: pose estimate (table frame, m and rad), dt in s. Returns the body-frame ChassisVelocity (m/s, rad/s), changing within the trajectory's acceleration limits; zero without a trajectory or for a non-finite pose or dt. A dt above max_cycle_s restarts the follower
        """
class CharacterizationSample:
    """
    One period of a characterisation test: t (s), the command held, the mean measured velocity over the period and its acceleration (set-point units)
    """
    def __init__(self, *, t: float, command: float, velocity: float, acceleration: float) -> None:
        ...
    @property
    def acceleration(self) -> float:
        ...
    @property
    def command(self) -> float:
        ...
    @property
    def t(self) -> float:
        ...
    @property
    def velocity(self) -> float:
        ...
class FeedforwardFit:
    """
    Least-squares fit of command = kS sign(v) + kV v + kA a: ff (Feedforward), r_squared, samples
    """
    @property
    def ff(self) -> velkor.foundation.Feedforward:
        ...
    @property
    def r_squared(self) -> float:
        ...
    @property
    def samples(self) -> int:
        ...
class CharacterizationConfig:
    """
    Schedule of a CharacterizationRoutine per axis: a quasistatic ramp (ramp_rate m/s per s for ramp_s), a rest, a dynamic step (step m/s for step_s), a rest (rest_s); rotation takes each value times yaw_scale (rad/m); samples slower than min_speed are left out
    """
    __hash__: typing.ClassVar[None]  # type: ignore[assignment]
    min_speed: float
    ramp_rate: float
    ramp_s: float
    rest_s: float
    step: float
    step_s: float
    yaw_scale: float
    @staticmethod
    def from_dict(plain: dict[str, typing.Any]) -> CharacterizationConfig:
        """
        A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come from dicts, members of an enumeration from their names or codes.
        """
    def __copy__(self) -> CharacterizationConfig:
        ...
    def __deepcopy__(self, memo: dict[typing.Any, typing.Any]) -> CharacterizationConfig:
        ...
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> tuple[typing.Any, ...]:
        ...
    def __init__(self, *, ramp_rate: float = 0.05, ramp_s: float = 4.0, step: float = 0.2, step_s: float = 1.5, rest_s: float = 0.6, yaw_scale: float = 5.0, min_speed: float = 0.005) -> None:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple[typing.Any, ...]) -> None:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.
        """
    def validate(self) -> None:
        """
        Raise ValueError naming the first invalid field
        """
class CharacterizationRoutine:
    """
    Quasistatic ramp and dynamic step per body axis (x, y, rotation), open loop through a Drive with the default (pass-through) velocity control config; kS, kV, kA per axis by least squares
    """
    def __init__(self, config: CharacterizationConfig = ...) -> None:
        ...
    def apply_to(self, config: ChassisVelocityControlConfig) -> ChassisVelocityControlConfig:
        """
        A copy of the ChassisVelocityControlConfig with each axis's feed-forward replaced by its fit
        """
    def duration(self) -> float:
        """
        Seconds, all three axes
        """
    def finished(self) -> bool:
        ...
    def fit(self, axis: int) -> FeedforwardFit:
        """
        The FeedforwardFit of axis 0, 1 or 2
        """
    def samples(self, axis: int) -> list[CharacterizationSample]:
        """
        The recorded samples of axis 0 (vx), 1 (vy) or 2 (wz)
        """
    def update(self, measured: velkor.foundation.ChassisVelocity, dt: float) -> velkor.foundation.ChassisVelocity:
        """
        One cycle: the measured body velocity (m/s, m/s, rad/s), dt in s. Returns the set-point for the next period (zero once finished)
        """
class ShutdownGuardHandler:
    """
    What signal.getsignal() returns for SIGINT, SIGTERM and SIGHUP while the shutdown guard handles them: switch every motor off once, then end the process by the signal's default action. Putting it back with signal.signal() (as the save-and-restore idiom does) hands the signal back to the guard; so does putting back signal.SIG_DFL. The one instance is drive.SHUTDOWN_GUARD.
    """
    def __call__(self, signum: int, frame: typing.Any) -> None:
        """
        Switch every motor off (once per process), then end the process by signum's default action. Returns only where signum is blocked in this thread.
        """
    def __repr__(self) -> str:
        ...
def fit_feedforward(samples: list[CharacterizationSample]) -> FeedforwardFit:
    """
    Fit kS, kV, kA to a list of CharacterizationSample; ValueError for fewer than 3 or samples that do not determine all three
    """
def set_logging(enabled: bool, level: int | str = 2, *, to_python: bool = False, everywhere: bool = False) -> None:
    """
    Turn this module's log output on or off, set its level and choose where the lines go.
    
    Each module has its own switch; nothing is printed until it is turned on.
    Every call sets all three settings; with everywhere=True it sets them for
    every module of the library.
    
    enabled: True shows this module's lines, False hides them.
    level: the lowest level shown, a number or a name. 0 to 6 are the library's
      own scale, each standing for one of Python's levels:
          0 trace    TRACE (9, just below logging.DEBUG)
          1 debug    logging.DEBUG (10)
          2 info     logging.INFO (20), the default
          3 warn     logging.WARNING (30)
          4 error    logging.ERROR (40)
          5 critical logging.CRITICAL (50)
          6 off      nothing
      so 5 is critical here, not a Python level below DEBUG. From 7 on a number
      is one of Python's levels and lets through what a Python logger at that
      level would: 7 to 9 trace, logging.DEBUG debug, 11 to 20 info (15 shows
      info and above), 21 to 30 warn, 31 to 40 error, 41 to 50 critical, above
      50 nothing; 0 is also logging.NOTSET: everything. Names, in any case:
      "TRACE", "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL",
      "OFF", "NOTSET" (everything). Anything else raises ValueError (TypeError
      for a value that is neither int nor str).
    to_python: False (default) prints the lines on standard output, through the
      library's console logger (which shows info and above). True hands them to
      Python's logging instead, as records of the logger "vorn.drive" (and
      "vorn.platform" for the mock platform's lines)
      at the Python levels above (TRACE is 9); your handlers, levels and
      filters decide what is shown, for example
          logging.basicConfig(level=logging.INFO)
          drive.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
      A daemon thread, "vorn-log", delivers the records in the order they were
      logged, also those of the library's own threads, while the main thread
      waits or runs Python code. Records carry the time, thread and source line
      of the line (pathname relative to the library's source tree, threadName
      "native" for the library's threads). When more than 1024 wait, further
      lines are dropped and a warning of the logger "vorn" counts them. At
      interpreter exit the waiting records are delivered; lines logged after
      that (the motors switched off at the very end) are printed on standard
      output, as without to_python. Before a signal ends the program, the
      delivery thread gets a moment to hand on what waits.
    everywhere: False (default) sets this module's switch only. True sets the
      same three settings on every module of the library that is loaded
      (holonomic, drive, localization and the velkor modules, the mock platform
      included) and on each one imported later, until the next call with
      everywhere=True; a later call without it changes only its own module.
    
    Which switch shows which lines: a line belongs to the module whose code runs it.
      holonomic: the wheel adapters of a MecanumKinematics, also when Drive.update
        drives the model ("MotorAdapter::..." warnings; logger "vorn.holonomic").
      drive: its velocity and pose controllers (in Drive.update too) and
        drive.MotorAdapter objects ("vorn.drive"); and the mock platform
        ("vorn.platform"): the mock motors ("Mock Motor ..."), the Drive
        watchdog ("Drive watchdog: ...", from a native thread, also while the
        program's loop is stuck) and the shutdown guard's final "Mock Motor
        disableAll executed".
      velkor.hal: the mock platform, the same switch as drive's.
      localization: the localization worker ("Localization: ...") and the thread
        manager ("ThreadManager: ..."; "vorn.localization").
    """
def switch_off_on_interrupt() -> bool:
    """
    For notebooks and IPython, where the shell, not the shutdown guard, handles SIGINT (the interrupt button, Ctrl-C): from now on an interrupted cell switches every motor off, then raises KeyboardInterrupt as usual, and the kernel lives on. The kernel installs its own handler for each cell, so each cell's handler is wrapped as the cell starts. Returns True under IPython or Jupyter; elsewhere it changes nothing and returns False (there the guard already switches the motors off on an interrupt). Call it once, from the main thread; calling it again changes nothing.
    """
SHUTDOWN_GUARD: ShutdownGuardHandler
__version__: str
