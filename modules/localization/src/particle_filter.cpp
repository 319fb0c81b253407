#include "libvorn/localization/particle_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <utility>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"
#include "libvorn/localization/batched_normals.h"
#include "libvorn/localization/deviates.h"
#include "libvorn/localization/finite.h"
#include "libvorn/localization/pose_estimator.h"
#include "libvorn/localization/systematic_resampler.h"

namespace libvorn::localization {
namespace {

constexpr double kUnmeasuredSpread = 0.0001;  // m or rad: spread used for an infinite or NaN sigma

// The spread that seeding and injection draw with for a standard deviation.
double spreadFor(double sigma) { return std::isfinite(sigma) ? std::max(sigma, kMinPoseSigma) : kUnmeasuredSpread; }

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A Gaussian over the measured pose axes of an observation (up to three of
// x, y, heading): mean, Cholesky factor L of the covariance, ln det.
class AxesGaussian {
public:
    // `covariance` over the chosen axes plus `extra` on the diagonal (variances).
    AxesGaussian(const CloudMoments& moments, const std::array<bool, 3>& measured, const std::array<double, 3>& extra) {
        for (int a = 0; a < 3; ++a) {
            if (measured[a]) {
                axis_[k_++] = a;
            }
        }
        double c[3][3] = {};
        for (int i = 0; i < k_; ++i) {
            mean_[i] = moments.mean[axis_[i]];
            for (int j = 0; j < k_; ++j) {
                c[i][j] = moments.covariance[axis_[i]][axis_[j]];
            }
            c[i][i] += extra[axis_[i]];
        }
        // Cholesky: c = L L^T, positive definite thanks to the floored extras.
        for (int i = 0; i < k_; ++i) {
            for (int j = 0; j <= i; ++j) {
                double sum = c[i][j];
                for (int m = 0; m < j; ++m) {
                    sum -= l_[i][m] * l_[j][m];
                }
                if (i == j) {
                    l_[i][i] = std::sqrt(std::max(sum, kMinPoseSigma * kMinPoseSigma));
                    log_det_ += 2.0 * std::log(l_[i][i]);
                } else {
                    l_[i][j] = sum / l_[j][j];
                }
            }
        }
    }

    // (v - mean)^T C^-1 (v - mean) for v over the table axes; heading wrapped.
    double mahalanobisSq(const std::array<double, 3>& v) const {
        double z[3] = {};
        double sum = 0.0;
        for (int i = 0; i < k_; ++i) {
            double d = v[axis_[i]] - mean_[i];
            if (axis_[i] == 2) {
                d = foundation::wrapAngle(d);
            }
            for (int m = 0; m < i; ++m) {
                d -= l_[i][m] * z[m];
            }
            z[i] = d / l_[i][i];
            sum += z[i] * z[i];
        }
        return sum;
    }
    // ln of the density without its (2 pi)^(-k/2), as the likelihood's axis terms.
    double logDensity(const std::array<double, 3>& v) const { return -0.5 * mahalanobisSq(v) - 0.5 * log_det_; }

private:
    int k_ = 0;
    int axis_[3] = {};
    double mean_[3] = {};
    double l_[3][3] = {};
    double log_det_ = 0.0;
};

std::array<double, 3> planar(const foundation::Pose& pose) {
    return {static_cast<double>(pose.x), static_cast<double>(pose.y), static_cast<double>(pose.heading)};
}

}  // namespace

ParticleFilter::ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map,
                               const foundation::InterruptCheck& interrupted, const Robustness& robustness)
    : config_(config),
      table_map_(std::move(table_map)),
      surfaces_(table_map_ ? std::optional<SurfaceIndex>(std::in_place, *table_map_, interrupted) : std::nullopt),
      motion_(MotionNoise::from(config)),
      robustness_(robustness),
      robot_motion_(RobotMotionNoise::from(config, robustness)),
      engine_(config.rng_seed) {}

std::optional<TableRegion> ParticleFilter::tableRegion() const {
    if (!table_map_ || !(table_map_->width > 0.0f) || !(table_map_->height > 0.0f)) {
        return std::nullopt;
    }
    return TableRegion{0.0, 0.0, table_map_->width / foundation::kCmPerM, table_map_->height / foundation::kCmPerM};
}

void ParticleFilter::setParticles(std::vector<Particle> particles) {
    for (const Particle& p : particles) {
        if (!std::isfinite(p.pose.x) || !std::isfinite(p.pose.y) || !std::isfinite(p.pose.z) ||
            !std::isfinite(p.pose.heading)) {
            throw std::invalid_argument("ParticleFilter::setParticles: particle poses must be finite");
        }
    }
    cloud_.assign(std::move(particles));
}

void ParticleFilter::seedAround(const foundation::Pose& requested, double spread_x, double spread_y,
                                double spread_heading) {
    // A non-finite component of the seeding pose keeps the estimate's value.
    const foundation::Pose pose{finiteOr(requested.x, estimate_.x), finiteOr(requested.y, estimate_.y),
                                finiteOr(requested.z, estimate_.z), finiteOr(requested.heading, estimate_.heading)};
    const std::size_t n = config_.particle_count >= 1 ? static_cast<std::size_t>(config_.particle_count) : 1;
    cloud_.clearAndReserve(n);
    const double sx = spreadFor(spread_x);
    const double sy = spreadFor(spread_y);
    const double sh = spreadFor(spread_heading);
    const double weight = 1.0 / static_cast<double>(n);
    BatchedNormals normals;  // one x, y and heading deviate object, called in turn per particle
    for (std::size_t first = 0; first < n; first += BatchedNormals::kBlock) {
        const std::size_t count = std::min(BatchedNormals::kBlock, n - first);
        normals.draw(engine_, 3, count);
        for (std::size_t k = 0; k < count; ++k) {
            Particle p;
            p.pose.x = finiteOr(pose.x + static_cast<float>(sx * normals.unit(0, k)), pose.x);
            p.pose.y = finiteOr(pose.y + static_cast<float>(sy * normals.unit(1, k)), pose.y);
            p.pose.z = pose.z;
            p.pose.heading =
                wrapHeading(finiteOr(static_cast<float>(sh * normals.unit(2, k)) + pose.heading, pose.heading));
            p.weight = weight;
            cloud_.add(p);
        }
    }
    estimate_ = pose;
    estimate_.heading = wrapHeading(pose.heading);
    likelihood_short_.reset();
    likelihood_long_.reset();
    ess_before_resampling_.reset();
}

void ParticleFilter::seedUniform(const TableRegion& region) {
    const std::size_t n = config_.particle_count >= 1 ? static_cast<std::size_t>(config_.particle_count) : 1;
    cloud_.clearAndReserve(n);
    const double weight = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        cloud_.add(Particle{foundation::Pose{0.0f, 0.0f, estimate_.z, 0.0f}, weight});
    }
    drawUniform(region, 0, n);
    likelihood_short_.reset();
    likelihood_long_.reset();
    ess_before_resampling_.reset();
    updateEstimate();
}

void ParticleFilter::drawUniform(const TableRegion& region, std::size_t first, std::size_t count) {
    const double width = region.x_max - region.x_min;
    const double height = region.y_max - region.y_min;
    cloud_.movePoses(first, count, [&](std::size_t, foundation::Pose& pose) {
        const double x = region.x_min + width * uniformDeviate(engine_);
        const double y = region.y_min + height * uniformDeviate(engine_);
        const double heading = -std::numbers::pi + kTwoPi * uniformDeviate(engine_);
        pose.x = finiteOr(static_cast<float>(x), pose.x);
        pose.y = finiteOr(static_cast<float>(y), pose.y);
        pose.heading = wrapHeading(static_cast<float>(heading));
    });
}

void ParticleFilter::propagate(float dx, float dy, float dheading) {
    if (motion_.propagate(cloud_, dx, dy, dheading, engine_)) {
        updateEstimate();
    }
}

void ParticleFilter::propagateRobot(const RobotIncrement& increment) {
    if (robot_motion_.propagate(cloud_, increment, engine_)) {
        updateEstimate();
    }
}

double ParticleFilter::logLikelihood(const Particle& particle, const Observation& observation) const {
    return ObservationLikelihood(observation)(particle.pose, surfaces());
}

UpdateOutcome ParticleFilter::update(const Observation& observation, bool force) {
    UpdateOutcome outcome;
    likelihood_.assign(observation, robustness_.false_reading_probability);
    const bool fix = likelihood_.measuresPose();
    std::optional<CloudMoments> prior;
    if (fix) {
        prior = cloudMoments(cloud_);
        if (prior) {
            outcome.fix_distance = fixDistance(*prior, observation);
            if (!force && *outcome.fix_distance > robustness_.fix_gate_sigma) {
                outcome.applied = false;
                return outcome;
            }
        }
    }
    outcome.recovered = recover();
    const std::size_t injected = injectionCount();
    const bool multiply = robustness_.multiply_weights;
    if (multiply && fix && injected > 0 && prior) {
        outcome.likelihood = noteLikelihood(weighWithInjection(observation, *prior, injected));
        ess_before_resampling_ = effectiveSampleSize();
        if (static_cast<double>(cloud_.size()) * config_.resample_effective_sample_ratio > *ess_before_resampling_) {
            resampleSystematic();
        }
        updateEstimate();
        return outcome;
    }
    score(cloud_.size());
    outcome.likelihood = noteLikelihood(cloud_.reweigh(log_likelihoods_, multiply));
    ess_before_resampling_ = effectiveSampleSize();
    if (static_cast<double>(cloud_.size()) * config_.resample_effective_sample_ratio > *ess_before_resampling_) {
        resampleScored();
    }
    // Weights that multiply need no second weighing: without a measured axis
    // nothing is injected.
    if (const std::size_t count = multiply ? 0 : injected; count > 0) {
        injectAround(observation, count);
        // Only the redrawn particles need scoring again: a copy made by
        // resampling has its source's pose, hence its log-likelihood.
        score(count);
        cloud_.setNormalizedWeights(log_likelihoods_);
    }
    updateEstimate();
    return outcome;
}

double ParticleFilter::weighWithInjection(const Observation& observation, const CloudMoments& prior,
                                          std::size_t injected) {
    // Two estimates of the posterior, mixed by their shares of the cloud: the
    // particles kept, a sample of the prior, weighted by prior weight x
    // likelihood; and the particles drawn around the fix (proposal q, the
    // fix's own Gaussian on its measured axes), weighted by likelihood x
    // prior / q, the prior being the Gaussian fitted to the cloud. Their pose
    // terms equal ln q, so what remains of them is the prior and the readings.
    const std::size_t n = cloud_.size();
    const double kept_share = static_cast<double>(n - injected) / static_cast<double>(n);
    double kept_weight = 0.0;
    for (std::size_t i = injected; i < n; ++i) {
        kept_weight += cloud_[i].weight;
    }
    const std::array<bool, 3> measured{likelihood_.x().measured, likelihood_.y().measured,
                                       likelihood_.heading().measured};
    constexpr double kFloorVariance = kMinPoseSigma * kMinPoseSigma;
    const AxesGaussian prior_density(prior, measured, {kFloorVariance, kFloorVariance, kFloorVariance});
    injectAround(observation, injected);
    score(n);
    log_weights_.resize(n);
    const double log_share = -std::log(static_cast<double>(n));
    double log_predicted = -std::numeric_limits<double>::infinity();
    double max_kept = -std::numeric_limits<double>::infinity();
    for (std::size_t i = injected; i < n; ++i) {
        max_kept = std::max(max_kept, log_likelihoods_[i]);
    }
    double predicted = 0.0;  // the kept particles' prior-weighted likelihood, relative to max_kept
    for (std::size_t i = 0; i < n; ++i) {
        const Particle& p = cloud_[i];
        if (i < injected) {
            const double readings = log_likelihoods_[i] - likelihood_.poseTerms(p.pose);
            log_weights_[i] = log_share + prior_density.logDensity(planar(p.pose)) + readings;
        } else if (p.weight > 0.0 && kept_weight > 0.0) {
            log_weights_[i] = std::log(p.weight * kept_share / kept_weight) + log_likelihoods_[i];
            predicted += p.weight / kept_weight * std::exp(log_likelihoods_[i] - max_kept);
        } else {
            log_weights_[i] = -std::numeric_limits<double>::infinity();
        }
    }
    if (predicted > 0.0) {
        log_predicted = std::log(predicted) + max_kept;
    }
    cloud_.setNormalizedWeights(log_weights_);
    return log_predicted;
}

double ParticleFilter::fixDistance(const CloudMoments& prior, const Observation& observation) const {
    const std::array<bool, 3> measured{likelihood_.x().measured, likelihood_.y().measured,
                                       likelihood_.heading().measured};
    std::array<double, 3> own{};
    for (int a = 0; a < 3; ++a) {
        const double s = measured[a] ? std::max(observation.sigma[a], kMinPoseSigma) : 0.0;
        own[a] = s * s;
    }
    return std::sqrt(AxesGaussian(prior, measured, own).mahalanobisSq(planar(observation.pose)));
}

std::optional<double> ParticleFilter::noteLikelihood(double log_predicted) {
    const int terms = likelihood_.terms(surfaces() != nullptr);
    if (terms == 0 || std::isnan(log_predicted)) {
        return std::nullopt;
    }
    // Per term, so that a fix of three axes and a single reading compare.
    const double relative = (log_predicted - likelihood_.peak(surfaces() != nullptr)) / terms;
    double likelihood = std::clamp(std::exp(relative), 0.0, 1.0);
    const double p = robustness_.false_reading_probability;
    if (p > 0.0 && terms == 1 && !likelihood_.measuresPose()) {
        // A single reading's mixture is (1 - p) h + p, h its hit model's: the
        // averages follow h, so that readings which keep disagreeing with the
        // cloud still tell, however little each one pulls.
        likelihood = std::max(0.0, (likelihood - p) / (1.0 - p));
    }
    const auto fold = [likelihood](std::optional<double>& average, double rate) {
        average = average ? *average + rate * (likelihood - *average) : likelihood;
    };
    fold(likelihood_short_, robustness_.likelihood_short_rate);
    fold(likelihood_long_, robustness_.likelihood_long_rate);
    return likelihood;
}

std::size_t ParticleFilter::recover() {
    const std::optional<TableRegion> table = tableRegion();
    if (!robustness_.recovery || !table || !likelihood_short_ || !likelihood_long_ || !(*likelihood_long_ > 0.0)) {
        return 0;
    }
    const double ratio = *likelihood_short_ / *likelihood_long_;
    if (!(ratio < robustness_.recovery_ratio)) {
        return 0;
    }
    const std::size_t n = cloud_.size();
    const double share = std::min(robustness_.recovery_max_share, 1.0 - ratio);
    const std::size_t count = std::min(n, static_cast<std::size_t>(std::lround(static_cast<double>(n) * share)));
    if (count == 0) {
        return 0;
    }
    // The last particles: injection around a fix takes the first ones.
    const std::size_t first = n - count;
    drawUniform(*table, first, count);
    // The rest keep their share of the weight, the new ones 1/N each.
    double kept = 0.0;
    for (std::size_t i = 0; i < first; ++i) {
        kept += cloud_[i].weight;
    }
    std::vector<Particle> particles = cloud_.particles();
    const double uniform = 1.0 / static_cast<double>(n);
    const double scale = kept > 0.0 ? static_cast<double>(first) * uniform / kept : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        particles[i].weight = i < first ? particles[i].weight * scale : uniform;
    }
    cloud_.assign(std::move(particles));
    return count;
}

void ParticleFilter::dropOffTable(std::size_t count) {
    const std::optional<TableRegion> table = tableRegion();
    if (!robustness_.keep_on_table || !table) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const foundation::Pose& p = cloud_[i].pose;
        if (!(p.x >= table->x_min && p.x <= table->x_max && p.y >= table->y_min && p.y <= table->y_max)) {
            log_likelihoods_[i] = -std::numeric_limits<double>::infinity();
        }
    }
}

void ParticleFilter::score(std::size_t count) {
    log_likelihoods_.resize(cloud_.size());
    likelihood_.score(std::span(cloud_.particles()).first(count), surfaces(), std::span(log_likelihoods_).first(count));
    dropOffTable(count);
}

void ParticleFilter::resampleSystematic() {
    if (cloud_.empty()) {
        sources_.clear();
        return;  // draws nothing
    }
    systematicSources(cloud_.particles(), uniformDeviate(engine_), sources_);
    cloud_.resample(sources_);
}

void ParticleFilter::resampleScored() {
    resampleSystematic();
    resampled_log_likelihoods_.resize(sources_.size());
    for (std::size_t j = 0; j < sources_.size(); ++j) {
        resampled_log_likelihoods_[j] = log_likelihoods_[sources_[j]];
    }
    log_likelihoods_.swap(resampled_log_likelihoods_);
}

std::size_t ParticleFilter::injectionCount() const {
    // Clamp before rounding: lround of NaN or of a huge value is unspecified.
    const double count = static_cast<double>(cloud_.size());
    const double wanted = count * config_.observation_injection_ratio;
    if (wanted >= count) {
        return cloud_.size();
    }
    return wanted > 0.0 ? static_cast<std::size_t>(std::lround(wanted)) : 0;
}

void ParticleFilter::injectAround(const Observation& observation, std::size_t count) {
    // Deviate objects only for the measured axes, in the order x, y, heading;
    // an unmeasured axis keeps its value and draws nothing.
    std::size_t axes = 0;
    const auto slotOf = [&axes](bool measured) { return measured ? axes++ : BatchedNormals::kMaxAxes; };
    const std::size_t slot_x = slotOf(likelihood_.x().measured);
    const std::size_t slot_y = slotOf(likelihood_.y().measured);
    const std::size_t slot_heading = slotOf(likelihood_.heading().measured);
    if (axes == 0) {
        return;
    }
    const auto& sigma = observation.sigma;
    const double sx = spreadFor(sigma[0]);
    const double sy = spreadFor(sigma[1]);
    const double sh = spreadFor(sigma[2]);
    const foundation::Pose& o = observation.pose;
    BatchedNormals normals;
    for (std::size_t first = 0; first < count; first += BatchedNormals::kBlock) {
        const std::size_t block = std::min(BatchedNormals::kBlock, count - first);
        normals.draw(engine_, axes, block);
        cloud_.movePoses(first, block, [&](std::size_t k, foundation::Pose& pose) {
            if (slot_x < axes) {
                pose.x = finiteOr(static_cast<float>(sx * normals.unit(slot_x, k)) + o.x, pose.x);
            }
            if (slot_y < axes) {
                pose.y = finiteOr(static_cast<float>(sy * normals.unit(slot_y, k)) + o.y, pose.y);
            }
            if (slot_heading < axes) {
                pose.heading = wrapHeading(
                    finiteOr(static_cast<float>(sh * normals.unit(slot_heading, k)) + o.heading, pose.heading));
            }
        });
    }
}

void ParticleFilter::updateEstimate() {
    if (const std::optional<PlanarEstimate> mean = weightedMean(cloud_)) {
        estimate_.x = mean->x;
        estimate_.y = mean->y;
        estimate_.heading = mean->heading;
    }
}

}  // namespace libvorn::localization
