#pragma once

#include <array>
#include <optional>

#include "libvorn/localization/particle_cloud.h"

// The pose estimate of a cloud: its weighted mean, with the heading averaged
// on the circle (atan2 of the weighted sine and cosine sums), so that headings
// of 3.1 and -3.1 average to about pi, not 0. Sums in double.

namespace libvorn::localization {

struct PlanarEstimate {
    float x = 0.0f;        // m, table frame
    float y = 0.0f;        // m
    float heading = 0.0f;  // rad, in [-pi, pi)
};

// sum(w x) / sum(w) and sum(w y) / sum(w) rounded to float, and the wrapped
// float atan2(sum(w sin h), sum(w cos h)); nothing when the cloud is empty or
// its weights do not sum to more than 0.
std::optional<PlanarEstimate> weightedMean(const ParticleCloud& cloud);

// 3 x 3 over x, y, heading (m^2, m rad, rad^2), row by row.
using PoseCovariance = std::array<std::array<double, 3>, 3>;

// The weighted mean (x, y in double, heading as atan2 of the weighted sine
// and cosine sums) and the weighted covariance around it, heading deviations
// wrapped to [-pi, pi). Nothing when the cloud is empty or its weights do not
// sum to more than 0.
struct CloudMoments {
    std::array<double, 3> mean{};  // m, m, rad
    PoseCovariance covariance{};
};
std::optional<CloudMoments> cloudMoments(const ParticleCloud& cloud);

}  // namespace libvorn::localization
