#pragma once

#include <cstdint>
#include <limits>

// Options that make the filter robust to a robot that leaves its nominal run
// (a bump, a misreading sensor, a wrong fix, a heading that drifts), and the
// thresholds of the health it reports. A default Robustness is the plain
// filter: every option is off, and the filter draws the same deviates in the
// same order as without it. The health thresholds change no estimate.

namespace libvorn::localization {

// The frame in which an odometry increment moves the particles.
enum class MotionFrame : std::uint8_t {
    kTable = 0,  // the table-frame delta, along the table axes, for every particle
    kRobot = 1,  // the increment in the odometry's own frame (forward, left, turn), along each particle's heading
};

// When status().health turns UNCERTAIN or LOST. Spreads are the square roots
// of the cloud's covariance: position the larger axis of its x-y ellipse.
// A threshold of infinity never fires.
struct HealthThresholds {
    double uncertain_position_sigma_m = 0.03;
    double lost_position_sigma_m = 0.10;
    double uncertain_heading_sigma_rad = 0.10;
    double lost_heading_sigma_rad = 0.35;
    // likelihood_short / likelihood_long below these: the latest observations
    // fit the cloud far worse than the earlier ones did.
    double uncertain_likelihood_ratio = 0.3;
    double lost_likelihood_ratio = 0.05;
    // An odometry whose reading has not changed bit for bit for this long has
    // stopped: a real one changes every tick, even at rest (gyro noise). s.
    double lost_odometry_stale_s = 0.5;
    // A fix at least this far (Mahalanobis, cloud and fix covariance) from the
    // cloud, applied or not, means that the fix or the pose is wrong: LOST for
    // fix_alarm_s of tick time after it.
    double lost_fix_distance_sigma = 6.0;
    double fix_alarm_s = 1.0;
    // Travel on the odometry alone (no fix, no seed) beyond this: UNCERTAIN. m.
    double uncertain_distance_since_fix_m = 3.0;

    bool operator==(const HealthThresholds&) const = default;
};

struct Robustness {
    MotionFrame motion_frame = MotionFrame::kTable;
    // Robot frame only: noise sigmas per step grow with the motion, on top of the
    // configuration's fixed parts (process_translation_noise_m on forward and
    // left, process_heading_noise_rad on the turn), which they replace the
    // proportional parts of. Distance is the length of the step's increment.
    double forward_noise_per_m = 0.02;  // m of forward sigma per m travelled
    double strafe_noise_per_m = 0.02;   // m of sideways sigma per m travelled
    double turn_noise_per_rad = 0.05;   // rad of turn sigma per rad turned
    double turn_noise_per_m = 0.0;      // rad of turn sigma per m travelled
    // Chance that a surface reading is false: its likelihood becomes
    // (1 - p) * the specified one + p * its peak, so one misread costs a
    // particle at most ln(1 / p). 0: the specified scoring.
    double false_reading_probability = 0.0;
    // A fix (an observation with a measured pose axis) farther than this, in
    // Mahalanobis distance over its measured axes with the cloud's covariance
    // plus its own, is refused and counted, unless forced. Infinity: no gate.
    double fix_gate_sigma = std::numeric_limits<double>::infinity();
    // Weights multiply across observations until resampling; resampled
    // particles restart at equal weight; particles injected around a fix are
    // weighted by likelihood x prior / proposal. False: every observation
    // replaces the weights (specified).
    bool multiply_weights = false;
    // Augmented Monte Carlo: when likelihood_short falls below recovery_ratio
    // x likelihood_long, up to recovery_max_share of the particles are redrawn
    // uniformly over the table (needs a table map) before the observation
    // weighs them.
    bool recovery = false;
    double recovery_ratio = 0.1;
    double recovery_max_share = 0.1;
    // Smoothing rates of the observation likelihood's short- and long-term
    // averages (status().likelihood_short / likelihood_long), per observation.
    double likelihood_short_rate = 0.3;
    double likelihood_long_rate = 0.03;
    // A particle outside the table's extent gets no weight at the next observation.
    bool keep_on_table = false;
    HealthThresholds health{};

    bool operator==(const Robustness&) const = default;
};

// \throw std::invalid_argument naming the first field (in declaration order)
// whose value has no meaning: a noise, rate, share or threshold that is
// negative or NaN, a probability outside [0, 1), a gate or ratio that is not
// positive.
void checkRobustness(const Robustness& robustness);

}  // namespace libvorn::localization
