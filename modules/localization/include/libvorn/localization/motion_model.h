#pragma once

#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/particle_cloud.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"

// Propagation of the cloud by an odometry delta. As specified, the delta is
// in the table frame and is applied along the table axes, not rotated by a
// particle's heading. In the robot frame (an option) the increment is taken
// in the odometry's own frame and applied along each particle's heading, so
// that a cloud whose heading was corrected moves where its heading points.
// Every particle gets its own Gaussian noise, whose spread grows with the
// size of the step.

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

// The odometry's increment of one step in its own frame, at its previous heading.
struct RobotIncrement {
    float forward = 0.0f;  // m along the heading
    float left = 0.0f;     // m to the left of it
    float turn = 0.0f;     // rad, counter-clockwise
};
// The table-frame delta (dx, dy) m rotated into the frame of `heading` rad.
RobotIncrement robotIncrement(float dx, float dy, float dheading, float heading);

// Standard deviations of the robot-frame noise of one step, with d the
// length of the increment (m) and |turn| (rad): forward fixed_m + d
// forward_per_m, left fixed_m + d strafe_per_m, turn fixed_rad + |turn|
// turn_per_rad + d turn_per_m; each floored at kMinPoseSigma.
struct RobotMotionNoise {
    double fixed_m = 0.0;
    double forward_per_m = 0.0;
    double strafe_per_m = 0.0;
    double fixed_rad = 0.0;
    double turn_per_rad = 0.0;
    double turn_per_m = 0.0;

    // The fixed parts from the configuration, the rest from the robustness options.
    static RobotMotionNoise from(const LocalizationConfig& config, const Robustness& robustness);
    struct Sigmas {
        double forward, left, turn;
    };
    Sigmas sigmas(const RobotIncrement& increment) const;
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

class RobotFrameMotionModel {
public:
    explicit RobotFrameMotionModel(const RobotMotionNoise& noise)
        : noise_(noise) {}

    // Moves every particle by the increment plus noise, along its own
    // heading h: per particle, in this order, a forward, a left and a turn
    // deviate; then x += f cos h - l sin h, y += f sin h + l cos h (double,
    // rounded to float) and heading = wrap(heading + turn). A component that
    // would not be finite keeps its value; z and the weights are untouched.
    // A non-finite increment moves nothing, draws nothing and returns false.
    bool propagate(ParticleCloud& cloud, const RobotIncrement& increment, Mt19937& engine) const;

private:
    RobotMotionNoise noise_;
};

}  // namespace libvorn::localization
