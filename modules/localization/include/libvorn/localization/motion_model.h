#pragma once

#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/particle_cloud.h"
#include "libvorn/localization/records.h"

// Propagation of the cloud by an odometry delta. The delta is already in the
// table frame and is applied along the table axes, not rotated by a particle's
// heading; every particle gets its own Gaussian noise, whose spread grows with
// the size of the step.

namespace libvorn::localization {

// Standard deviations of the process noise of one step: a fixed part plus a
// part proportional to the motion. Both sigmas are floored at kMinPoseSigma.
struct MotionNoise {
    double translation_m = 0.0;      // m, per axis (x and y), per step
    double translation_per_m = 0.0;  // m of sigma per m travelled in the step
    double heading_rad = 0.0;        // rad per step
    double heading_per_rad = 0.0;    // rad of sigma per rad turned in the step

    // The four process_* fields of the configuration.
    static MotionNoise from(const LocalizationConfig& config);
};

class MotionModel {
public:
    explicit MotionModel(const MotionNoise& noise)
        : noise_(noise) {}

    // sigma_t = max(kMinPoseSigma, hypot(dx, dy) translation_per_m + translation_m), m.
    double translationSigma(float dx, float dy) const;
    // sigma_h = max(kMinPoseSigma, |dheading| heading_per_rad + heading_rad), rad.
    double headingSigma(float dheading) const;

    // Moves every particle by (dx, dy) m and dheading rad plus noise: per
    // particle, in this order, x and y each with a draw of sigma_t and the
    // heading with one of sigma_h (then wrapped); float additions grouped as
    // (draw + dx) + x and (dheading + heading) + draw. A component that would
    // not be finite keeps its value; z and the weights are untouched.
    // A non-finite delta moves nothing, draws nothing and returns false.
    bool propagate(ParticleCloud& cloud, float dx, float dy, float dheading, Mt19937& engine) const;

private:
    MotionNoise noise_;
};

}  // namespace libvorn::localization
