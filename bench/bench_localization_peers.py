"""One observe() against the same update done by a general particle-filter
package for Python (pfilter, numpy underneath), as a team would write it
without this project.

The peer filter holds the same cloud (x, y, heading per particle) and is given
the same model: the observation's log-likelihood (pose terms and the four
surface readings against the table map, computed with numpy exactly as
bench_localization.py's NumpyFilter does), weights from it, systematic
resampling when the effective sample size falls below half the particles, and
35 % of the particles redrawn around the observation (its prior) per update.

The package is not a dependency of the project. Install it in a separate venv
and run this script there, with the built modules on the path:
    python3.12 -m venv build/peers-venv
    build/peers-venv/bin/pip install pfilter numpy
    PYTHONPATH=build/py312/python build/peers-venv/bin/python bench/bench_localization_peers.py [rounds]

Rounds alternate between the contenders; the ratio peer / observe is taken per
round and reported as median [quartiles].
"""

import sys

import numpy as np
from bench_localization import NumpyFilter, numpy_log_likelihood, observe_cases, show, timed
from pfilter import ParticleFilter, systematic_resample

SIZES = (1_000, 100_000)


class PeerFilter:
    """pfilter's ParticleFilter over (x, y, heading) states with the filter's model."""

    def __init__(self, n, segments, obs, seed=1):
        self.rng = np.random.default_rng(seed)
        model = NumpyFilter(1, segments)  # its map arrays and geometry
        self.lines, self.walls = model.lines, model.walls
        self.obs = obs
        self.filter = ParticleFilter(
            prior_fn=self.around_observation,
            observe_fn=lambda states, **_: states,
            n_particles=n,
            weight_fn=self.weights,
            resample_fn=systematic_resample,
            resample_proportion=0.35,
            n_eff_threshold=0.5,
        )

    def around_observation(self, n):
        sx, sy, sh = self.obs.sigma
        pose = self.obs.pose
        return np.column_stack(
            [
                self.rng.normal(pose.x, sx, n).astype(np.float32),
                self.rng.normal(pose.y, sy, n).astype(np.float32),
                NumpyFilter.wrap(self.rng.normal(pose.heading, sh, n)).astype(np.float32),
            ]
        )

    def weights(self, states, observed, **_):
        obs = self.obs
        x, y, h = states[:, 0], states[:, 1], states[:, 2]
        ll = numpy_log_likelihood(x, y, h, obs, obs.surface_measurements, self.lines, self.walls)
        return np.exp(ll - np.max(ll))  # the package wants positive similarities

    def update(self):
        self.filter.update(np.zeros(3))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    print("one observe() against the same update in pfilter (numpy), per call")
    print(f"   {'N':>8} {'surfaces':>8} {'native us':>20} {'pfilter us':>22} {'pfilter / native':>20}")
    for n, with_surfaces, obs, segments, loc in observe_cases(SIZES):
        peer = PeerFilter(n, segments, obs)
        native, library = [], []
        for _ in range(rounds):
            native.append(timed(lambda loc=loc, obs=obs: loc.observe(obs), 0.2))
            library.append(timed(peer.update, 0.2))
        loc.stop()
        ratios = [p / q for p, q in zip(library, native, strict=True)]
        print(
            f"   {n:>8} {'4' if with_surfaces else '0':>8} {show(native, 1e6, 1):>20} "
            f"{show(library, 1e6, 1):>22} {show(ratios, 1.0, 1):>20}"
        )


if __name__ == "__main__":
    main()
