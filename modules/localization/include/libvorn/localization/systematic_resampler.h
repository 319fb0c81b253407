#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "libvorn/localization/particle_cloud.h"

// Systematic resampling: N pointers spaced 1/N apart, all shifted by one
// random offset, walk the cumulative weights; each pointer picks the particle
// whose share of the cumulative sum it falls into. A particle of weight w is
// picked floor(N w) or ceil(N w) times, so the copy counts vary far less than
// with N independent draws.

namespace libvorn::localization {

// For a cloud of N weighted particles (weights normalised) and a uniform
// deviate u in [0, 1): sources[j] becomes the index of the particle that
// slot j copies, for j = 0 .. N-1, in ascending order. Pointer j sits at
// t = j / N + u / N; the walk advances past particle i while t exceeds the
// cumulative weight up to i and a later particle exists. `sources` keeps its
// capacity, so it allocates only when the cloud has grown. Nothing for N = 0.
void systematicSources(std::span<const Particle> particles, double u, std::vector<std::size_t>& sources);

}  // namespace libvorn::localization
