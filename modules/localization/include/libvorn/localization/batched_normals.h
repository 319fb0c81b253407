#pragma once

#include <cstddef>

#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/polar_candidates.h"

// Normal deviates for a block of particles in one go, the same numbers as the
// scalar NormalDeviate draws: one deviate object per axis, called in turn for
// each particle, every object starting with an empty cache.
//
// The polar method's candidates are formed from the engine's tempered outputs
// in bulk, four outputs each, and kept without branching on acceptance; only the
// logarithms of the accepted radii are scalar calls; the square roots and
// products again run over the whole block. Every operation is the scalar
// path's, on the same operands, in the same order, so the values are equal
// bit for bit and the engine ends where the scalar path leaves it.

namespace libvorn::localization {

class BatchedNormals {
public:
    static constexpr std::size_t kMaxAxes = 3;
    static constexpr std::size_t kBlock = 64;  // particles per draw; even, so deviate caches never span two blocks

    // Draws the deviates of `count` particles (count <= kBlock) on `axes`
    // axes (axes <= kMaxAxes). A block that follows another continues its
    // deviate objects when the earlier block had an even count; an odd count
    // ends the operation (the last particle's cached halves are dropped).
    void draw(Mt19937& engine, std::size_t axes, std::size_t count);

    // The deviate of particle i on axis a in units of sigma: NormalDeviate(s)
    // would have returned s * unit(a, i).
    double unit(std::size_t axis, std::size_t i) const { return unit_[axis][i]; }

private:
    static constexpr std::size_t kMaxPairs = kMaxAxes * kBlock / 2;

    // The next `count` accepted pairs of the polar method into a_, b_, s_.
    void acceptPairs(Mt19937& engine, std::size_t count);

    double unit_[kMaxAxes][kBlock];
    // Accepted candidates: coordinates and squared radius (one spare place,
    // where a candidate past the last one needed may be written), then ln s.
    double a_[kMaxPairs + 1];
    double b_[kMaxPairs + 1];
    double s_[kMaxPairs + 1];
    double log_s_[kMaxPairs];
};

}  // namespace libvorn::localization
