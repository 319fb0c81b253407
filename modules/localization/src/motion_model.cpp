#include "libvorn/localization/motion_model.h"

#include <algorithm>
#include <cmath>

#include "finite.h"
#include "libvorn/localization/deviates.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {

MotionNoise MotionNoise::from(const LocalizationConfig& config) {
    return MotionNoise{config.process_translation_noise_m, config.process_translation_noise_per_m,
                       config.process_heading_noise_rad, config.process_heading_noise_per_rad};
}

double MotionModel::translationSigma(float dx, float dy) const {
    return std::max(kMinPoseSigma, std::hypot(static_cast<double>(dx), static_cast<double>(dy)) *
                                               noise_.translation_per_m +
                                           noise_.translation_m);
}

double MotionModel::headingSigma(float dheading) const {
    return std::max(kMinPoseSigma, std::fabs(static_cast<double>(dheading)) * noise_.heading_per_rad +
                                           noise_.heading_rad);
}

bool MotionModel::propagate(ParticleCloud& cloud, float dx, float dy, float dheading, Mt19937& engine) const {
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dheading)) {
        return false;  // no motion known
    }
    const double sigma_t = translationSigma(dx, dy);
    NormalDeviate draw_x(sigma_t);
    NormalDeviate draw_y(sigma_t);
    NormalDeviate draw_heading(headingSigma(dheading));
    cloud.movePoses(cloud.size(), [&](foundation::Pose& pose) {
        pose.x = finiteOr((static_cast<float>(draw_x(engine)) + dx) + pose.x, pose.x);
        pose.y = finiteOr((static_cast<float>(draw_y(engine)) + dy) + pose.y, pose.y);
        pose.heading =
            wrapHeading(finiteOr((dheading + pose.heading) + static_cast<float>(draw_heading(engine)), pose.heading));
    });
    return true;
}

}  // namespace libvorn::localization
