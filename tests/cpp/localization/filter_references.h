#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "libvorn/localization/heading.h"
#include "libvorn/localization/pose_estimator.h"
#include "libvorn/localization/records.h"

// Small builders and reference computations shared by the filter's tests.

namespace vorn::testing {

// An observation that measures no pose axis and carries one surface reading
// of `kind`, sensor at the robot's centre.
inline libvorn::localization::Observation surfaceOnly(libvorn::localization::Observation::SurfaceKind kind,
                                                      bool detected, double sigma_cm) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    libvorn::localization::Observation o;
    o.sigma = {kInf, kInf, kInf};
    libvorn::localization::Observation::SurfaceMeasurement m;
    m.kind = kind;
    m.detected = detected;
    m.sigma_cm = sigma_cm;
    o.surface_measurements.push_back(m);
    return o;
}

// The estimate as the library's sine, cosine and atan2 give it for every
// heading, summed in cloud order; nothing without a positive total weight.
inline std::optional<libvorn::localization::PlanarEstimate> exactMean(
    std::span<const libvorn::localization::Particle> particles) {
    double total = 0.0, sum_x = 0.0, sum_y = 0.0, sum_sin = 0.0, sum_cos = 0.0;
    for (const libvorn::localization::Particle& p : particles) {
        const double h = p.pose.heading;
        total += p.weight;
        sum_x += p.weight * static_cast<double>(p.pose.x);
        sum_y += p.weight * static_cast<double>(p.pose.y);
        sum_sin += p.weight * std::sin(h);
        sum_cos += p.weight * std::cos(h);
    }
    if (!(total > 0.0)) {
        return std::nullopt;
    }
    return libvorn::localization::PlanarEstimate{
        static_cast<float>(sum_x / total), static_cast<float>(sum_y / total),
        libvorn::localization::wrapHeading(static_cast<float>(std::atan2(sum_sin, sum_cos)))};
}

}  // namespace vorn::testing
