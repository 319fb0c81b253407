#include "libvorn/localization/motion_model.h"

#include <algorithm>
#include <cmath>

#include "libvorn/foundation/hypot.h"
#include "libvorn/localization/batched_normals.h"
#include "libvorn/localization/finite.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {

MotionNoise MotionNoise::from(const LocalizationConfig& config) {
    return MotionNoise{config.process_translation_noise_m, config.process_translation_noise_per_m,
                       config.process_heading_noise_rad, config.process_heading_noise_per_rad};
}

double MotionModel::translationSigma(float dx, float dy) const {
    return std::max(kMinPoseSigma,
                    foundation::hypot(static_cast<double>(dx), static_cast<double>(dy)) * noise_.translation_per_m +
                        noise_.translation_m);
}

double MotionModel::headingSigma(float dheading) const {
    return std::max(kMinPoseSigma,
                    std::fabs(static_cast<double>(dheading)) * noise_.heading_per_rad + noise_.heading_rad);
}

bool MotionModel::propagate(ParticleCloud& cloud, float dx, float dy, float dheading, Mt19937& engine) const {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dheading)) {
        return false;  // no motion known
    }
    const double sigma_t = translationSigma(dx, dy);
    const double sigma_h = headingSigma(dheading);
    // The deviates of one x, one y and one heading NormalDeviate per operation,
    // called in turn for each particle, drawn a block at a time.
    BatchedNormals normals;
    for (std::size_t first = 0; first < cloud.size(); first += BatchedNormals::kBlock) {
        const std::size_t count = std::min(BatchedNormals::kBlock, cloud.size() - first);
        normals.draw(engine, 3, count);
        cloud.movePoses(first, count, [&](std::size_t k, foundation::Pose& pose) {
            const float nx = static_cast<float>(sigma_t * normals.unit(0, k));
            const float ny = static_cast<float>(sigma_t * normals.unit(1, k));
            const float nh = static_cast<float>(sigma_h * normals.unit(2, k));
            pose.x = finiteOr((nx + dx) + pose.x, pose.x);
            pose.y = finiteOr((ny + dy) + pose.y, pose.y);
            pose.heading = wrapHeading(finiteOr((dheading + pose.heading) + nh, pose.heading));
        });
    }
    return true;
}

}  // namespace libvorn::localization
