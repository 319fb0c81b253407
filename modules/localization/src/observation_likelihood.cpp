#include "libvorn/localization/observation_likelihood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"
#include "libvorn/localization/cpu_features.h"

namespace libvorn::localization {
namespace {

// The foundation's factor as a float: surface readings are scored in float centimetres.
constexpr float kCmPerM = static_cast<float>(foundation::kCmPerM);

// +0 or v, by a mask of all zeros or all ones: subtracting it selects
// without a conditional floating-point operation (x - +0 is x, bit for bit),
// so that loops over particles compile to vectors.
double maskedTerm(double v, std::uint64_t mask) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & mask);
}
std::uint64_t maskOf(std::uint8_t flag) { return 0u - static_cast<std::uint64_t>(flag); }

// The pose of particle i, for addSurfaceTerms.
struct ParticlePoses {
    std::span<const Particle> particles;
    const foundation::Pose& operator()(std::size_t i) const { return particles[i].pose; }
};

}  // namespace

template <class PoseAt>
inline __attribute__((always_inline)) void ObservationLikelihood::addSurfaceTerms(std::size_t count, PoseAt poseAt,
                                                                                  const SurfaceIndex* surfaces,
                                                                                  double* ll) const {
    if (surfaces == nullptr || surfaces_.empty()) {
        return;
    }
    // Reading by reading over a block of particles: each particle still
    // takes its readings' terms in order, and the sensor projections share
    // one float sine and cosine per particle. The loops without calls have
    // no branches, so that they compile to vectors.
    constexpr std::size_t kBlock = 64;
    float x_cm[kBlock];
    float y_cm[kBlock];
    float cos_h[kBlock];
    float sin_h[kBlock];
    float sensor_x_cm[kBlock];
    float sensor_y_cm[kBlock];
    std::uint32_t cell[kBlock];
    float distance_cm[kBlock];
    std::uint8_t hit[kBlock];
    std::uint8_t needed[kBlock];  // a query, then an exponential
    double exponent[kBlock];
    std::uint8_t pending[kBlock];  // the particles that need it, packed at the front
    float query_x_cm[kBlock];
    float query_y_cm[kBlock];
    std::uint32_t query_cell[kBlock];
    float query_distance_cm[kBlock];
    std::uint8_t query_hit[kBlock];
    for (std::size_t first = 0; first < count; first += kBlock) {
        const std::size_t n = std::min(kBlock, count - first);
        for (std::size_t k = 0; k < n; ++k) {
            const foundation::Pose& pose = poseAt(first + k);
            x_cm[k] = pose.x * kCmPerM;
            y_cm[k] = pose.y * kCmPerM;
            cos_h[k] = std::cos(pose.heading);
            sin_h[k] = std::sin(pose.heading);
        }
        double* const out = ll + first;
        for (const SurfaceTerm& m : surfaces_) {
            const SegmentGrid& grid = m.kind == Observation::SurfaceKind::LINE ? surfaces->lines() : surfaces->walls();
            // Locals: stores to out cannot change them.
            const map::SensorOffset sensor = m.sensor;
            const double sigma_cm = m.sigma_cm;
            const double log_sigma = m.log_sigma;
            // Projections and cells in one pass, the queries in the next:
            // the processor overlaps more queries when nothing else is between them.
            for (std::size_t k = 0; k < n; ++k) {
                const TablePoint p = projectSensor(x_cm[k], y_cm[k], cos_h[k], sin_h[k], sensor);
                sensor_x_cm[k] = p.x_cm;
                sensor_y_cm[k] = p.y_cm;
                cell[k] = grid.cellAt(p.x_cm, p.y_cm);
            }
            if (m.detected) {
                grid.nearestEach(sensor_x_cm, sensor_y_cm, cell, n, distance_cm, hit);
                for (std::size_t k = 0; k < n; ++k) {
                    const double r = static_cast<double>(distance_cm[k]) / sigma_cm;
                    const double q = 0.5 * r * r;
                    const double l = out[k] - q - log_sigma;
                    out[k] = l - maskedTerm(kMissedHitPenalty, ~maskOf(hit[k]));
                }
                continue;
            }
            // Reported absent. Where the cell proves no hit and a distance
            // whose exp(-r^2 / 2) cannot change the sum (the term is monotonic
            // in the distance; a zero floor never qualifies), the floor scores
            // the same as the query.
            for (std::size_t k = 0; k < n; ++k) {
                distance_cm[k] = grid.quietFloor(cell[k]);
                hit[k] = 0;
            }
            for (std::size_t k = 0; k < n; ++k) {
                const double r = static_cast<double>(distance_cm[k]) / sigma_cm;
                needed[k] = !negligibleExp(out[k], -0.5 * r * r);
            }
            std::size_t queries = 0;
            for (std::size_t k = 0; k < n; ++k) {
                queries += needed[k];
            }
            if (queries == n) {
                // Every particle (a dense map): nothing to pack.
                grid.nearestEach(sensor_x_cm, sensor_y_cm, cell, n, distance_cm, hit);
            } else {
                queries = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    pending[queries] = static_cast<std::uint8_t>(k);
                    query_x_cm[queries] = sensor_x_cm[k];
                    query_y_cm[queries] = sensor_y_cm[k];
                    query_cell[queries] = cell[k];
                    queries += needed[k];
                }
                grid.nearestEach(query_x_cm, query_y_cm, query_cell, queries, query_distance_cm, query_hit);
                for (std::size_t j = 0; j < queries; ++j) {
                    distance_cm[pending[j]] = query_distance_cm[j];
                    hit[pending[j]] = query_hit[j];
                }
            }
            for (std::size_t k = 0; k < n; ++k) {
                const double r = static_cast<double>(distance_cm[k]) / sigma_cm;
                const double q = 0.5 * r * r;
                const double e = -0.5 * r * r;
                exponent[k] = e;
                needed[k] = !hit[k] & !negligibleExp(out[k], e);
                out[k] -= maskedTerm(q + kFalseHitPenalty, maskOf(hit[k]));
            }
            std::size_t exponentials = 0;
            for (std::size_t k = 0; k < n; ++k) {
                pending[exponentials] = static_cast<std::uint8_t>(k);
                exponentials += needed[k];
            }
            for (std::size_t j = 0; j < exponentials; ++j) {
                const std::size_t k = pending[j];
                out[k] -= std::exp(exponent[k]);
            }
        }
    }
}

AxisTerm::AxisTerm(double raw_sigma, float observed) {
    if (std::isfinite(raw_sigma) && std::isfinite(observed)) {
        measured = true;
        sigma = std::max(raw_sigma, kMinPoseSigma);
        log_sigma = std::log(sigma);
    }
}

void ObservationLikelihood::assign(const Observation& observation) {
    observed_ = observation.pose;
    x_ = AxisTerm(observation.sigma[0], observed_.x);
    y_ = AxisTerm(observation.sigma[1], observed_.y);
    heading_ = AxisTerm(observation.sigma[2], observed_.heading);
    surfaces_.clear();
    for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
        const double s = std::max(kMinSurfaceSigma_cm, m.sigma_cm);
        surfaces_.push_back(SurfaceTerm{m.kind, m.sensor, m.detected, s, std::log(s)});
    }
}

double ObservationLikelihood::poseTerms(const foundation::Pose& pose) const {
    const double ex = static_cast<double>(pose.x - observed_.x);
    const double ey = static_cast<double>(pose.y - observed_.y);
    // Wrapped in double, not rounded to float. At the wrap's end the error may
    // come out as -pi where pi is meant: the square is the same.
    const double eh = foundation::wrapAngle(static_cast<double>(pose.heading - observed_.heading));
    return y_(ey) + x_(ex) + heading_(eh);
}

double ObservationLikelihood::operator()(const foundation::Pose& pose, const SurfaceIndex* surfaces) const {
    double ll = poseTerms(pose);
    addSurfaceTerms(1, [&pose](std::size_t) -> const foundation::Pose& { return pose; }, surfaces, &ll);
    return ll;
}

void ObservationLikelihood::score(std::span<const Particle> particles, const SurfaceIndex* surfaces,
                                  std::span<double> out) const {
    for (std::size_t i = 0; i < particles.size(); ++i) {
        out[i] = poseTerms(particles[i].pose);
    }
#if defined(VORN_RUNTIME_DISPATCH)
    if (cpu::hasAvx2()) {
        addParticleTermsWide(particles, surfaces, out.data());
        return;
    }
#endif
    addSurfaceTerms(particles.size(), ParticlePoses{particles}, surfaces, out.data());
}

#if defined(VORN_RUNTIME_DISPATCH)
// The same loops compiled for 8-lane integer and float vectors, where the
// cells' 32-bit products and unsigned comparisons also take fewer instructions.
__attribute__((target("avx2"))) void ObservationLikelihood::addParticleTermsWide(std::span<const Particle> particles,
                                                                                 const SurfaceIndex* surfaces,
                                                                                 double* ll) const {
    addSurfaceTerms(particles.size(), ParticlePoses{particles}, surfaces, ll);
}
#endif

}  // namespace libvorn::localization
