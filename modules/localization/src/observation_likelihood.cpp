#include "libvorn/localization/observation_likelihood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"

namespace libvorn::localization {
namespace {

// The foundation's factor as a float: surface readings are scored in float centimetres.
constexpr float kCmPerM = static_cast<float>(foundation::kCmPerM);

}  // namespace

bool negligibleExp(double l, double e) {
    const int biased_exponent = static_cast<int>((std::bit_cast<std::uint64_t>(l) >> 52) & 0x7ff);
    if (biased_exponent == 0 || biased_exponent == 0x7ff) {
        return false;
    }
    return e < static_cast<double>(biased_exponent - 1023 - 56) * std::numbers::ln2;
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
    addSurfaceTerms(
        particles.size(), [particles](std::size_t i) -> const foundation::Pose& { return particles[i].pose; }, surfaces,
        out.data());
}

template <class PoseAt>
void ObservationLikelihood::addSurfaceTerms(std::size_t count, PoseAt poseAt, const SurfaceIndex* surfaces,
                                            double* ll) const {
    if (surfaces == nullptr || surfaces_.empty()) {
        return;
    }
    // Reading by reading over a block of particles: each particle still
    // takes its readings' terms in order, and the sensor projections share
    // one float sine and cosine per particle.
    constexpr std::size_t kBlock = 64;
    float x_cm[kBlock];
    float y_cm[kBlock];
    float cos_h[kBlock];
    float sin_h[kBlock];
    float sensor_x_cm[kBlock];
    float sensor_y_cm[kBlock];
    std::uint32_t cell[kBlock];
    float distance_cm[kBlock];
    bool hit[kBlock];
    double exponent[kBlock];
    std::uint8_t pending[kBlock];  // particles of the block that still need a query or an exponential
    std::uint32_t query_cell[kBlock];
    float query_distance_cm[kBlock];
    bool query_hit[kBlock];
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
            // The queries first, then the terms: the terms' divisions and
            // exponentials then overlap instead of waiting behind the queries.
            const SegmentGrid& grid = m.kind == Observation::SurfaceKind::LINE ? surfaces->lines() : surfaces->walls();
            if (m.detected) {
                // Projections and cells in one pass, the queries in the next:
                // short loop bodies let the processor overlap more queries.
                for (std::size_t k = 0; k < n; ++k) {
                    const TablePoint sensor = projectSensor(x_cm[k], y_cm[k], cos_h[k], sin_h[k], m.sensor);
                    sensor_x_cm[k] = sensor.x_cm;
                    sensor_y_cm[k] = sensor.y_cm;
                    cell[k] = grid.cellAt(sensor.x_cm, sensor.y_cm);
                }
                grid.nearestEach(sensor_x_cm, sensor_y_cm, cell, n, distance_cm, hit);
                for (std::size_t k = 0; k < n; ++k) {
                    const double r = static_cast<double>(distance_cm[k]) / m.sigma_cm;
                    const double q = 0.5 * r * r;
                    const double l = out[k] - q - m.log_sigma;
                    const double missed = l - kMissedHitPenalty;
                    out[k] = hit[k] ? l : missed;
                }
                continue;
            }
            // Reported absent. Where the cell proves no hit and a distance
            // whose exp(-r^2 / 2) cannot change the sum (the term is monotonic
            // in the distance; a zero floor never qualifies), the floor scores
            // the same as the query. The queries and exponentials that remain
            // are listed first, so that no branch depends on the particle.
            // The points to query are packed at the front of sensor_*_cm and query_cell.
            std::size_t queries = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const TablePoint sensor = projectSensor(x_cm[k], y_cm[k], cos_h[k], sin_h[k], m.sensor);
                cell[k] = grid.cellAt(sensor.x_cm, sensor.y_cm);
                const float floor_cm = grid.quietFloor(cell[k]);
                const double r = static_cast<double>(floor_cm) / m.sigma_cm;
                distance_cm[k] = floor_cm;
                hit[k] = false;
                pending[queries] = static_cast<std::uint8_t>(k);
                sensor_x_cm[queries] = sensor.x_cm;
                sensor_y_cm[queries] = sensor.y_cm;
                query_cell[queries] = cell[k];
                queries += !negligibleExp(out[k], -0.5 * r * r);
            }
            grid.nearestEach(sensor_x_cm, sensor_y_cm, query_cell, queries, query_distance_cm, query_hit);
            for (std::size_t j = 0; j < queries; ++j) {
                distance_cm[pending[j]] = query_distance_cm[j];
                hit[pending[j]] = query_hit[j];
            }
            std::size_t exponentials = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const double r = static_cast<double>(distance_cm[k]) / m.sigma_cm;
                const double q = 0.5 * r * r;
                const double e = -0.5 * r * r;
                exponent[k] = e;
                pending[exponentials] = static_cast<std::uint8_t>(k);
                exponentials += !hit[k] & !negligibleExp(out[k], e);
                // Minus the false-hit term or minus +0 (which leaves every value as it is), selected by mask.
                const std::uint64_t mask = 0u - static_cast<std::uint64_t>(hit[k]);
                out[k] -= std::bit_cast<double>(std::bit_cast<std::uint64_t>(q + kFalseHitPenalty) & mask);
            }
            for (std::size_t j = 0; j < exponentials; ++j) {
                const std::size_t k = pending[j];
                out[k] -= std::exp(exponent[k]);
            }
        }
    }
}

}  // namespace libvorn::localization
