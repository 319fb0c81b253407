"""A live view of a running robot program, served over the viewers' WebSocket protocol.

    view = LiveView(port=8765)               # ws://127.0.0.1:8765, localhost only by default
    view.set_scene(table_map, waypoints)
    while driving:                           # once per control cycle
        view.publish(time.time_ns(), truth=..., estimate=loc.get_pose(), dead_reckoning=...,
                     wheel_velocities_rad_s=(fl, fr, bl, br), localization=loc)
    view.close()

Poses and wheel commands go out on every ``publish`` call; the particle cloud
and the status at most every ``PARTICLES_PERIOD_S`` and ``STATUS_PERIOD_S``
of the times given, the table and the waypoints every ``SCENE_PERIOD_S`` (so
that a viewer that connects late gets them). A channel that no client
subscribes to costs nothing: its message is not even built.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import foxglove
from foxglove.channels import (
    LogChannel,
    PointCloudChannel,
    PoseInFrameChannel,
    PosesInFrameChannel,
    SceneUpdateChannel,
)

import localization_view as view

DEFAULT_HOST = "127.0.0.1"  # localhost: a viewer on another machine needs the host given explicitly
DEFAULT_PORT = 8765  # the viewers' usual port for this protocol
PARTICLES_PERIOD_S = 0.1
STATUS_PERIOD_S = 0.1
SCENE_PERIOD_S = 1.0

WHEELS = ("front_left", "front_right", "back_left", "back_right")  # the library's wheel order
WHEEL_COMMANDS_SCHEMA = {
    "type": "object",
    "description": "The wheel velocity commands of the last control cycle, rad/s, positive rolling the robot forward.",
    "properties": {f"{w}_rad_s": {"type": "number"} for w in WHEELS},
}
STATUS_SCHEMA = {
    "type": "object",
    "description": "Localization.status(): every field of the record (null: not finite, or none).",
}


def parse_address(text: str) -> tuple[str, int]:
    """``[HOST:]PORT`` as (host, port); the host defaults to localhost. Port 0 takes a free port."""
    host, _, port = text.rpartition(":")
    host = host.removeprefix("[").removesuffix("]")  # an IPv6 address in brackets: [::1]:8765
    try:
        number = int(port)
    except ValueError:
        raise ValueError(f"expected [HOST:]PORT, got {text!r}") from None
    if not 0 <= number <= 65535:
        raise ValueError(f"port must be from 0 to 65535, got {number}")
    return host or DEFAULT_HOST, number


class LiveView:
    """A WebSocket server of the viewers' protocol with the channels of a robot program's state."""

    def __init__(self, host: str = DEFAULT_HOST, port: int = DEFAULT_PORT, name: str = "robot program") -> None:
        self.context = foxglove.Context()
        self.host = host
        self.server = foxglove.start_server(name=name, host=host, port=port, context=self.context)
        c = self.context
        self.true_pose = PoseInFrameChannel(view.TRUE_POSE_TOPIC, context=c)
        self.estimate = PoseInFrameChannel(view.ESTIMATE_TOPIC, context=c)
        self.dead_reckoning = PoseInFrameChannel(view.ODOMETRY_TOPIC, context=c)
        self.particles = PointCloudChannel(view.PARTICLES_TOPIC, context=c)
        self.waypoints = PosesInFrameChannel(view.WAYPOINTS_TOPIC, context=c)
        self.table = SceneUpdateChannel(view.TABLE_TOPIC, context=c)
        self.log = LogChannel(view.LOG_TOPIC, context=c)
        self.wheel_commands = view.json_channel(
            view.WHEEL_COMMANDS_TOPIC, "vorn.drive.WheelCommands", WHEEL_COMMANDS_SCHEMA, c
        )
        self.status = view.json_channel(view.STATUS_TOPIC, "vorn.localization.Status", STATUS_SCHEMA, c)
        self.messages = 0  # messages sent to at least one subscriber
        self._table_map: Any = None
        self._waypoints: list[Any] = []
        self._next_particles_ns = self._next_status_ns = self._next_scene_ns = 0

    @property
    def port(self) -> int:
        return self.server.port

    @property
    def url(self) -> str:
        return f"ws://{self.host}:{self.port}"

    def channels(self) -> list[Any]:
        """Every channel of the view."""
        return [
            self.true_pose,
            self.estimate,
            self.dead_reckoning,
            self.particles,
            self.waypoints,
            self.table,
            self.log,
            self.wheel_commands,
            self.status,
        ]

    def set_scene(self, table_map: Any, waypoints: Sequence[Any]) -> None:
        """The table (a velkor WorldMap) and the course's goal poses, sent every SCENE_PERIOD_S."""
        self._table_map, self._waypoints = table_map, list(waypoints)
        self._next_scene_ns = 0

    def say(self, time_ns: int, text: str) -> None:
        """A line on the log channel."""
        if self.log.has_sinks():
            self.log.log(view.log_message(time_ns, text), log_time=time_ns)
            self.messages += 1

    def publish(
        self,
        time_ns: int,
        *,
        truth: Any,
        estimate: Any,
        dead_reckoning: Any,
        wheel_velocities_rad_s: Sequence[float],
        localization: Any,
    ) -> None:
        """One cycle's state at ``time_ns`` (ns; the program's clock). Poses are velkor Poses, in the table frame."""
        for channel, pose in (
            (self.true_pose, truth),
            (self.estimate, estimate),
            (self.dead_reckoning, dead_reckoning),
        ):
            if channel.has_sinks():
                channel.log(view.pose_in_frame(time_ns, pose), log_time=time_ns)
                self.messages += 1
        if self.wheel_commands.has_sinks():
            commands = {f"{w}_rad_s": v for w, v in zip(WHEELS, wheel_velocities_rad_s, strict=True)}
            self.wheel_commands.log(view.json_value(commands), log_time=time_ns)
            self.messages += 1
        if time_ns >= self._next_particles_ns:
            self._next_particles_ns = time_ns + view.seconds_to_ns(PARTICLES_PERIOD_S)
            if self.particles.has_sinks():
                self.particles.log(view.particle_cloud(time_ns, localization.particles_array()), log_time=time_ns)
                self.messages += 1
        if time_ns >= self._next_status_ns:
            self._next_status_ns = time_ns + view.seconds_to_ns(STATUS_PERIOD_S)
            if self.status.has_sinks():
                self.status.log(view.json_value(view.record_fields(localization.status())), log_time=time_ns)
                self.messages += 1
        if time_ns >= self._next_scene_ns:
            self._next_scene_ns = time_ns + view.seconds_to_ns(SCENE_PERIOD_S)
            self._publish_scene(time_ns)

    def _publish_scene(self, time_ns: int) -> None:
        m = self._table_map
        if m is not None and self.table.has_sinks():
            segments = [{k: getattr(s, k) for k in ("kind", "x1", "y1", "x2", "y2", "width")} for s in m.segments]
            self.table.log(view.table_scene(time_ns, m.width, m.height, segments), log_time=time_ns)
            self.messages += 1
        if self._waypoints and self.waypoints.has_sinks():
            poses = [view.pose_message(p.x, p.y, p.z, p.heading) for p in self._waypoints]
            message = foxglove.messages.PosesInFrame(
                timestamp=view.timestamp(time_ns), frame_id=view.TABLE_FRAME, poses=poses
            )
            self.waypoints.log(message, log_time=time_ns)
            self.messages += 1

    def close(self) -> None:
        """Stops the server (its clients are disconnected)."""
        self.server.stop()

    def __enter__(self) -> LiveView:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
