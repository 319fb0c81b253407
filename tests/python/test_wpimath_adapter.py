"""The robotpy-wpimath adapter (examples/wpimath_trajectory.py). robotpy-wpimath
is not a dependency: these tests skip without it; CI runs them in the venv
where the peers are installed (bench_motion_peers.py)."""

import math
import pathlib
import sys

import pytest
from velkor import foundation

import drive

wpimath_geometry = pytest.importorskip("wpimath.geometry")
wpimath_trajectory = pytest.importorskip("wpimath.trajectory")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
from wpimath_trajectory import from_wpimath  # noqa: E402


def planned():
    g, t = wpimath_geometry, wpimath_trajectory
    return t.TrajectoryGenerator.generateTrajectory(
        g.Pose2d(0.3, 0.3, g.Rotation2d(0.0)),
        [g.Translation2d(0.7, 0.5)],
        g.Pose2d(1.1, 0.3, g.Rotation2d(0.0)),
        t.TrajectoryConfig(0.25, 0.5),
    )


def test_states_carry_over_in_the_table_frame():
    original = planned()
    trajectory = from_wpimath(original, heading=lambda t: 0.2 * t)
    assert trajectory.duration() == pytest.approx(original.totalTime())
    for t in (0.0, 0.7 * original.totalTime(), original.totalTime()):
        theirs, ours = original.sample(t), trajectory.sample(t)
        assert (ours.x, ours.y) == pytest.approx((theirs.pose.X(), theirs.pose.Y()), abs=1e-3)
        direction = theirs.pose.rotation().radians()
        speed = (theirs.velocity * math.cos(direction), theirs.velocity * math.sin(direction))
        assert (ours.velocity.vx, ours.velocity.vy) == pytest.approx(speed, abs=1e-3)
        assert ours.heading == pytest.approx(0.2 * t, abs=1e-6)
        assert ours.velocity.wz == pytest.approx(0.2, abs=1e-6)


def test_the_follower_tracks_it_on_an_ideal_robot():
    trajectory = from_wpimath(planned())
    follower = drive.TrajectoryFollower()
    follower.start(trajectory)
    x, y, heading, dt = 0.3, 0.3, 0.0, 0.01
    worst = 0.0
    while not follower.finished():
        body = follower.update(foundation.Pose(x=x, y=y, z=0.0, heading=heading), dt)
        c, s = math.cos(heading), math.sin(heading)
        x, y, heading = (
            x + (c * body.vx - s * body.vy) * dt,
            y + (s * body.vx + c * body.vy) * dt,
            heading + body.wz * dt,
        )
        reference = trajectory.sample(follower.get_time() + dt)
        worst = max(worst, math.hypot(x - reference.x, y - reference.y))
    assert worst < 0.005
