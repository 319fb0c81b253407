"""Replays a localization recording offline and prints its final estimate.

A recording (``Localization.start_recording`` or ``record=`` in the
constructor; ``examples/robot_program.py --record PATH``) holds the
configuration, the map, every odometry reading and every observation the
service saw, in the order they reached the filter, with the estimate after
each step. The replay runs them through the same filter and checks each
estimate bit for bit; it prints the final estimate in the same form as the
robot program does, so the two lines can be compared.

    python examples/replay.py PATH
"""

from __future__ import annotations

import argparse
import math
import sys
from collections.abc import Sequence

from velkor import foundation  # noqa: F401  (registers Pose)

import localization


def describe_estimate(pose: foundation.Pose) -> str:
    """The estimate, every float32 digit included: equal lines mean equal bits."""
    return (
        f"final estimate: x={pose.x!r} m, y={pose.y!r} m, heading={pose.heading!r} rad "
        f"({math.degrees(pose.heading):.2f} deg)"
    )


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("path", help="the recording to replay")
    args = parser.parse_args(argv)
    try:
        result = localization.replay(args.path)
    except (OSError, ValueError) as e:
        print(f"replay: {e}", file=sys.stderr)
        return 2
    c = result.config
    print(
        f"replayed {args.path}: {result.ticks} ticks, {result.observations} observations "
        f"({c.particle_count} particles, seed {c.rng_seed})"
    )
    if not result.complete:
        print("the recording has no end record: it was cut off (the program ended without closing it?)")
    if result.matched:
        print("every step reproduced the recorded estimate bit for bit")
    else:
        print(f"the replay differs from the recording from line {result.first_mismatch_line} on")
    print(describe_estimate(result.final_estimate))
    return 0 if result.matched else 1


if __name__ == "__main__":
    sys.exit(main())
