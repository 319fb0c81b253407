"""Runs of the localization in the common robotics viewers.

Two ways in, both on the ``foxglove-sdk`` package (``pip install vorn-motion[view]``):

- ``python -m localization_view export RUN.jsonl RUN.mcap`` turns a recording
  (``Localization(..., record=path)``) into an MCAP file (``localization_view.export``);
- ``localization_view.live.LiveView`` serves a running program's state over
  the viewers' WebSocket protocol (``examples/robot_program.py --live PORT``).

Both use the viewers' well-known message schemas in one frame, ``table`` (the
table frame: x, y in m from the table's corner, headings counter-clockwise
from its +x axis), on the topics below. Channels without a well-known schema
carry JSON objects that a strict JSON reader accepts: a value that is not
finite (an unmeasured axis's infinite sigma, a NaN) is written as ``null``.
"""

from __future__ import annotations

import json
import math
from collections.abc import Iterable, Mapping
from typing import Any

import foxglove
from foxglove import messages as fm

TABLE_FRAME = "table"

# Topics (the schema in brackets).
ESTIMATE_TOPIC = "/localization/estimate"  # [foxglove.PoseInFrame] the filter's estimate
ODOMETRY_TOPIC = "/localization/odometry"  # [foxglove.PoseInFrame] the odometry reading (dead reckoning)
PARTICLES_TOPIC = "/localization/particles"  # [foxglove.PointCloud] x, y, z=0, heading, weight per particle
POSE_FIX_TOPIC = "/localization/pose_fix"  # [foxglove.PoseInFrame] an observation's absolute pose fix
OBSERVATIONS_TOPIC = "/localization/observations"  # [JSON] each observation as recorded
STATUS_TOPIC = "/localization/status"  # [JSON] status fields
LOG_TOPIC = "/log"  # [foxglove.Log] what the run or the export has to say
TABLE_TOPIC = "/table"  # [foxglove.SceneUpdate] the table's outline, lines and walls
TRUE_POSE_TOPIC = "/sim/true_pose"  # [foxglove.PoseInFrame] the simulation's true pose (live view)
WAYPOINTS_TOPIC = "/course/waypoints"  # [foxglove.PosesInFrame] the course's goals (live view)
WHEEL_COMMANDS_TOPIC = "/drive/wheel_commands"  # [JSON] wheel velocity commands, rad/s (live view)

# Segment kinds of a table map (velkor.map.SegmentKind): a line, a wall; other codes are decorations.
_LINE_KIND, _WALL_KIND = 0, 1
_COLORS = {
    "outline": fm.Color(r=0.1, g=0.1, b=0.1, a=1.0),
    _LINE_KIND: fm.Color(r=0.75, g=0.75, b=0.75, a=1.0),
    _WALL_KIND: fm.Color(r=0.55, g=0.27, b=0.07, a=1.0),
    "other": fm.Color(r=0.4, g=0.6, b=0.9, a=0.6),
}
_OUTLINE_THICKNESS_M = 0.01


def timestamp(time_ns: int) -> fm.Timestamp:
    return fm.Timestamp(sec=time_ns // 1_000_000_000, nsec=time_ns % 1_000_000_000)


def seconds_to_ns(seconds: float) -> int:
    return round(seconds * 1e9)


def pose_message(x_m: float, y_m: float, z_m: float, heading_rad: float) -> fm.Pose:
    """A table pose (heading about +z) as the viewers' pose (position, quaternion)."""
    half = 0.5 * heading_rad
    return fm.Pose(
        position=fm.Vector3(x=x_m, y=y_m, z=z_m),
        orientation=fm.Quaternion(x=0.0, y=0.0, z=math.sin(half), w=math.cos(half)),
    )


def pose_in_frame(time_ns: int, pose: Any) -> fm.PoseInFrame:
    """``pose``: a velkor Pose or a recorded ``[x, y, z, heading]``."""
    x, y, z, heading = pose if isinstance(pose, list | tuple) else (pose.x, pose.y, pose.z, pose.heading)
    return fm.PoseInFrame(timestamp=timestamp(time_ns), frame_id=TABLE_FRAME, pose=pose_message(x, y, z, heading))


_PARTICLE_FIELDS = ("x", "y", "z", "heading", "weight")  # float32 each, in this order
_FLOAT32_BYTES = 4


def particle_cloud(time_ns: int, particles: Any) -> fm.PointCloud:
    """``particles``: an (N, 4) array of x m, y m, heading rad, weight (``Localization.particles_array()``)."""
    import numpy as np

    cloud = np.asarray(particles, dtype=np.float64).reshape(-1, 4)
    packed = np.zeros((len(cloud), len(_PARTICLE_FIELDS)), dtype="<f4")
    packed[:, 0:2] = cloud[:, 0:2]
    packed[:, 3:5] = cloud[:, 2:4]  # z stays 0: the table's surface
    fields = [
        fm.PackedElementField(name=name, offset=i * _FLOAT32_BYTES, type=fm.PackedElementFieldNumericType.Float32)
        for i, name in enumerate(_PARTICLE_FIELDS)
    ]
    return fm.PointCloud(
        timestamp=timestamp(time_ns),
        frame_id=TABLE_FRAME,
        pose=pose_message(0.0, 0.0, 0.0, 0.0),
        point_stride=len(_PARTICLE_FIELDS) * _FLOAT32_BYTES,
        fields=fields,
        data=packed.tobytes(),
    )


def table_scene(
    time_ns: int, width_cm: float, height_cm: float, segments: Iterable[Mapping[str, float]]
) -> fm.SceneUpdate:
    """The table's outline and its map segments (``kind``, ``x1``, ``y1``, ``x2``, ``y2``, ``width`` in cm)."""

    def point(x_cm: float, y_cm: float) -> fm.Point3:
        return fm.Point3(x=x_cm / 100, y=y_cm / 100, z=0.0)

    corners = [(0.0, 0.0), (width_cm, 0.0), (width_cm, height_cm), (0.0, height_cm), (0.0, 0.0)]
    lines = [
        fm.LinePrimitive(
            type=fm.LinePrimitiveLineType.LineStrip,
            pose=pose_message(0.0, 0.0, 0.0, 0.0),
            thickness=_OUTLINE_THICKNESS_M,
            points=[point(x, y) for x, y in corners],
            color=_COLORS["outline"],
        )
    ]
    for s in segments:
        lines.append(
            fm.LinePrimitive(
                type=fm.LinePrimitiveLineType.LineStrip,
                pose=pose_message(0.0, 0.0, 0.0, 0.0),
                thickness=s["width"] / 100,
                points=[point(s["x1"], s["y1"]), point(s["x2"], s["y2"])],
                color=_COLORS.get(int(s["kind"]), _COLORS["other"]),
            )
        )
    entity = fm.SceneEntity(timestamp=timestamp(time_ns), frame_id=TABLE_FRAME, id="table", lines=lines)
    return fm.SceneUpdate(entities=[entity])


def log_message(time_ns: int, text: str, level: fm.LogLevel = fm.LogLevel.Info) -> fm.Log:
    return fm.Log(timestamp=timestamp(time_ns), level=level, message=text, name="localization_view")


def json_channel(topic: str, schema_name: str, schema: dict[str, Any], context: foxglove.Context) -> foxglove.Channel:
    """A channel of JSON objects described by a JSON schema, under a name a viewer shows."""
    data = json.dumps(schema).encode()
    return foxglove.Channel(
        topic,
        schema=foxglove.Schema(name=schema_name, encoding="jsonschema", data=data),
        message_encoding="json",
        context=context,
    )


def json_value(value: Any) -> Any:
    """``value`` as JSON that strict readers take: non-finite floats become None (null); records
    (a status, a pose) become objects of their fields, enumerations their names."""
    if value is None or isinstance(value, bool | int | str):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, Mapping):
        return {str(k): json_value(v) for k, v in value.items()}
    if isinstance(value, list | tuple):
        return [json_value(v) for v in value]
    if hasattr(value, "__members__") or hasattr(type(value), "__members__"):
        return str(getattr(value, "name", value))
    if hasattr(value, "tolist"):  # a numpy array or scalar
        return json_value(value.tolist())
    fields = record_fields(value)
    if fields:
        return json_value(fields)
    raise TypeError(f"cannot write {type(value).__name__} as JSON")


def record_fields(record: Any) -> dict[str, Any]:
    """The fields of a bound value record (its properties), e.g. every field of a ``LocalizationStatus``."""
    cls = type(record)
    return {
        name: getattr(record, name)
        for name in dir(cls)
        if not name.startswith("_") and isinstance(getattr(cls, name, None), property)
    }
