"""Exports a localization recording to an MCAP file for the robotics viewers.

    python -m localization_view export RUN.jsonl RUN.mcap

Reads recordings of versions 1 and 2 (``docs/localization-record.md``) with
Python's ``json`` module, which takes the recording's bare ``NaN`` and
``Infinity``. A step's time is its ``time_s`` (version 2), or, in version 1,
its tick count times the tick period: a tick record at ``tick`` periods, an
observation at the time of the tick before it. Message times in the MCAP file
are those seconds as nanoseconds (so a version-2 file recorded on a worker's
monotonic clock starts where that clock stood).

Written per step: the estimate and the odometry reading (PoseInFrame), an
observation as JSON and, when it fixes a position, as a PoseInFrame; the
table map once (SceneUpdate); a status line per step (ticks and
observations so far); log lines about the recording, each seed record and
how the recording ended.

A recording holds no particles. The export gets them by running the steps
through a fresh ``Localization`` with the recorded configuration, seed,
robustness options and map (as ``localization.replay`` does; seed records
and forced fixes included) and taking the cloud after each step;
each step's estimate must come out as recorded, bit for bit. If one does not
(a file from another build of the library), the particles stop there and a
warning says so; ``--no-particles`` leaves them out.
"""

from __future__ import annotations

import argparse
import json
import math
import struct
import sys
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import foxglove
from foxglove.channels import LogChannel, PointCloudChannel, PoseInFrameChannel, SceneUpdateChannel
from foxglove.messages import LogLevel

import localization_view as view

FORMAT = "libvorn-localization-record"
VERSIONS = (1, 2)  # version 2 adds each step's time_s; nothing else a reader must know
_NS_PER_MS = 1_000_000

OBSERVATION_SCHEMA = {
    "type": "object",
    "description": "An observation as recorded: pose [x m, y m, z m, heading rad], sigma [x m, y m, heading rad] "
    "(null: infinite, the axis is not measured), surface readings (kind 0 line, 1 wall; sensor [forward cm, "
    "strafe cm]), the odometry reading observe() took and the estimate after it.",
    "properties": {
        "tick": {"type": "integer"},
        "observation": {"type": "object"},
        "odometry": {"type": ["array", "null"]},
        "estimate": {"type": ["array", "null"]},
    },
}
EXPORT_STATUS_SCHEMA = {
    "type": "object",
    "description": "How far the recording has got: tick and observation records so far, and the step's time.",
    "properties": {
        "ticks": {"type": "integer"},
        "observations": {"type": "integer"},
        "time_s": {"type": "number"},
    },
}


@dataclass
class Recording:
    """A recording as read: the header, the steps with their times, the end record if any."""

    path: Path
    header: dict[str, Any]
    steps: list[tuple[int, int, dict[str, Any]]] = field(default_factory=list)  # (line, time ns, record)
    end: dict[str, Any] | None = None
    torn: bool = False  # the last line had no newline (a killed program) and was left out

    @property
    def version(self) -> int:
        return int(self.header["version"])


def read_recording(path: str | Path) -> Recording:
    """Reads a recording; ``ValueError("<path>:<line>: <what is wrong>")`` for what is not one."""
    path = Path(path)
    with path.open("rb") as f:
        lines = f.read().split(b"\n")
    torn = lines[-1] != b""  # text after the last newline: a line cut by a kill
    lines = lines[:-1]
    if not lines:
        raise ValueError(f"{path}:1: empty file: missing the header line")
    header = _parse(path, 1, lines[0])
    if header.get("format") != FORMAT:
        raise ValueError(f"{path}:1: missing header: not a {FORMAT} file")
    if header.get("version") not in VERSIONS:
        raise ValueError(
            f"{path}:1: unsupported version {header.get('version')!r} (this export reads versions 1 and 2)"
        )
    recording = Recording(path, header, torn=torn)
    tick_period_ns = int(header["config"]["tick_period_ms"]) * _NS_PER_MS
    for number, line in enumerate(lines[1:], start=2):
        record = _parse(path, number, line)
        kind = record.get("type")
        if recording.end is not None:
            raise ValueError(f"{path}:{number}: a line after the end record")
        if kind == "end":
            recording.end = record
        elif kind in ("tick", "observe") or (kind == "seed" and recording.version >= 2):
            if recording.version >= 2:
                if not isinstance(record.get("time_s"), int | float):
                    raise ValueError(f"{path}:{number}: a version-{recording.version} step without time_s")
                time_ns = view.seconds_to_ns(record["time_s"])
            else:
                time_ns = int(record["tick"]) * tick_period_ns
            recording.steps.append((number, time_ns, record))
        else:
            raise ValueError(f"{path}:{number}: unknown record type {kind!r}")
    return recording


def _parse(path: Path, number: int, line: bytes) -> dict[str, Any]:
    try:
        record = json.loads(line)
    except (json.JSONDecodeError, UnicodeDecodeError) as e:
        raise ValueError(f"{path}:{number}: invalid JSON: {e}") from e
    if not isinstance(record, dict):
        raise ValueError(f"{path}:{number}: expected a JSON object")
    return record


class _Rerun:
    """Runs a recording's steps through a fresh filter, for the particle cloud after each step."""

    def __init__(self, header: dict[str, Any]) -> None:
        from velkor import foundation, odometry
        from velkor import map as vmap

        import localization

        self._foundation, self._localization, self._vmap = foundation, localization, vmap

        class RecordedOdometry(odometry.IOdometry):
            """Gives the recorded reading; raises where the recorded read had none."""

            def __init__(self) -> None:
                super().__init__()
                self.reading: Any = None

            def get_pose(self) -> Any:
                if self.reading is None:
                    raise RuntimeError("no odometry reading recorded for this step")
                return self.reading

        known = set(view.record_fields(localization.LocalizationConfig()))
        config = localization.LocalizationConfig(**{k: v for k, v in header["config"].items() if k in known})
        table = None
        if header.get("map") is not None:
            m = header["map"]
            table = vmap.WorldMap(
                width=m["width"], height=m["height"], segments=[vmap.MapSegment(**s) for s in m["segments"]]
            )
        robustness = None
        if header.get("robustness") is not None and header.get("version", 1) >= 2:
            robustness = localization.Robustness.from_dict(header["robustness"])
        self._odometry = RecordedOdometry()
        self._loc = localization.Localization(self._odometry, config, table, worker=False, robustness=robustness)

    def _pose(self, values: list[float] | None) -> Any:
        return None if values is None else self._foundation.Pose(*values)

    def step(self, record: dict[str, Any]) -> bool:
        """Applies one step; True when the estimate after it is the recorded one (or none was recorded)."""
        loc = self._localization
        self._odometry.reading = self._pose(record.get("odometry"))
        if record["type"] == "tick":
            self._loc.tick()
        elif record["type"] == "seed":
            self._seed(record)
        else:
            o = record["observation"]
            readings = [
                loc.SurfaceMeasurement(
                    loc.SurfaceKind(s["kind"]), self._vmap.SensorOffset(*s["sensor"]), s["detected"], s["sigma_cm"]
                )
                for s in o.get("surface_measurements", [])
            ]
            obs = loc.Observation(self._pose(o["pose"]), o["sigma"], surface_measurements=readings)
            try:
                self._loc.observe(obs, force=bool(record.get("force", False)))
            except RuntimeError:
                # A step whose odometry read raised when recorded: the observation is applied
                # before the read, as it was then; only a read with nothing recorded may raise.
                if self._odometry.reading is not None:
                    raise
        recorded = record.get("estimate")
        return recorded is None or _float32_pose(recorded) == _float32_pose(self._loc.get_pose())

    def _seed(self, record: dict[str, Any]) -> None:
        try:
            if record.get("region") is not None:
                self._loc.seed_uniform(record["region"])
            else:
                self._loc.seed(self._pose(record["pose"]), record["sigma"])
        except RuntimeError:
            if self._odometry.reading is not None:  # as for an observation
                raise

    def particles(self) -> Any:
        return self._loc.particles_array()

    def close(self) -> None:
        self._loc.stop()


def _float32_pose(pose: Any) -> tuple[float, ...]:
    values = pose if isinstance(pose, list) else [pose.x, pose.y, pose.z, pose.heading]
    return struct.unpack("<4f", struct.pack("<4f", *values))


@dataclass
class ExportSummary:
    steps: int
    ticks: int
    observations: int
    seeds: int  # seed records (seed(), seed_uniform())
    particle_steps: int  # steps written with their particle cloud
    first_mismatch_line: int | None  # the re-run differed from the recorded estimate from this line on
    complete: bool  # the recording has its end record
    start_s: float
    end_s: float


def export(source: str | Path, target: str | Path, *, particles: bool = True) -> ExportSummary:
    """Writes the recording ``source`` to the MCAP file ``target`` (replaced if it exists)."""
    recording = read_recording(source)
    context = foxglove.Context()
    rerun = _Rerun(recording.header) if particles else None
    try:
        with foxglove.open_mcap(target, allow_overwrite=True, context=context) as writer:
            writer.write_metadata("recording", {"path": str(recording.path), "version": str(recording.version)})
            return _write(recording, _Channels(context), rerun)
    finally:
        if rerun is not None:
            rerun.close()


class _Channels:
    def __init__(self, context: foxglove.Context) -> None:
        self.estimate = PoseInFrameChannel(view.ESTIMATE_TOPIC, context=context)
        self.odometry = PoseInFrameChannel(view.ODOMETRY_TOPIC, context=context)
        self.particles = PointCloudChannel(view.PARTICLES_TOPIC, context=context)
        self.pose_fix = PoseInFrameChannel(view.POSE_FIX_TOPIC, context=context)
        self.observations = view.json_channel(
            view.OBSERVATIONS_TOPIC, "vorn.localization.RecordedObservation", OBSERVATION_SCHEMA, context
        )
        self.status = view.json_channel(
            view.STATUS_TOPIC, "vorn.localization.RecordProgress", EXPORT_STATUS_SCHEMA, context
        )
        self.log = LogChannel(view.LOG_TOPIC, context=context)
        self.table = SceneUpdateChannel(view.TABLE_TOPIC, context=context)


def _write(recording: Recording, ch: _Channels, rerun: _Rerun | None) -> ExportSummary:
    header = recording.header
    config = header["config"]
    start_ns = recording.steps[0][1] if recording.steps else 0
    ch.log.log(
        view.log_message(
            start_ns,
            f"{recording.path.name}: version {recording.version}, {config['particle_count']} particles, "
            f"seed {config['rng_seed']}, tick period {config['tick_period_ms']} ms",
        ),
        log_time=start_ns,
    )
    if header.get("map") is not None:
        m = header["map"]
        ch.table.log(view.table_scene(start_ns, m["width"], m["height"], m["segments"]), log_time=start_ns)
    ticks = observations = seeds = particle_steps = 0
    first_mismatch: int | None = None
    time_ns = start_ns
    for line, time_ns, record in recording.steps:
        if record["type"] == "tick":
            ticks += 1
        elif record["type"] == "seed":
            seeds += 1
            ch.log.log(view.log_message(time_ns, _seed_text(record)), log_time=time_ns)
        else:
            observations += 1
            _write_observation(ch, time_ns, record)
        if record.get("odometry") is not None:
            ch.odometry.log(view.pose_in_frame(time_ns, record["odometry"]), log_time=time_ns)
        if record.get("estimate") is not None:
            ch.estimate.log(view.pose_in_frame(time_ns, record["estimate"]), log_time=time_ns)
        status = {"ticks": ticks, "observations": observations, "time_s": time_ns / 1e9}
        ch.status.log(status, log_time=time_ns)
        if rerun is not None and first_mismatch is None:
            if rerun.step(record):
                ch.particles.log(view.particle_cloud(time_ns, rerun.particles()), log_time=time_ns)
                particle_steps += 1
            else:
                first_mismatch = line
                text = (
                    f"particles end at line {line}: running the recording again gave another estimate than the "
                    "recorded one (a recording from another build of the library?)"
                )
                print(f"export: {text}", file=sys.stderr)
                ch.log.log(view.log_message(time_ns, text, LogLevel.Warning), log_time=time_ns)
    if recording.end is not None:
        end = recording.end
        end_text = f"end of the recording: {end.get('ticks')} ticks, {end.get('observations')} observations"
    else:
        end_text = "the recording has no end record: it was cut off" + (
            " (its last line is torn)" if recording.torn else ""
        )
    level = LogLevel.Info if recording.end is not None else LogLevel.Warning
    ch.log.log(view.log_message(time_ns, end_text, level), log_time=time_ns)
    return ExportSummary(
        steps=len(recording.steps),
        ticks=ticks,
        observations=observations,
        seeds=seeds,
        particle_steps=particle_steps,
        first_mismatch_line=first_mismatch,
        complete=recording.end is not None,
        start_s=start_ns / 1e9,
        end_s=time_ns / 1e9,
    )


def _write_observation(ch: _Channels, time_ns: int, record: dict[str, Any]) -> None:
    ch.observations.log(view.json_value(_without_type(record)), log_time=time_ns)
    o = record["observation"]
    sigma_x, sigma_y = o["sigma"][0], o["sigma"][1]
    if math.isfinite(sigma_x) or math.isfinite(sigma_y):
        ch.pose_fix.log(view.pose_in_frame(time_ns, o["pose"]), log_time=time_ns)


def _seed_text(record: dict[str, Any]) -> str:
    if record.get("region") is not None:
        x_min, y_min, x_max, y_max = record["region"]
        return f"seeded uniformly over x {x_min:g} to {x_max:g} m, y {y_min:g} to {y_max:g} m"
    x, y, _, heading = record["pose"]
    sx, sy, sh = record["sigma"]
    return f"seeded around ({x:g} m, {y:g} m, {heading:g} rad), sigma ({sx:g} m, {sy:g} m, {sh:g} rad)"


def _without_type(record: dict[str, Any]) -> dict[str, Any]:
    return {k: v for k, v in record.items() if k != "type"}


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m localization_view export", description=__doc__.splitlines()[0])
    parser.add_argument("recording", type=Path, help="the recording (JSON lines) to export")
    parser.add_argument("mcap", type=Path, help="the MCAP file to write (replaced if it exists)")
    parser.add_argument("--no-particles", action="store_true", help="leave the particle clouds out")
    args = parser.parse_args(argv)
    try:
        s = export(args.recording, args.mcap, particles=not args.no_particles)
    except (OSError, ValueError) as e:
        print(f"export: {e}", file=sys.stderr)
        return 2
    print(
        f"wrote {args.mcap}: {s.ticks} ticks, {s.observations} observations, "
        + (f"{s.seeds} seeds, " if s.seeds else "")
        + f"{s.particle_steps} particle clouds, "
        f"{s.start_s:.3f} s to {s.end_s:.3f} s" + ("" if s.complete else " (the recording was cut off)")
    )
    return 0 if s.first_mismatch_line is None else 1
