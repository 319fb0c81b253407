#include "libvorn/localization/pose_estimator.h"

#include <cmath>

#include "libvorn/localization/heading.h"

namespace libvorn::localization {

std::optional<PlanarEstimate> weightedMean(const ParticleCloud& cloud) {
    double total = 0.0, sum_x = 0.0, sum_y = 0.0, sum_sin = 0.0, sum_cos = 0.0;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const Particle& p = cloud[i];
        const double w = p.weight;
        total += w;
        sum_x += w * static_cast<double>(p.pose.x);
        sum_y += w * static_cast<double>(p.pose.y);
        sum_sin += w * cloud.trig(i).sin;
        sum_cos += w * cloud.trig(i).cos;
    }
    if (!(total > 0.0)) {
        return std::nullopt;
    }
    return PlanarEstimate{static_cast<float>(sum_x / total), static_cast<float>(sum_y / total),
                          wrapHeading(static_cast<float>(std::atan2(sum_sin, sum_cos)))};
}

}  // namespace libvorn::localization
