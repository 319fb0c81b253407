#pragma once

#include <optional>
#include <utility>
#include <random>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"

// Particle filter over table poses: metres and radians, float particles,
// double weights and accumulators. Not thread-safe: the service serialises it.

namespace libvorn::localization {

struct Particle {
    foundation::Pose pose{};  // z is copied from the seeding pose and never changed
    double weight = 0.0;      // normalised weight, or the log-likelihood during an update
};

class ParticleFilter {
public:
    // Copies the configuration and the map; seeds the engine from rng_seed.
    explicit ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map = std::nullopt);

    // Replaces the cloud by max(particle_count, 1) particles drawn around `pose`
    // and sets the estimate to `pose`. Spreads in metres and radians.
    // \throw std::bad_alloc when the cloud cannot be allocated.
    void seedAround(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
    // Moves every particle by the table-frame delta plus process noise.
    void propagate(float dx, float dy, float dheading);
    // Weights, resamples when Neff is low, injects around the observation, re-estimates.
    void update(const Observation& observation);

    double logLikelihood(const Particle& particle, const Observation& observation) const;
    void normalizeWeights();
    double effectiveSampleSize() const;
    void resampleSystematic();
    void updateEstimate();

    // To [-pi, pi): fmod(a + pi, 2 pi), plus 2 pi when negative, minus pi.
    static float wrapAngle(float angle_rad);

    foundation::Pose estimate() const { return estimate_; }
    const std::vector<Particle>& particles() const { return particles_; }
    // Replaces the cloud as given (weights included), e.g. to restore a saved one.
    void setParticles(std::vector<Particle> particles) { particles_ = std::move(particles); }
    bool empty() const { return particles_.empty(); }
    const LocalizationConfig& config() const { return config_; }

private:
    struct PoseModel;  // per-observation constants of the pose terms
    double logLikelihood(const Particle& particle, const Observation& observation, const PoseModel& model) const;

    const LocalizationConfig config_;
    const std::optional<map::WorldMap> table_map_;
    foundation::Pose estimate_{};
    std::vector<Particle> particles_;
    std::mt19937 engine_;
};

}  // namespace libvorn::localization
