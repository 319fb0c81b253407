#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "libvorn/foundation/types.h"

// The particle cloud: weighted pose hypotheses, float poses (metres, radians)
// and double weights, stored contiguously.

namespace libvorn::localization {

struct Particle {
    foundation::Pose pose{};  // z is copied from the seeding pose and never changed
    double weight = 0.0;      // normalised weight, or a log-likelihood before normalizeWeights()
};

class ParticleCloud {
public:
    std::size_t size() const { return particles_.size(); }
    bool empty() const { return particles_.empty(); }
    const std::vector<Particle>& particles() const { return particles_; }
    const Particle& operator[](std::size_t i) const { return particles_[i]; }

    // Replaces the cloud as given, weights included.
    void assign(std::vector<Particle> particles);
    // Empties the cloud and makes room for `count` particles.
    // \throw std::bad_alloc when the room cannot be allocated.
    void clearAndReserve(std::size_t count);
    // Appends a particle; no allocation within the reserved room.
    // \throw std::bad_alloc beyond it, when the room cannot grow (the cloud is unchanged).
    void add(const Particle& particle);

    // Calls move(k, pose) on the poses of particles first + k for k in
    // [0, count).
    template <class Move>
    void movePoses(std::size_t first, std::size_t count, Move&& move) {
        for (std::size_t k = 0; k < count; ++k) {
            move(k, particles_[first + k].pose);
        }
    }

    // Takes the weights as log-likelihoods and replaces them by
    // exp(l - max l) / sum; max l ignores NaN. When that sum is not positive
    // and finite (all -inf, a NaN), every weight becomes 1/N.
    void normalizeWeights();
    // The same with the log-likelihoods given, one per particle.
    void setNormalizedWeights(std::span<const double> log_likelihoods);
    // setNormalizedWeights, or, when `multiply`, the weights multiplied by
    // exp(l - max l) before they are normalised (as setNormalizedWeights when
    // those products vanish). Returns ln sum(w exp(l)) over the weights as
    // they were (the observation's likelihood under the cloud), or -inf.
    double reweigh(std::span<const double> log_likelihoods, bool multiply);
    // 1 / sum of the squared weights; 0 when that sum is 0.
    double effectiveSampleSize() const;

    // Replaces particle j by a copy of particle sources[j]'s pose, all with weight 1/N; `sources` holds N indices
    // below N. No allocation once the cloud has been resampled at this size.
    void resample(std::span<const std::size_t> sources);

private:
    // Divides the weights by their sum, or makes them uniform when the sum is
    // not positive and finite.
    void scaleWeights(double sum);

    std::vector<Particle> particles_;
    // Scratch reused by resample(): the new cloud before it is swapped in.
    std::vector<Particle> resampled_;
};

}  // namespace libvorn::localization
