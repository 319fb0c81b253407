"""What the live view costs the main job: messages per second and CPU.

Runs examples/robot_program.py as a child process three times, in real time
(about 26 s each) or with --sim-time (unpaced: CPU per course): without
--live, with --live and no viewer, and with --live and a viewer on localhost
subscribed to every channel. Reports the child's CPU time (user + system,
all its threads) and what the viewer received.

    .venv/bin/python bench/bench_live_view.py [--sim-time]
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from typing import Any

from websockets.sync.client import connect

ROOT = pathlib.Path(__file__).resolve().parents[1]
PROGRAM = ROOT / "examples" / "robot_program.py"
CONNECT_TIMEOUT_S = 10.0
RUN_TIMEOUT_S = 300.0


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Viewer(threading.Thread):
    """Subscribes to every channel; counts messages per topic until the server goes away."""

    def __init__(self, port: int) -> None:
        super().__init__(daemon=True)
        self.port = port
        self.counts: dict[str, int] = {}
        self.first = self.last = 0.0
        self.error: BaseException | None = None

    def run(self) -> None:
        deadline = time.monotonic() + CONNECT_TIMEOUT_S
        while True:
            try:
                ws = connect(f"ws://127.0.0.1:{self.port}", subprotocols=["foxglove.sdk.v1"], open_timeout=1)
                break
            except OSError as e:
                if time.monotonic() > deadline:
                    self.error = e
                    return
                time.sleep(0.005)
        topics: dict[int, str] = {}
        try:
            with ws:
                while True:
                    frame = ws.recv(timeout=RUN_TIMEOUT_S)
                    if isinstance(frame, str):
                        op = json.loads(frame)
                        if op["op"] == "advertise":
                            subs = []
                            for channel in op["channels"]:
                                topics[len(topics) + 1] = channel["topic"]
                                subs.append({"id": len(topics), "channelId": channel["id"]})
                            ws.send(json.dumps({"op": "subscribe", "subscriptions": subs}))
                    elif frame[0] == 1:
                        (subscription,) = struct.unpack_from("<I", frame, 1)
                        topic = topics[subscription]
                        self.counts[topic] = self.counts.get(topic, 0) + 1
                        self.last = time.monotonic()
                        self.first = self.first or self.last
        except Exception as e:  # the server closing at the end of the run ends the count
            if not type(e).__name__.startswith("ConnectionClosed"):
                self.error = e


def run(sim_time: bool, live: bool, viewer: bool) -> dict[str, Any]:
    picture = pathlib.Path(tempfile.mkdtemp()) / "run.png"
    args = [sys.executable, str(PROGRAM), "--output", str(picture)]
    if sim_time:
        args.append("--sim-time")
    client = None
    if live:
        port = free_port()
        args += ["--live", str(port)]
        if viewer:
            client = Viewer(port)
    started = time.monotonic()
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if client is not None:
        client.start()
    _, status, usage = os.wait4(child.pid, 0)
    wall_s = time.monotonic() - started
    output = child.stdout.read() if child.stdout else ""
    if status != 0:
        raise RuntimeError(f"robot_program failed:\n{output}")
    result: dict[str, Any] = {"wall_s": wall_s, "cpu_s": usage.ru_utime + usage.ru_stime}
    if client is not None:
        client.join(CONNECT_TIMEOUT_S)
        if client.error is not None:
            raise client.error
        total = sum(client.counts.values())
        span = max(client.last - client.first, 1e-9)
        result.update(messages=total, per_s=total / span, counts=client.counts)
    return result


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim-time", action="store_true", help="unpaced runs in simulated time")
    args = parser.parse_args()
    cases = ((False, False, "no --live"), (True, False, "--live, no viewer"), (True, True, "--live, a viewer"))
    for live, viewer, label in cases:
        r = run(args.sim_time, live, viewer)
        line = f"{label:<20} wall {r['wall_s']:6.2f} s  CPU {r['cpu_s']:6.2f} s"
        if "messages" in r:
            line += f"  viewer got {r['messages']} messages, {r['per_s']:.0f} per s: {r['counts']}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
