/*
 * Moves a particle cloud by one motion increment and spreads it with Gaussian noise. One model
 * applies the same table-frame step to each particle; the other takes a robot-frame step, which
 * robotIncrement can derive, and rotates it by each particle's own heading. Both reject a
 * non-finite increment, compute their sigmas once, then work through the cloud in blocks, drawing
 * three deviates per particle from the caller's engine. Results therefore depend on the engine's
 * state and on the order of the draws.
 */
#include "libvorn/localization/motion_model.h"

#include <algorithm>
#include <cmath>

#include "libvorn/foundation/hypot.h"
#include "libvorn/localization/batched_normals.h"
#include "libvorn/localization/fast_sin_cos.h"
#include "libvorn/localization/finite.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {

MotionNoise MotionNoise::from(const LocalizationConfig& config) {
    return MotionNoise{config.process_translation_noise_m, config.process_translation_noise_per_m,
                       config.process_heading_noise_rad, config.process_heading_noise_per_rad};
}

// Grows linearly with the distance moved: with 0.01 fixed and 0.1 per metre, a step of (0.3, 0.4)
// gives 0.5 * 0.1 + 0.01 = 0.06. kMinPoseSigma comes first in std::max, so it also wins over a
// NaN.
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
    // Checked before any draw, so a rejected step leaves both the cloud and the engine as they
    // were.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dheading)) {
        return false;  // no motion known
    }
    const double sigma_t = translationSigma(dx, dy);
    const double sigma_h = headingSigma(dheading);
    // The deviates of one x, one y and one heading NormalDeviate per operation,
    // called in turn for each particle, drawn a block at a time.
    BatchedNormals normals;
    for (std::size_t first = 0; first < cloud.size(); first += BatchedNormals::kBlock) {
        // The last block may be shorter. An empty cloud never enters the loop, draws nothing and
        // still returns true.
        const std::size_t count = std::min(BatchedNormals::kBlock, cloud.size() - first);
        normals.draw(engine, 3, count);
        cloud.movePoses(first, count, [&](std::size_t k, foundation::Pose& pose) {
            const float nx = static_cast<float>(sigma_t * normals.unit(0, k));
            const float ny = static_cast<float>(sigma_t * normals.unit(1, k));
            const float nh = static_cast<float>(sigma_h * normals.unit(2, k));
            // The old value is the fallback, handled per component, so a bad x does not discard a
            // good y.
            pose.x = finiteOr((nx + dx) + pose.x, pose.x);
            pose.y = finiteOr((ny + dy) + pose.y, pose.y);
            pose.heading = wrapHeading(finiteOr((dheading + pose.heading) + nh, pose.heading));
        });
    }
    return true;
}

// Rotates a table-frame step by minus the heading. At a heading of 90 degrees, dx = 0 and dy = 1
// become forward 1 and left 0, up to rounding. The turn is the same in both frames.
RobotIncrement robotIncrement(float dx, float dy, float dheading, float heading) {
    const double c = std::cos(static_cast<double>(heading));
    const double s = std::sin(static_cast<double>(heading));
    return RobotIncrement{static_cast<float>(c * dx + s * dy), static_cast<float>(c * dy - s * dx), dheading};
}

RobotMotionNoise RobotMotionNoise::from(const LocalizationConfig& config, const Robustness& robustness) {
    return RobotMotionNoise{config.process_translation_noise_m, robustness.forward_noise_per_m,
                            robustness.strafe_noise_per_m,      config.process_heading_noise_rad,
                            robustness.turn_noise_per_rad,      robustness.turn_noise_per_m};
}

// Forward and strafe sigmas both scale with the whole distance, so a purely sideways step widens
// the forward spread too. Turn noise grows with the distance as well as with the turn, so driving
// straight also blurs the heading.
RobotMotionNoise::Sigmas RobotMotionNoise::sigmas(const RobotIncrement& increment) const {
    const double d = foundation::hypot(static_cast<double>(increment.forward), static_cast<double>(increment.left));
    const double turn = std::fabs(static_cast<double>(increment.turn));
    return Sigmas{std::max(kMinPoseSigma, fixed_m + d * forward_per_m),
                  std::max(kMinPoseSigma, fixed_m + d * strafe_per_m),
                  std::max(kMinPoseSigma, fixed_rad + turn * turn_per_rad + d * turn_per_m)};
}

bool RobotFrameMotionModel::propagate(ParticleCloud& cloud, const RobotIncrement& increment, Mt19937& engine) const {
    if (!std::isfinite(increment.forward) || !std::isfinite(increment.left) || !std::isfinite(increment.turn)) {
        return false;  // no motion known
    }
    const RobotMotionNoise::Sigmas sigma = noise_.sigmas(increment);
    const double forward = increment.forward;
    const double left = increment.left;
    BatchedNormals normals;
    double headings[BatchedNormals::kBlock];
    double sines[BatchedNormals::kBlock];
    double cosines[BatchedNormals::kBlock];
    for (std::size_t first = 0; first < cloud.size(); first += BatchedNormals::kBlock) {
        const std::size_t count = std::min(BatchedNormals::kBlock, cloud.size() - first);
        normals.draw(engine, 3, count);
        // This pass only reads the headings, so that the sines and cosines can be computed in a
        // plain loop before any pose changes. Here k counts within the block and must index the
        // arrays and the deviates alike.
        cloud.movePoses(first, count, [&](std::size_t k, const foundation::Pose& pose) {
            headings[k] = static_cast<double>(pose.heading);
        });
        // Stored headings lie in [-pi, pi), within the fast range; the same bits on every build.
        for (std::size_t k = 0; k < count; ++k) {
            fast_trig::fastSinCos<fast_trig::Unfused>(headings[k], sines[k], cosines[k]);
        }
        cloud.movePoses(first, count, [&](std::size_t k, foundation::Pose& pose) {
            // Noise is added along the robot's own axes before the rotation, so unequal forward
            // and strafe sigmas stretch the cloud along each particle's heading.
            const double f = forward + sigma.forward * normals.unit(0, k);
            const double l = left + sigma.left * normals.unit(1, k);
            const float turn = static_cast<float>(sigma.turn * normals.unit(2, k)) + increment.turn;
            // Uses the heading from before the turn. With a sine of 1 and a cosine of 0, f = 0.2
            // and l = 0 move the particle 0.2 in y.
            pose.x = finiteOr(static_cast<float>(f * cosines[k] - l * sines[k]) + pose.x, pose.x);
            pose.y = finiteOr(static_cast<float>(f * sines[k] + l * cosines[k]) + pose.y, pose.y);
            // Wrapped again because the next call's fast sine and cosine rely on stored headings
            // being in range.
            pose.heading = wrapHeading(finiteOr(pose.heading + turn, pose.heading));
        });
    }
    return true;
}

}  // namespace libvorn::localization
