#include "libvorn/localization/particle_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "libvorn/localization/deviates.h"
#include "libvorn/localization/map_geometry.h"

namespace libvorn::localization {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSigmaFloor = 1e-6;       // m or rad, pose axes and process noise
constexpr double kSigmaFloor_cm = 0.001;   // surface distance sigma
constexpr double kUnmeasuredSpread = 0.0001;  // spread used for an infinite or NaN sigma
constexpr float kCmPerM = 100.0f;
// [-pi, pi) as floats: float(pi) lies above pi and float(-pi) below -pi.
constexpr float kHeadingMin = -3.14159250f;  // the float next to -pi inside the range
constexpr float kHeadingMax = 3.14159250f;   // the largest float below pi
constexpr double kMissedHitPenalty = 0.5;     // detected, but not within the hit threshold
constexpr double kFalseHitPenalty = 1.0;      // reported absent, but on a surface

double wrapToDouble(double angle) {
    double r = angle + kPi;
    if (!(std::fabs(r) < kTwoPi)) {  // fmod would return r itself: skip it
        r = std::fmod(r, kTwoPi);
    }
    if (r < 0.0) {
        r += kTwoPi;
    }
    return r - kPi;
}

// The running maximum of the log-likelihoods: NaN never becomes the maximum,
// and on ties (such as -0 against +0) the earlier value stays.
double higherLogLikelihood(double max_ll, double ll) { return ll > max_ll ? ll : max_ll; }

double spreadFor(double sigma) { return std::isfinite(sigma) ? std::max(sigma, kSigmaFloor) : kUnmeasuredSpread; }

// A component that would not be finite keeps its previous value: one NaN or
// infinity in a particle would otherwise spread to the estimate for good.
float finiteOr(float candidate, float previous) { return std::isfinite(candidate) ? candidate : previous; }

// One pose axis of an observation; an unmeasured axis (infinite or NaN sigma,
// or a non-finite observed value) contributes nothing and is not redrawn.
struct AxisModel {
    bool measured = false;
    double sigma = 1.0;  // floored
    double log_sigma = 0.0;

    AxisModel(double raw_sigma, float observed) {
        if (std::isfinite(raw_sigma) && std::isfinite(observed)) {
            measured = true;
            sigma = std::max(raw_sigma, kSigmaFloor);
            log_sigma = std::log(sigma);
        }
    }
    // Gaussian log term: -0.5 (e / s)^2 - ln s.
    double term(double error) const {
        if (!measured) {
            return 0.0;
        }
        const double z = error / sigma;
        return -0.5 * z * z - log_sigma;
    }
};

}  // namespace

struct ParticleFilter::PoseModel {
    AxisModel x, y, heading;
    explicit PoseModel(const Observation& o)
        : x(o.sigma[0], o.pose.x), y(o.sigma[1], o.pose.y), heading(o.sigma[2], o.pose.heading) {}
};

ParticleFilter::ParticleFilter(const LocalizationConfig& config, std::optional<map::WorldMap> table_map)
    : config_(config), table_map_(std::move(table_map)), engine_(config.rng_seed) {}

float ParticleFilter::wrapAngle(float angle_rad) {
    const float wrapped = static_cast<float>(wrapToDouble(static_cast<double>(angle_rad)));
    // Rounding to float can leave the range at either end (at +pi only by
    // rounding up): both ends stand for -pi.
    return wrapped > kHeadingMax || wrapped < kHeadingMin ? kHeadingMin : wrapped;
}

void ParticleFilter::setParticles(std::vector<Particle> particles) {
    for (const Particle& p : particles) {
        if (!std::isfinite(p.pose.x) || !std::isfinite(p.pose.y) || !std::isfinite(p.pose.z) ||
            !std::isfinite(p.pose.heading)) {
            throw std::invalid_argument("ParticleFilter::setParticles: particle poses must be finite");
        }
    }
    particles_ = std::move(particles);
    trig_current_ = false;
}

void ParticleFilter::seedAround(const foundation::Pose& requested, double spread_x, double spread_y,
                                double spread_heading) {
    // A non-finite component of the seeding pose keeps the estimate's value.
    const foundation::Pose pose{finiteOr(requested.x, estimate_.x), finiteOr(requested.y, estimate_.y),
                                finiteOr(requested.z, estimate_.z), finiteOr(requested.heading, estimate_.heading)};
    const std::size_t n = config_.particle_count >= 1 ? static_cast<std::size_t>(config_.particle_count) : 1;
    particles_.clear();
    particles_.reserve(n);
    NormalDeviate draw_x(spreadFor(spread_x));
    NormalDeviate draw_y(spreadFor(spread_y));
    NormalDeviate draw_heading(spreadFor(spread_heading));
    const double weight = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        Particle p;
        p.pose.x = finiteOr(pose.x + static_cast<float>(draw_x(engine_)), pose.x);
        p.pose.y = finiteOr(pose.y + static_cast<float>(draw_y(engine_)), pose.y);
        p.pose.z = pose.z;
        p.pose.heading = wrapAngle(finiteOr(static_cast<float>(draw_heading(engine_)) + pose.heading, pose.heading));
        p.weight = weight;
        particles_.push_back(p);
    }
    estimate_ = pose;
    estimate_.heading = wrapAngle(pose.heading);
    trig_current_ = false;
}

void ParticleFilter::propagate(float dx, float dy, float dheading) {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dheading)) {
        return;  // no motion known
    }
    const double sigma_t =
        std::max(kSigmaFloor, std::hypot(static_cast<double>(dx), static_cast<double>(dy)) *
                                      config_.process_translation_noise_per_m +
                                  config_.process_translation_noise_m);
    const double sigma_h = std::max(kSigmaFloor, std::fabs(static_cast<double>(dheading)) *
                                                         config_.process_heading_noise_per_rad +
                                                     config_.process_heading_noise_rad);
    NormalDeviate draw_x(sigma_t);
    NormalDeviate draw_y(sigma_t);
    NormalDeviate draw_heading(sigma_h);
    // The delta is already in the table frame: it is applied unrotated.
    for (Particle& p : particles_) {
        p.pose.x = finiteOr((static_cast<float>(draw_x(engine_)) + dx) + p.pose.x, p.pose.x);
        p.pose.y = finiteOr((static_cast<float>(draw_y(engine_)) + dy) + p.pose.y, p.pose.y);
        p.pose.heading = wrapAngle(
            finiteOr((dheading + p.pose.heading) + static_cast<float>(draw_heading(engine_)), p.pose.heading));
    }
    updateEstimate();
}

double ParticleFilter::logLikelihood(const Particle& particle, const Observation& observation) const {
    return logLikelihood(particle, observation, PoseModel(observation));
}

double ParticleFilter::logLikelihood(const Particle& particle, const Observation& observation,
                                     const PoseModel& model) const {
    const foundation::Pose& p = particle.pose;
    const foundation::Pose& o = observation.pose;
    const double ex = static_cast<double>(p.x - o.x);
    const double ey = static_cast<double>(p.y - o.y);
    const double eh = wrapToDouble(static_cast<double>(p.heading - o.heading));
    double ll = model.y.term(ey) + model.x.term(ex) + model.heading.term(eh);
    if (!table_map_ || observation.surface_measurements.empty()) {
        return ll;
    }

    const map::WorldMap& table = *table_map_;
    const float x_cm = p.x * kCmPerM;
    const float y_cm = p.y * kCmPerM;
    const float cos_h = std::cos(p.heading);
    const float sin_h = std::sin(p.heading);
    for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
        // One pass gives both the hit test and the nearest distance of the kind.
        const TablePoint sensor = projectSensor(x_cm, y_cm, cos_h, sin_h, m.sensor);
        const NearestSurface nearest = m.kind == Observation::SurfaceKind::LINE
                                           ? nearestLine(table, sensor.x_cm, sensor.y_cm)
                                           : nearestWall(table, sensor.x_cm, sensor.y_cm);
        const double d = static_cast<double>(nearest.distance_cm);
        const double s = std::max(kSigmaFloor_cm, m.sigma_cm);
        const double r = d / s;
        const double q = 0.5 * r * r;
        if (m.detected) {
            ll = ll - q - std::log(s);
            if (!nearest.hit) {
                ll -= kMissedHitPenalty;
            }
        } else if (nearest.hit) {
            ll -= q + kFalseHitPenalty;
        } else {
            ll -= std::exp(-0.5 * r * r);
        }
    }
    return ll;
}

void ParticleFilter::normalizeWeights() {
    double max_ll = -std::numeric_limits<double>::infinity();
    for (const Particle& p : particles_) {
        max_ll = higherLogLikelihood(max_ll, p.weight);
    }
    normalizeWeights(max_ll);
}

void ParticleFilter::normalizeWeights(double max_ll) {
    double sum = 0.0;
    for (Particle& p : particles_) {
        p.weight = std::exp(p.weight - max_ll);
        sum += p.weight;
    }
    if (sum > 0.0 && std::isfinite(sum)) {
        for (Particle& p : particles_) {
            p.weight /= sum;
        }
    } else {
        const double uniform = 1.0 / static_cast<double>(particles_.size());
        for (Particle& p : particles_) {
            p.weight = uniform;
        }
    }
}

double ParticleFilter::effectiveSampleSize() const {
    double sum_sq = 0.0;
    for (const Particle& p : particles_) {
        sum_sq += p.weight * p.weight;
    }
    return sum_sq > 0.0 ? 1.0 / sum_sq : 0.0;
}

void ParticleFilter::resampleSystematic() {
    resample(nullptr, false);
    trig_current_ = false;
}

void ParticleFilter::resample(std::vector<double>* log_likelihoods, bool with_trig) {
    const std::size_t n = particles_.size();
    if (n == 0) {
        return;
    }
    const double step = 1.0 / static_cast<double>(n);
    const double u0 = uniformDeviate(engine_) * step;
    // The scratch cloud keeps its capacity across calls: no allocation once sized.
    resampled_.resize(n);
    if (log_likelihoods != nullptr) {
        resampled_log_likelihoods_.resize(n);
    }
    if (with_trig) {
        resampled_trig_.resize(n);
    }
    double cumulative = particles_[0].weight;
    std::size_t i = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) * step + u0;
        while (t > cumulative && i + 1 < n) {
            ++i;
            cumulative += particles_[i].weight;
        }
        resampled_[j] = Particle{particles_[i].pose, step};
        if (log_likelihoods != nullptr) {
            resampled_log_likelihoods_[j] = (*log_likelihoods)[i];
        }
        if (with_trig) {
            resampled_trig_[j] = trig_[i];
        }
    }
    particles_.swap(resampled_);
    if (log_likelihoods != nullptr) {
        log_likelihoods->swap(resampled_log_likelihoods_);
    }
    if (with_trig) {
        trig_.swap(resampled_trig_);
    }
}

void ParticleFilter::update(const Observation& observation) {
    const PoseModel model(observation);
    const std::size_t n = particles_.size();
    const bool reuse_trig = trig_current_ && trig_.size() == n;
    // Kept per particle: a copy made by resampling has its source's pose, hence
    // its log-likelihood, so only injected particles need scoring again.
    log_likelihoods_.resize(n);
    double max_ll = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const double ll = logLikelihood(particles_[i], observation, model);
        log_likelihoods_[i] = ll;
        particles_[i].weight = ll;
        max_ll = higherLogLikelihood(max_ll, ll);
    }
    normalizeWeights(max_ll);

    const double count = static_cast<double>(n);
    if (count * config_.resample_effective_sample_ratio > effectiveSampleSize()) {
        resample(&log_likelihoods_, reuse_trig);
    }

    // Clamp before rounding: lround of NaN or of a huge value is unspecified.
    const double wanted = count * config_.observation_injection_ratio;
    std::size_t injected = 0;
    if (wanted >= count) {
        injected = n;
    } else if (wanted > 0.0) {
        injected = static_cast<std::size_t>(std::lround(wanted));
    }

    if (injected > 0) {
        const auto& sigma = observation.sigma;
        const bool use_x = model.x.measured;
        const bool use_y = model.y.measured;
        const bool use_heading = model.heading.measured;
        NormalDeviate draw_x(spreadFor(sigma[0]));
        NormalDeviate draw_y(spreadFor(sigma[1]));
        NormalDeviate draw_heading(spreadFor(sigma[2]));
        const foundation::Pose& o = observation.pose;
        for (std::size_t i = 0; i < injected; ++i) {
            foundation::Pose& pose = particles_[i].pose;
            if (use_x) {
                pose.x = finiteOr(static_cast<float>(draw_x(engine_)) + o.x, pose.x);
            }
            if (use_y) {
                pose.y = finiteOr(static_cast<float>(draw_y(engine_)) + o.y, pose.y);
            }
            if (use_heading) {
                pose.heading = wrapAngle(finiteOr(static_cast<float>(draw_heading(engine_)) + o.heading, pose.heading));
            }
            log_likelihoods_[i] = logLikelihood(particles_[i], observation, model);
        }
        max_ll = -std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
            const double ll = log_likelihoods_[i];
            particles_[i].weight = ll;
            max_ll = higherLogLikelihood(max_ll, ll);
        }
        normalizeWeights(max_ll);
    }
    updateEstimate(reuse_trig ? injected : n);
}

void ParticleFilter::updateEstimate() { updateEstimate(particles_.size()); }

void ParticleFilter::updateEstimate(std::size_t stale) {
    const std::size_t n = particles_.size();
    if (n == 0) {
        return;
    }
    trig_.resize(n);
    for (std::size_t i = 0; i < stale; ++i) {
        const double heading = static_cast<double>(particles_[i].pose.heading);
        trig_[i] = HeadingTrig{std::sin(heading), std::cos(heading)};
    }
    trig_current_ = true;
    double total = 0.0, sum_x = 0.0, sum_y = 0.0, sum_sin = 0.0, sum_cos = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Particle& p = particles_[i];
        const double w = p.weight;
        total += w;
        sum_x += w * static_cast<double>(p.pose.x);
        sum_y += w * static_cast<double>(p.pose.y);
        sum_sin += w * trig_[i].sin;
        sum_cos += w * trig_[i].cos;
    }
    if (total > 0.0) {
        estimate_.x = static_cast<float>(sum_x / total);
        estimate_.y = static_cast<float>(sum_y / total);
        estimate_.heading = wrapAngle(static_cast<float>(std::atan2(sum_sin, sum_cos)));
    }
}

}  // namespace libvorn::localization
