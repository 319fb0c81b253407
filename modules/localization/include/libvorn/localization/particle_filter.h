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
#include "libvorn/localization/pose_estimator.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/localization/surface_index.h"
#include "libvorn/map/WorldMap.h"

// Particle filter over table poses: metres and radians, float particles,
// double weights and accumulators. It composes the cloud, the motion model,
// the observation likelihood, the systematic resampler and the estimator, and
// draws every random number from one engine in a fixed order, so that a seed
// and a sequence of operations give one cloud. Not thread-safe: the service
// serialises it. The robustness options (robustness.h) change how it moves
// and weighs the cloud; with the default ones it is the specified filter.

namespace libvorn::localization {

// A rectangle of the table, m.
struct TableRegion {
    double x_min = 0.0;
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;

    bool operator==(const TableRegion&) const = default;
};

// What an update did, for the trust signals.
struct UpdateOutcome {
    bool applied = true;  // false: a fix the gate refused (nothing changed)
    // The fix's Mahalanobis distance from the cloud over its measured axes
    // (cloud covariance plus the fix's own); empty without a measured axis.
    std::optional<double> fix_distance;
    // The observation's likelihood under the cloud before it was applied,
    // relative to its peak, per term: in [0, 1]; empty when it measures nothing.
    std::optional<double> likelihood;
    std::size_t recovered = 0;  // particles redrawn over the table first
};

class ParticleFilter {
public:
    // Copies the configuration and the map; seeds the engine from rng_seed.
    // Indexing the map calls `interrupted` now and then (see SurfaceIndex).
    explicit ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map = std::nullopt,
                            const foundation::InterruptCheck& interrupted = {}, const Robustness& robustness = {});

    // Particles and the estimate stay finite whatever the inputs: a component
    // that would become infinite or NaN keeps its previous value.

    // Replaces the cloud by max(particle_count, 1) particles drawn around `pose`
    // and sets the estimate to `pose` (heading wrapped); a non-finite component
    // of `pose` keeps the estimate's value. Spreads in metres and radians.
    // \throw std::bad_alloc when the cloud cannot be allocated.
    void seedAround(const foundation::Pose& pose, double spread_x, double spread_y, double spread_heading);
    // Replaces the cloud by max(particle_count, 1) particles drawn uniformly
    // over `region` and over every heading (per particle x, y, heading, each
    // one uniform deviate), all of equal weight; re-estimates.
    // \throw std::bad_alloc when the cloud cannot be allocated.
    void seedUniform(const TableRegion& region);
    // Moves every particle by the table-frame delta plus process noise (see
    // MotionModel) and re-estimates; a non-finite delta moves nothing and draws nothing.
    void propagate(float dx, float dy, float dheading);
    // Moves every particle by the robot-frame increment along its own heading
    // plus noise (RobotFrameMotionModel) and re-estimates.
    void propagateRobot(const RobotIncrement& increment);
    // Weights by the observation, resamples when Neff is low, injects around
    // the observation, re-estimates. An axis whose observed value is not finite
    // counts as unmeasured. A fix beyond the gate is refused unless `force`.
    UpdateOutcome update(const Observation& observation, bool force = false);

    double logLikelihood(const Particle& particle, const Observation& observation) const;
    void normalizeWeights() { cloud_.normalizeWeights(); }
    double effectiveSampleSize() const { return cloud_.effectiveSampleSize(); }
    void resampleSystematic();
    void updateEstimate();

    // The heading wrap every stored heading goes through (see heading.h).
    static float wrapAngle(float angle_rad) { return wrapHeading(angle_rad); }

    foundation::Pose estimate() const { return estimate_; }
    // Mean and covariance of the cloud; empty before seeding.
    std::optional<CloudMoments> moments() const { return cloudMoments(cloud_); }
    // Neff after the last observation weighed the cloud, before any resampling;
    // the current Neff before the first observation.
    double effectiveSampleSizeBeforeResampling() const {
        return ess_before_resampling_ ? *ess_before_resampling_ : effectiveSampleSize();
    }
    // Running averages of UpdateOutcome::likelihood; empty until an
    // observation measured something (and again after seeding).
    std::optional<double> likelihoodShort() const { return likelihood_short_; }
    std::optional<double> likelihoodLong() const { return likelihood_long_; }
    const Robustness& robustness() const { return robustness_; }
    // The table's extent in m; empty without a map or with a degenerate one.
    std::optional<TableRegion> tableRegion() const;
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
    // The Mahalanobis distance of the observation's measured axes from the cloud.
    double fixDistance(const CloudMoments& prior, const Observation& observation) const;
    // Augmented Monte Carlo: redraws a share of the cloud over the table when
    // the short-term likelihood has fallen well below the long-term one.
    std::size_t recover();
    // Draws `count` particles from `first` on uniformly over the region.
    void drawUniform(const TableRegion& region, std::size_t first, std::size_t count);
    // Weights of an observation with a measured axis when weights multiply:
    // the injected particles by likelihood x prior / proposal.
    double weighWithInjection(const Observation& observation, const CloudMoments& prior, std::size_t injected);
    // Folds the observation's likelihood under the cloud into the averages.
    std::optional<double> noteLikelihood(double log_predicted);
    // Readings first, then the off-table particles: no weight.
    void dropOffTable(std::size_t count);

    const LocalizationConfig config_;
    const std::optional<map::WorldMap> table_map_;
    // The map's lines and walls, indexed once for the nearest-surface queries.
    const std::optional<SurfaceIndex> surfaces_;
    const MotionModel motion_;
    const Robustness robustness_;
    const RobotFrameMotionModel robot_motion_;
    foundation::Pose estimate_{};
    ParticleCloud cloud_;
    // Scratch reused across updates: the current observation's constants, the
    // log-likelihood of each particle under it, and the resampling sources.
    ObservationLikelihood likelihood_;
    std::vector<double> log_likelihoods_;
    std::vector<double> resampled_log_likelihoods_;
    std::vector<std::size_t> sources_;
    std::vector<double> log_weights_;
    Mt19937 engine_;
    std::optional<double> ess_before_resampling_;
    std::optional<double> likelihood_short_;
    std::optional<double> likelihood_long_;
};

}  // namespace libvorn::localization
