#include "libvorn/localization/particle_filter.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <utility>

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

}  // namespace

ParticleFilter::ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map,
                               const foundation::InterruptCheck& interrupted)
    : config_(config),
      table_map_(std::move(table_map)),
      surfaces_(table_map_ ? std::optional<SurfaceIndex>(std::in_place, *table_map_, interrupted) : std::nullopt),
      motion_(MotionNoise::from(config)),
      engine_(config.rng_seed) {}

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
}

void ParticleFilter::propagate(float dx, float dy, float dheading) {
    if (motion_.propagate(cloud_, dx, dy, dheading, engine_)) {
        updateEstimate();
    }
}

double ParticleFilter::logLikelihood(const Particle& particle, const Observation& observation) const {
    return ObservationLikelihood(observation)(particle.pose, surfaces());
}

void ParticleFilter::update(const Observation& observation) {
    likelihood_.assign(observation);
    score(cloud_.size());
    cloud_.setNormalizedWeights(log_likelihoods_);
    if (static_cast<double>(cloud_.size()) * config_.resample_effective_sample_ratio > effectiveSampleSize()) {
        resampleScored();
    }
    if (const std::size_t injected = injectionCount(); injected > 0) {
        injectAround(observation, injected);
        // Only the redrawn particles need scoring again: a copy made by
        // resampling has its source's pose, hence its log-likelihood.
        score(injected);
        cloud_.setNormalizedWeights(log_likelihoods_);
    }
    updateEstimate();
}

void ParticleFilter::score(std::size_t count) {
    log_likelihoods_.resize(cloud_.size());
    likelihood_.score(std::span(cloud_.particles()).first(count), surfaces(), std::span(log_likelihoods_).first(count));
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
