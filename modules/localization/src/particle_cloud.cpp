/*
 * Holds the weighted particles and turns log-likelihoods into weights that sum to one. The
 * weighing methods subtract the largest log-likelihood before exponentiating, then hand the sum to
 * scaleWeights, which divides by it or falls back to equal weights. Resampling copies poses
 * through a second buffer and levels the weights.
 */
#include "libvorn/localization/particle_cloud.h"

#include <cmath>
#include <limits>
#include <utility>

namespace libvorn::localization {
namespace {

// The running maximum of log-likelihoods: NaN never becomes the maximum, and
// on ties (such as -0 against +0) the earlier value stays.
double higherLogLikelihood(double max_ll, double ll) { return ll > max_ll ? ll : max_ll; }

}  // namespace

void ParticleCloud::assign(std::vector<Particle> particles) { particles_ = std::move(particles); }

void ParticleCloud::clearAndReserve(std::size_t count) {
    particles_.clear();
    particles_.reserve(count);
}

void ParticleCloud::add(const Particle& particle) { particles_.push_back(particle); }

// On entry each weight holds a log-likelihood, on return a normalized weight. Log-likelihoods
// -1000 and -1001 would both underflow to 0 in exp; shifted by the maximum they give 1 and 0.368,
// hence weights 0.731 and 0.269.
void ParticleCloud::normalizeWeights() {
    double max_ll = -std::numeric_limits<double>::infinity();
    for (const Particle& p : particles_) {
        max_ll = higherLogLikelihood(max_ll, p.weight);
    }
    double sum = 0.0;
    for (Particle& p : particles_) {
        p.weight = std::exp(p.weight - max_ll);
        sum += p.weight;
    }
    scaleWeights(sum);
}

// Needs at least one log-likelihood per particle, in particle order; the previous weights are
// ignored.
void ParticleCloud::setNormalizedWeights(std::span<const double> log_likelihoods) {
    double max_ll = -std::numeric_limits<double>::infinity();
    for (const double ll : log_likelihoods) {
        max_ll = higherLogLikelihood(max_ll, ll);
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < particles_.size(); ++i) {
        particles_[i].weight = std::exp(log_likelihoods[i] - max_ll);
        sum += particles_[i].weight;
    }
    scaleWeights(sum);
}

double ParticleCloud::reweigh(std::span<const double> log_likelihoods, bool multiply) {
    double max_ll = -std::numeric_limits<double>::infinity();
    for (const double ll : log_likelihoods) {
        max_ll = higherLogLikelihood(max_ll, ll);
    }
    double sum = 0.0;        // of exp(l - max l)
    double predicted = 0.0;  // of w exp(l - max l), w the weights as they were
    for (std::size_t i = 0; i < particles_.size(); ++i) {
        const double likelihood = std::exp(log_likelihoods[i] - max_ll);
        const double product = particles_[i].weight * likelihood;
        predicted += product;
        sum += likelihood;
        particles_[i].weight = multiply ? product : likelihood;
    }
    // Adding max_ll back undoes the shift, so the result is on the scale of the log-likelihoods
    // passed in.
    const double log_predicted =
        predicted > 0.0 ? std::log(predicted) + max_ll : -std::numeric_limits<double>::infinity();
    if (multiply) {
        if (predicted > 0.0 && std::isfinite(predicted)) {
            scaleWeights(predicted);
            return log_predicted;
        }
        // Every product vanished: the likelihoods alone, as specified.
        for (std::size_t i = 0; i < particles_.size(); ++i) {
            particles_[i].weight = std::exp(log_likelihoods[i] - max_ll);
        }
    }
    // The sum from the first loop fits both ways here, since the fallback above restores the same
    // likelihoods.
    scaleWeights(sum);
    return log_predicted;
}

void ParticleCloud::scaleWeights(double sum) {
    if (sum > 0.0 && std::isfinite(sum)) {
        for (Particle& p : particles_) {
            p.weight /= sum;
        }
    } else {
        // Also reached when one NaN or all log-likelihoods at minus infinity make the sum NaN.
        const double uniform = 1.0 / static_cast<double>(particles_.size());
        for (Particle& p : particles_) {
            p.weight = uniform;
        }
    }
}

double ParticleCloud::effectiveSampleSize() const {
    double sum_sq = 0.0;
    for (const Particle& p : particles_) {
        sum_sq += p.weight * p.weight;
    }
    // With normalized weights this runs from 1, one particle holding everything, to N for equal
    // weights.
    return sum_sq > 0.0 ? 1.0 / sum_sq : 0.0;
}

void ParticleCloud::resample(std::span<const std::size_t> sources) {
    const std::size_t n = particles_.size();
    const double weight = 1.0 / static_cast<double>(n);
    // A separate buffer, because a source may be drawn repeatedly and must still be intact when
    // read later.
    resampled_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
        resampled_[j] = Particle{particles_[sources[j]].pose, weight};
    }
    particles_.swap(resampled_);
}

}  // namespace libvorn::localization
