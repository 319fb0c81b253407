#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/mt19937.h"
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

    // Particles and the estimate stay finite whatever the inputs: a component
    // that would become infinite or NaN keeps its previous value.

    // Replaces the cloud by max(particle_count, 1) particles drawn around `pose`
    // and sets the estimate to `pose` (heading wrapped); a non-finite component
    // of `pose` keeps the estimate's value. Spreads in metres and radians.
    // \throw std::bad_alloc when the cloud cannot be allocated.
    void seedAround(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
    // Moves every particle by the table-frame delta plus process noise; a
    // non-finite delta moves nothing and draws nothing.
    void propagate(float dx, float dy, float dheading);
    // Weights, resamples when Neff is low, injects around the observation,
    // re-estimates. An axis whose observed value is not finite counts as unmeasured.
    void update(const Observation& observation);

    double logLikelihood(const Particle& particle, const Observation& observation) const;
    void normalizeWeights();
    double effectiveSampleSize() const;
    void resampleSystematic();
    void updateEstimate();

    // To [-pi, pi): fmod(a + pi, 2 pi), plus 2 pi when negative, minus pi, in
    // double; a result that rounds to a float outside the range becomes the
    // float next to -pi inside it.
    static float wrapAngle(float angle_rad);

    foundation::Pose estimate() const { return estimate_; }
    const std::vector<Particle>& particles() const { return particles_; }
    // Replaces the cloud as given (weights included), e.g. to restore a saved one.
    // \throw std::invalid_argument when a particle's pose is not finite.
    void setParticles(std::vector<Particle> particles);
    bool empty() const { return particles_.empty(); }
    const LocalizationConfig& config() const { return config_; }

private:
    struct PoseModel;  // per-observation constants of the pose terms
    double logLikelihood(const Particle& particle, const Observation& observation, const PoseModel& model) const;
    struct HeadingTrig {
        double sin, cos;
    };
    // Systematic resampling; when `log_likelihoods` is given, it is permuted along
    // with the cloud so that entry i stays the log-likelihood of particle i, and
    // likewise the heading sines and cosines when `with_trig`.
    void resample(std::vector<double>* log_likelihoods, bool with_trig);
    // The estimate, recomputing the sine and cosine of the first `stale` headings
    // only; the others must be current.
    void updateEstimate(std::size_t stale);
    // normalizeWeights() with the largest log-likelihood already known.
    void normalizeWeights(double max_ll);

    const LocalizationConfig config_;
    const std::optional<map::WorldMap> table_map_;
    foundation::Pose estimate_{};
    std::vector<Particle> particles_;
    // Scratch reused across updates: the resampled cloud before it is swapped in,
    // and the log-likelihoods of the current observation, per particle.
    std::vector<Particle> resampled_;
    std::vector<double> log_likelihoods_;
    std::vector<double> resampled_log_likelihoods_;
    // Sine and cosine of each particle's heading, valid while trig_current_:
    // an update moves only the injected particles, so the estimate after it
    // recomputes only theirs.
    std::vector<HeadingTrig> trig_;
    std::vector<HeadingTrig> resampled_trig_;
    bool trig_current_ = false;
    Mt19937 engine_;
};

}  // namespace libvorn::localization
