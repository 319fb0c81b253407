#include "libvorn/localization/particle_filter.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <utility>

#include "finite.h"
#include "libvorn/localization/deviates.h"
#include "libvorn/localization/pose_estimator.h"
#include "libvorn/localization/systematic_resampler.h"

namespace libvorn::localization {
namespace {

constexpr double kUnmeasuredSpread = 0.0001;  // m or rad: spread used for an infinite or NaN sigma

// The spread that seeding and injection draw with for a standard deviation.
double spreadFor(double sigma) { return std::isfinite(sigma) ? std::max(sigma, kMinPoseSigma) : kUnmeasuredSpread; }

}  // namespace

ParticleFilter::ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map)
    : config_(config),
      table_map_(std::move(table_map)),
      surfaces_(table_map_ ? std::optional<SurfaceIndex>(std::in_place, *table_map_) : std::nullopt),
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
    NormalDeviate draw_x(spreadFor(spread_x));
    NormalDeviate draw_y(spreadFor(spread_y));
    NormalDeviate draw_heading(spreadFor(spread_heading));
    const double weight = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        Particle p;
        p.pose.x = finiteOr(pose.x + static_cast<float>(draw_x(engine_)), pose.x);
        p.pose.y = finiteOr(pose.y + static_cast<float>(draw_y(engine_)), pose.y);
        p.pose.z = pose.z;
        p.pose.heading = wrapHeading(finiteOr(static_cast<float>(draw_heading(engine_)) + pose.heading, pose.heading));
        p.weight = weight;
        cloud_.add(p);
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
    const auto& sigma = observation.sigma;
    NormalDeviate draw_x(spreadFor(sigma[0]));
    NormalDeviate draw_y(spreadFor(sigma[1]));
    NormalDeviate draw_heading(spreadFor(sigma[2]));
    const foundation::Pose& o = observation.pose;
    const bool use_x = likelihood_.x().measured;
    const bool use_y = likelihood_.y().measured;
    const bool use_heading = likelihood_.heading().measured;
    cloud_.movePoses(count, [&](foundation::Pose& pose) {
        if (use_x) {
            pose.x = finiteOr(static_cast<float>(draw_x(engine_)) + o.x, pose.x);
        }
        if (use_y) {
            pose.y = finiteOr(static_cast<float>(draw_y(engine_)) + o.y, pose.y);
        }
        if (use_heading) {
            pose.heading = wrapHeading(finiteOr(static_cast<float>(draw_heading(engine_)) + o.heading, pose.heading));
        }
    });
}

void ParticleFilter::updateEstimate() {
    if (const std::optional<PlanarEstimate> mean = weightedMean(cloud_)) {
        estimate_.x = mean->x;
        estimate_.y = mean->y;
        estimate_.heading = mean->heading;
    }
}

}  // namespace libvorn::localization
