#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "libvorn/foundation/interrupt_check.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/heading.h"
#include "libvorn/localization/motion_model.h"
#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/observation_likelihood.h"
#include "libvorn/localization/particle_cloud.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/surface_index.h"
#include "libvorn/map/WorldMap.h"

// Particle filter over table poses: metres and radians, float particles,
// double weights and accumulators. It composes the cloud, the motion model,
// the observation likelihood, the systematic resampler and the estimator, and
// draws every random number from one engine in a fixed order, so that a seed
// and a sequence of operations give one cloud. Not thread-safe: the service
// serialises it.

namespace libvorn::localization {

class ParticleFilter {
public:
    // Copies the configuration and the map; seeds the engine from rng_seed.
    // Indexing the map calls `interrupted` now and then (see SurfaceIndex).
    explicit ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map = std::nullopt,
                            const foundation::InterruptCheck& interrupted = {});

    // Particles and the estimate stay finite whatever the inputs: a component
    // that would become infinite or NaN keeps its previous value.

    // Replaces the cloud by max(particle_count, 1) particles drawn around `pose`
    // and sets the estimate to `pose` (heading wrapped); a non-finite component
    // of `pose` keeps the estimate's value. Spreads in metres and radians.
    // \throw std::bad_alloc when the cloud cannot be allocated.
    void seedAround(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
    // Moves every particle by the table-frame delta plus process noise (see
    // MotionModel) and re-estimates; a non-finite delta moves nothing and draws nothing.
    void propagate(float dx, float dy, float dheading);
    // Weights by the observation, resamples when Neff is low, injects around
    // the observation, re-estimates. An axis whose observed value is not finite
    // counts as unmeasured.
    void update(const Observation& observation);

    double logLikelihood(const Particle& particle, const Observation& observation) const;
    void normalizeWeights() { cloud_.normalizeWeights(); }
    double effectiveSampleSize() const { return cloud_.effectiveSampleSize(); }
    void resampleSystematic();
    void updateEstimate();

    // The heading wrap every stored heading goes through (see heading.h).
    static float wrapAngle(float angle_rad) { return wrapHeading(angle_rad); }

    foundation::Pose estimate() const { return estimate_; }
    const std::vector<Particle>& particles() const { return cloud_.particles(); }
    const ParticleCloud& cloud() const { return cloud_; }
    // Replaces the cloud as given (weights included), e.g. to restore a saved one.
    // \throw std::invalid_argument when a particle's pose is not finite.
    void setParticles(std::vector<Particle> particles);
    bool empty() const { return cloud_.empty(); }

private:
    const SurfaceIndex* surfaces() const { return surfaces_ ? &*surfaces_ : nullptr; }
    // Scores particles [0, count) against likelihood_ into log_likelihoods_.
    void score(std::size_t count);
    // Resamples the cloud, its log-likelihoods following their particles.
    void resampleScored();
    // lround(N * observation_injection_ratio), clamped to [0, N].
    std::size_t injectionCount() const;
    // Redraws the first `count` particles around the observation on its measured axes.
    void injectAround(const Observation& observation, std::size_t count);

    const LocalizationConfig config_;
    const std::optional<map::WorldMap> table_map_;
    // The map's lines and walls, indexed once for the nearest-surface queries.
    const std::optional<SurfaceIndex> surfaces_;
    const MotionModel motion_;
    foundation::Pose estimate_{};
    ParticleCloud cloud_;
    // Scratch reused across updates: the current observation's constants, the
    // log-likelihood of each particle under it, and the resampling sources.
    ObservationLikelihood likelihood_;
    std::vector<double> log_likelihoods_;
    std::vector<double> resampled_log_likelihoods_;
    std::vector<std::size_t> sources_;
    Mt19937 engine_;
};

}  // namespace libvorn::localization
