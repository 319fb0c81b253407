"""localization_view: a recording exported to MCAP and read back; the robot program's live view
received by a WebSocket client on localhost."""

from __future__ import annotations

import json
import math
import pathlib
import struct
import subprocess
import sys
import threading
import time
from typing import Any

import pytest

pytest.importorskip("foxglove", reason="the view extra (foxglove-sdk) is not installed")
mcap_reader = pytest.importorskip("mcap.reader")
descriptor_pb2 = pytest.importorskip("google.protobuf.descriptor_pb2")
websockets_client = pytest.importorskip("websockets.sync.client")

from google.protobuf import descriptor_pool, message_factory  # noqa: E402
from velkor import foundation, odometry  # noqa: E402
from velkor import map as vmap  # noqa: E402

import localization  # noqa: E402
import localization_view as view  # noqa: E402
from localization_view import export as view_export  # noqa: E402
from localization_view.live import LiveView, parse_address  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
TICK_PERIOD_MS = 20
PARTICLE_COUNT = 64
WAIT_S = 20.0  # every wait on the server or the client ends by then


@pytest.fixture(scope="module")
def robot_program() -> Any:
    sys.path.insert(0, str(EXAMPLES))
    try:
        import robot_program
    finally:
        sys.path.remove(str(EXAMPLES))
    return robot_program


def strict_json(data: bytes | str) -> Any:
    """JSON as a strict reader takes it: no NaN or Infinity."""

    def refuse(literal: str) -> Any:
        raise ValueError(f"not strict JSON: {literal}")

    return json.loads(data, parse_constant=refuse)


class ProtobufDecoder:
    """Decodes the viewers' protobuf messages from the schema (a FileDescriptorSet) that comes with them."""

    def __init__(self) -> None:
        self.pool = descriptor_pool.DescriptorPool()
        self.classes: dict[str, Any] = {}

    def decode(self, schema_name: str, schema: bytes, data: bytes) -> Any:
        if schema_name not in self.classes:
            files = descriptor_pb2.FileDescriptorSet.FromString(schema)
            for f in files.file:
                try:
                    self.pool.FindFileByName(f.name)
                except KeyError:
                    self.pool.Add(f)
            descriptor = self.pool.FindMessageTypeByName(schema_name)
            self.classes[schema_name] = message_factory.GetMessageClass(descriptor)
        return self.classes[schema_name].FromString(data)


def heading_of(pose: Any) -> float:
    q = pose.orientation
    return 2 * math.atan2(q.z, q.w)


# --- the export -------------------------------------------------------------------------------


def make_recording(path: pathlib.Path) -> None:
    """A real recording: ticks, a pose fix, a line reading (infinite sigmas), an end record."""
    table = vmap.WorldMap(
        width=240.0,
        height=120.0,
        segments=[vmap.MapSegment(kind=vmap.SegmentKind.LINE, x1=60.0, y1=10.0, x2=60.0, y2=110.0, width=2.0)],
    )
    odo = odometry.MockOdometry(foundation.Pose(x=0.5, y=0.3, z=0.0, heading=0.0))
    config = localization.LocalizationConfig(tick_period_ms=TICK_PERIOD_MS, particle_count=PARTICLE_COUNT, rng_seed=3)
    loc = localization.Localization(odo, config, table, worker=False, record=path)
    for i in range(1, 13):
        odo.set_pose(foundation.Pose(x=0.5 + 0.01 * i, y=0.3, z=0.0, heading=0.02 * i))
        loc.tick()
        if i == 4:
            loc.observe(localization.Observation(foundation.Pose(x=0.55, y=0.31, z=0.0, heading=0.1), [0.005] * 3))
        if i == 8:
            line = localization.SurfaceMeasurement(
                localization.SurfaceKind.LINE, vmap.SensorOffset(forward_cm=2.0, strafe_cm=0.0), True, 0.5
            )
            loc.observe(localization.Observation(loc.get_pose(), [math.inf] * 3, surface_measurements=[line]))
    loc.stop_recording()


@pytest.fixture(scope="module")
def recording(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    path = tmp_path_factory.mktemp("view") / "run.jsonl"
    make_recording(path)
    return path


def as_version_2(source: pathlib.Path, target: pathlib.Path, start_s: float) -> list[float]:
    """The same run as a version-2 file: each step with its time_s (uneven gaps, as a worker's
    monotonic clock gives them). Returns the steps' times."""
    lines = source.read_text().splitlines()
    header = json.loads(lines[0])
    header["version"] = 2
    out, times = [json.dumps(header)], []
    for i, line in enumerate(lines[1:]):
        record = json.loads(line)
        if record["type"] != "end":
            times.append(start_s + 0.0173 * i)
            record["time_s"] = times[-1]
        out.append(json.dumps(record))
    target.write_text("\n".join(out) + "\n")
    return times


def as_version_1(source: pathlib.Path, target: pathlib.Path) -> None:
    """The same run as a version-1 file, as earlier builds wrote it: no step times."""
    lines = source.read_text().splitlines()
    header = json.loads(lines[0])
    header["version"] = 1
    out = [json.dumps(header)]
    for line in lines[1:]:
        record = json.loads(line)
        record.pop("time_s", None)
        out.append(json.dumps(record))
    target.write_text("\n".join(out) + "\n")


def read_mcap(path: pathlib.Path) -> dict[str, list[tuple[int, str, Any]]]:
    """topic -> [(log time ns, schema name, decoded message)]"""
    decoder = ProtobufDecoder()
    topics: dict[str, list[tuple[int, str, Any]]] = {}
    with path.open("rb") as f:
        for schema, channel, message in mcap_reader.make_reader(f).iter_messages():
            if channel.message_encoding == "json":
                decoded = strict_json(message.data)
            else:
                decoded = decoder.decode(schema.name, schema.data, message.data)
            topics.setdefault(channel.topic, []).append((message.log_time, schema.name, decoded))
    return topics


def recorded_steps(path: pathlib.Path) -> list[dict[str, Any]]:
    return [r for r in map(json.loads, path.read_text().splitlines()[1:]) if r["type"] in ("tick", "observe")]


@pytest.mark.parametrize("version", [1, 2])
def test_export_reads_back_with_times_poses_particles_and_observations(
    recording: pathlib.Path, tmp_path: pathlib.Path, version: int
) -> None:
    steps = recorded_steps(recording)
    if version == 1:
        source = tmp_path / "run-v1.jsonl"
        as_version_1(recording, source)
        # A tick at its count of periods, an observation at the time of the tick before it.
        times_s = [s["tick"] * TICK_PERIOD_MS / 1000 for s in steps]
    else:
        source = tmp_path / "run-v2.jsonl"
        times_s = as_version_2(recording, source, start_s=5123.25)
    target = tmp_path / "run.mcap"
    # As a user runs it, from the command line.
    done = subprocess.run(
        [sys.executable, "-m", "localization_view", "export", str(source), str(target)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert f"{len(steps) - 2} ticks, 2 observations, {len(steps)} particle clouds" in done.stdout

    topics = read_mcap(target)
    times_ns = [view.seconds_to_ns(t) for t in times_s]
    for topic, schema in [
        (view.ESTIMATE_TOPIC, "foxglove.PoseInFrame"),
        (view.ODOMETRY_TOPIC, "foxglove.PoseInFrame"),
        (view.PARTICLES_TOPIC, "foxglove.PointCloud"),
    ]:
        assert [(t, s) for t, s, _ in topics[topic]] == [(t, schema) for t in times_ns], topic
    for (_, _, message), step in zip(topics[view.ESTIMATE_TOPIC], steps, strict=True):
        x, y, _, heading = step["estimate"]
        assert message.frame_id == view.TABLE_FRAME
        assert (message.pose.position.x, message.pose.position.y) == pytest.approx((x, y), abs=1e-9)
        assert heading_of(message.pose) == pytest.approx(heading, abs=1e-9)
        assert message.timestamp.seconds * 10**9 + message.timestamp.nanos == times_ns[steps.index(step)]

    # The cloud after the last step, as the filter itself gives it after the same steps.
    _, _, cloud = topics[view.PARTICLES_TOPIC][-1]
    names = [f.name for f in cloud.fields]
    assert names == ["x", "y", "z", "heading", "weight"]
    points = list(struct.iter_unpack("<5f", cloud.data))
    assert len(points) == PARTICLE_COUNT
    assert sum(p[4] for p in points) == pytest.approx(1.0, rel=1e-4)
    mean_x = sum(p[0] * p[4] for p in points)
    assert mean_x == pytest.approx(steps[-1]["estimate"][0], abs=0.02)

    observations = [o for _, _, o in topics[view.OBSERVATIONS_TOPIC]]
    assert [o["observation"]["sigma"] for o in observations] == [[0.005] * 3, [None] * 3]
    assert observations[1]["observation"]["surface_measurements"][0]["sensor"] == [2.0, 0.0]
    assert len(topics[view.POSE_FIX_TOPIC]) == 1  # the line reading fixes no position
    status = topics[view.STATUS_TOPIC][-1][2]
    assert status == {"ticks": len(steps) - 2, "observations": 2, "time_s": pytest.approx(times_s[-1], abs=1e-9)}
    assert topics[view.TABLE_TOPIC][0][2].entities[0].frame_id == view.TABLE_FRAME
    assert "end of the recording: 12 ticks, 2 observations" in topics[view.LOG_TOPIC][-1][2].message


def test_export_reruns_robust_options_seeds_and_forced_fixes(tmp_path: pathlib.Path) -> None:
    """A recording of a robust filter that was seeded and forced: the re-run must take the
    recorded options, seeds and force flags, or its estimates part from the recorded ones."""
    table = vmap.WorldMap(
        width=240.0,
        height=120.0,
        segments=[vmap.MapSegment(kind=vmap.SegmentKind.LINE, x1=60.0, y1=10.0, x2=60.0, y2=110.0, width=2.0)],
    )
    robustness = localization.Robustness(
        motion_frame=localization.MotionFrame.ROBOT,
        false_reading_probability=0.05,
        fix_gate_sigma=4.0,
        recovery=True,
        keep_on_table=True,
    )
    odo = odometry.MockOdometry(foundation.Pose(x=0.5, y=0.3, z=0.0, heading=0.0))
    config = localization.LocalizationConfig(tick_period_ms=TICK_PERIOD_MS, particle_count=PARTICLE_COUNT, rng_seed=5)
    source = tmp_path / "robust.jsonl"
    loc = localization.Localization(odo, config, table, worker=False, record=source, robustness=robustness)
    far_fix = localization.Observation(foundation.Pose(x=0.9, y=0.6, z=0.0, heading=0.3), [0.005] * 3)
    for i in range(1, 16):
        odo.set_pose(foundation.Pose(x=0.5 + 0.01 * i, y=0.3, z=0.0, heading=0.05 * i))
        loc.tick()
        if i == 3:
            loc.seed(foundation.Pose(x=0.6, y=0.35, z=0.0, heading=0.2), [0.02, 0.02, 0.1])
        if i == 6:
            loc.observe(far_fix)  # refused by the gate
            loc.observe(far_fix, force=True)
        if i == 10:
            loc.seed_uniform((0.5, 0.2, 1.0, 0.8))
    loc.stop_recording()
    assert loc.status().fixes_gated == 1

    summary = view_export.export(source, tmp_path / "robust.mcap")
    assert summary.first_mismatch_line is None
    assert (summary.seeds, summary.observations, summary.particle_steps) == (2, 2, summary.steps)
    messages = [m.message for _, _, m in read_mcap(tmp_path / "robust.mcap")[view.LOG_TOPIC]]
    assert any(m.startswith("seeded around (0.6 m, 0.35 m, 0.2 rad)") for m in messages)
    assert "seeded uniformly over x 0.5 to 1 m, y 0.2 to 0.8 m" in messages


def test_export_of_a_cut_recording_and_a_file_from_another_filter(
    recording: pathlib.Path, tmp_path: pathlib.Path
) -> None:
    lines = recording.read_text().splitlines(keepends=True)
    cut = tmp_path / "cut.jsonl"
    cut.write_text("".join(lines[:6]) + lines[6][:20])  # killed in the middle of a line
    summary = view_export.export(cut, tmp_path / "cut.mcap")
    assert (summary.steps, summary.complete, summary.first_mismatch_line) == (5, False, None)
    assert "cut off (its last line is torn)" in read_mcap(tmp_path / "cut.mcap")[view.LOG_TOPIC][-1][2].message

    # Another seed in the header: the re-run's estimates differ, so the particles stop there
    # while the recorded estimates are all written.
    header = json.loads(lines[0])
    header["config"]["rng_seed"] += 1
    other = tmp_path / "other.jsonl"
    other.write_text(json.dumps(header) + "\n" + "".join(lines[1:]))
    summary = view_export.export(other, tmp_path / "other.mcap")
    assert summary.first_mismatch_line is not None
    assert summary.particle_steps == summary.first_mismatch_line - 2 < summary.steps  # line 2 is the first step
    topics = read_mcap(tmp_path / "other.mcap")
    assert len(topics[view.ESTIMATE_TOPIC]) == summary.steps
    assert len(topics.get(view.PARTICLES_TOPIC, [])) == summary.particle_steps


HEADER = {"format": "libvorn-localization-record", "config": {"tick_period_ms": 10}, "map": None}


@pytest.mark.parametrize(
    "lines, error",
    [
        ([], "run.jsonl:1: empty file: missing the header line"),
        (["[1]"], "run.jsonl:1: expected a JSON object"),
        (['{"format":"csv","version":1}'], "run.jsonl:1: missing header: not a libvorn-localization-record file"),
        (
            [json.dumps(HEADER | {"version": 3})],
            "run.jsonl:1: unsupported version 3 (this export reads versions 1 and 2)",
        ),
        (
            [json.dumps(HEADER | {"version": 2}), '{"type":"tick","tick":1,"odometry":[0,0,0,0]}'],
            "run.jsonl:2: a version-2 step without time_s",
        ),
        ([json.dumps(HEADER | {"version": 1}), '{"type":"teleport"}'], "run.jsonl:2: unknown record type 'teleport'"),
        ([json.dumps(HEADER | {"version": 1}), "{"], "run.jsonl:2: invalid JSON: "),
        (
            [json.dumps(HEADER | {"version": 1}), '{"type":"end","ticks":0,"observations":0}', "{}"],
            "run.jsonl:3: a line after the end record",
        ),
    ],
)
def test_export_refuses_what_is_no_recording(tmp_path: pathlib.Path, lines: list[str], error: str) -> None:
    path = tmp_path / "run.jsonl"
    path.write_text("".join(line + "\n" for line in lines))
    with pytest.raises(ValueError) as raised:
        view_export.read_recording(path)
    assert str(raised.value).startswith(f"{tmp_path}/{error}")


# --- the live view ----------------------------------------------------------------------------

LIVE_CHANNELS = {
    view.TRUE_POSE_TOPIC: "foxglove.PoseInFrame",
    view.ESTIMATE_TOPIC: "foxglove.PoseInFrame",
    view.ODOMETRY_TOPIC: "foxglove.PoseInFrame",
    view.PARTICLES_TOPIC: "foxglove.PointCloud",
    view.WAYPOINTS_TOPIC: "foxglove.PosesInFrame",
    view.TABLE_TOPIC: "foxglove.SceneUpdate",
    view.WHEEL_COMMANDS_TOPIC: "vorn.drive.WheelCommands",
    view.STATUS_TOPIC: "vorn.localization.Status",
}
MESSAGE_DATA_OPCODE = 1  # server -> client binary frame: opcode u8, subscription id u32, time ns u64, payload


class ViewerClient(threading.Thread):
    """A viewer on localhost: connects, subscribes to every advertised channel, collects messages."""

    SUBPROTOCOL = "foxglove.sdk.v1"  # what the server accepts (the successor of foxglove.websocket.v1)

    def __init__(self, url: str) -> None:
        super().__init__(daemon=True)
        self.url = url
        self.channels: dict[int, dict[str, Any]] = {}  # subscription id -> advertised channel
        self.messages: dict[str, list[bytes]] = {}
        self.subscribed = threading.Event()
        self.stop = threading.Event()
        self.error: BaseException | None = None

    def run(self) -> None:
        try:
            with websockets_client.connect(self.url, subprotocols=[self.SUBPROTOCOL], open_timeout=WAIT_S) as ws:
                self.serve(ws)
        except BaseException as e:  # handed to the test, which raises it
            self.error = e

    def serve(self, ws: Any) -> None:
        deadline = time.monotonic() + WAIT_S
        while len(self.channels) < len(LIVE_CHANNELS):
            frame = ws.recv(timeout=max(0.0, deadline - time.monotonic()))
            if isinstance(frame, str) and (op := json.loads(frame))["op"] == "advertise":
                subscriptions = []
                for channel in op["channels"]:
                    subscription = len(self.channels) + 1
                    self.channels[subscription] = channel
                    subscriptions.append({"id": subscription, "channelId": channel["id"]})
                ws.send(json.dumps({"op": "subscribe", "subscriptions": subscriptions}))
        self.subscribed.set()
        while not self.stop.is_set() and time.monotonic() < deadline:
            try:
                frame = ws.recv(timeout=0.1)
            except TimeoutError:
                continue
            if isinstance(frame, bytes) and frame[0] == MESSAGE_DATA_OPCODE:
                subscription, _ = struct.unpack_from("<IQ", frame, 1)
                self.messages.setdefault(self.channels[subscription]["topic"], []).append(frame[13:])


def wait_until(condition: Any, what: str) -> None:
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {WAIT_S} s")
        time.sleep(0.01)


def test_live_view_of_the_robot_program_reaches_a_viewer_on_every_channel(robot_program: Any) -> None:
    with LiveView(port=0) as live:
        client = ViewerClient(live.url)
        client.start()
        wait_until(lambda: client.subscribed.is_set() or client.error is not None, "subscription")
        assert client.error is None, client.error
        assert {c["topic"]: c["schemaName"] for c in client.channels.values()} == LIVE_CHANNELS | {
            view.LOG_TOPIC: "foxglove.Log"
        }
        wait_until(
            lambda: all(c.has_sinks() for c in live.channels()),
            "subscriber on the server",
        )
        robot_program.run(noise=True, seed=7, output=None, sim_time=True, live=live)
        wait_until(lambda: set(LIVE_CHANNELS) <= set(client.messages) or client.error is not None, "message")
        client.stop.set()
        client.join(WAIT_S)
    assert client.error is None, client.error
    wheels = strict_json(client.messages[view.WHEEL_COMMANDS_TOPIC][0])
    assert set(wheels) == {f"{w}_rad_s" for w in ("front_left", "front_right", "back_left", "back_right")}
    status = strict_json(client.messages[view.STATUS_TOPIC][-1])
    assert status["initialized"] is True and status["ticks"] > 0
    assert live.messages >= sum(map(len, client.messages.values()))


@pytest.mark.parametrize(
    "text, expected",
    [("8765", ("127.0.0.1", 8765)), ("0.0.0.0:9000", ("0.0.0.0", 9000)), ("[::1]:0", ("::1", 0))],
)
def test_live_address(text: str, expected: tuple[str, int]) -> None:
    assert parse_address(text) == expected


@pytest.mark.parametrize(
    "text, error",
    [("host:", "expected [HOST:]PORT, got 'host:'"), ("70000", "port must be from 0 to 65535, got 70000")],
)
def test_live_address_refused(text: str, error: str) -> None:
    with pytest.raises(ValueError, match=error.replace("[", r"\[").replace("]", r"\]")):
        parse_address(text)


def test_wheel_commands_read_back_in_the_library_sense(robot_program: Any) -> None:
    from velkor import hal

    chassis, _, _ = robot_program.build_robot(noise=False, seed=1)
    try:
        kin_motors = chassis.get_motors()
        # Straight ahead: every wheel forward, the mirrored right-hand motors included.
        chassis.set_velocity(foundation.ChassisVelocity(vx=0.2, vy=0.0, wz=0.0))
        chassis.update(0.01)
        commands = robot_program.wheel_commands_rad_s(kin_motors)
        assert all(c > 0 for c in commands), commands
        assert hal.port_registers(kin_motors[1].get_port()).magnitude > 0
    finally:
        chassis.hard_stop()
    assert robot_program.wheel_commands_rad_s(kin_motors) == [0.0] * 4
