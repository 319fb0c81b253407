#pragma once

// Benchmark hooks, not part of the localization API: wall-clock seconds for
// `reps` repetitions of a fixed amount of work on an `n`-particle cloud.

namespace libvorn::localization::bench {

// `reps` propagations (zero delta, default noise) of a cloud of `n` particles.
double propagateSeconds(int n, int reps);
// The floor of the above: `reps` times three normal deviates per particle,
// from fresh deviate objects on the same kind of generator.
double deviatesSeconds(int n, int reps);

}  // namespace libvorn::localization::bench
