#include "libvorn/localization/observation_likelihood.h"

#include <algorithm>
#include <cmath>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"

namespace libvorn::localization {
namespace {

// The foundation's factor as a float: surface readings are scored in float centimetres.
constexpr float kCmPerM = static_cast<float>(foundation::kCmPerM);

}  // namespace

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

double ObservationLikelihood::operator()(const foundation::Pose& pose, const SurfaceIndex* surfaces) const {
    const double ex = static_cast<double>(pose.x - observed_.x);
    const double ey = static_cast<double>(pose.y - observed_.y);
    // Wrapped in double, not rounded to float. At the wrap's end the error may
    // come out as -pi where pi is meant: the square is the same.
    const double eh = foundation::wrapAngle(static_cast<double>(pose.heading - observed_.heading));
    double ll = y_(ey) + x_(ex) + heading_(eh);
    if (surfaces == nullptr || surfaces_.empty()) {
        return ll;
    }

    const float x_cm = pose.x * kCmPerM;
    const float y_cm = pose.y * kCmPerM;
    const float cos_h = std::cos(pose.heading);
    const float sin_h = std::sin(pose.heading);
    for (const SurfaceTerm& m : surfaces_) {
        // One pass gives both the hit test and the nearest distance of the kind.
        const TablePoint sensor = projectSensor(x_cm, y_cm, cos_h, sin_h, m.sensor);
        const NearestSurface nearest = m.kind == Observation::SurfaceKind::LINE
                                           ? surfaces->nearestLine(sensor.x_cm, sensor.y_cm)
                                           : surfaces->nearestWall(sensor.x_cm, sensor.y_cm);
        const double d = static_cast<double>(nearest.distance_cm);
        const double r = d / m.sigma_cm;
        const double q = 0.5 * r * r;
        if (m.detected) {
            ll = ll - q - m.log_sigma;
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

void ObservationLikelihood::score(std::span<const Particle> particles, const SurfaceIndex* surfaces,
                                  std::span<double> out) const {
    for (std::size_t i = 0; i < particles.size(); ++i) {
        out[i] = (*this)(particles[i].pose, surfaces);
    }
}

}  // namespace libvorn::localization
