#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Benchmark hooks, not part of the localization API: the calling thread's CPU
// seconds for `reps` repetitions of a fixed amount of work on an `n`-particle
// cloud (CPU time, so that a busy machine's preemptions do not count).

namespace libvorn::localization::bench {

// `reps` propagations (zero delta, default noise) of a cloud of `n` particles.
double propagateSeconds(int n, int reps);
// The floor of the above: `reps` times three normal deviates per particle,
// from fresh scalar deviate objects on the filter's engine.
double deviatesSeconds(int n, int reps);
// `reps` updates of an `n`-particle cloud by an observation with `readings`
// surface readings (0 to 4: line ahead, line behind, walls left and right) on
// a 300 x 200 cm table with `segments` short lines and walls; with a
// false_reading_probability above 0, readings are scored with the mixture.
double observeSeconds(int segments, int readings, int n, int reps, double false_reading_probability = 0.0);

// `reps` ticks of a service run by the caller (no worker) with a native
// odometry that stands still: the work of one worker tick at `n` particles,
// in the table frame as specified or in the robot frame.
double tickSeconds(int n, int reps, bool robot_frame = false);
// Wall seconds of `reps` such ticks back to back, as a worker would run them
// without its sleep, recorded to `record_path` when it is given (the
// recording's writer thread running meanwhile, as it would beside a worker).
double tickWallSeconds(int n, int reps, const std::optional<std::string>& record_path);

struct IndexCost {
    double build_s;     // CPU seconds to index the map once
    std::size_t bytes;  // heap bytes the index holds
};
// Indexing the map that observeSeconds uses.
IndexCost indexCost(int segments);
// Heap bytes that a filter's cloud and its scratch hold per particle at `n`
// particles, after a propagation and a resampling update (no map).
double filterBytesPerParticle(int n);

}  // namespace libvorn::localization::bench
