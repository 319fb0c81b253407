/*
 * Validates a Robustness configuration field by field and throws std::invalid_argument at the
 * first value out of range, so a caller sees one problem at a time, in the order of the checks.
 * The small helpers each hold one kind of range and pass the field's name on to the shared
 * throwing function. Nothing is modified or clamped: a configuration either passes as given or is
 * refused.
 */
#include "libvorn/localization/robustness.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace libvorn::localization {
namespace {

// Builds the whole message, e.g. "Robustness: recovery_ratio must be between 0 (excluded) and 1",
// so `what` has to read on from "must be".
[[noreturn]] void refuse(const char* field, const char* what) {
    throw std::invalid_argument(std::string("Robustness: ") + field + " must be " + what);
}

// At least 0 (infinity allowed): noises, shares, thresholds.
void checkNonNegative(double value, const char* field) {
    // The negated test also refuses NaN, for which every ordering comparison is false; `value <
    // 0.0` would let it through.
    if (!(value >= 0.0)) {
        refuse(field, "a number >= 0");
    }
}

// Above 0 (infinity allowed): gates and alarm thresholds.
void checkPositive(double value, const char* field) {
    if (!(value > 0.0)) {
        refuse(field, "a number > 0");
    }
}

// A fraction in (0, 1]: rates of the running averages.
void checkRate(double value, const char* field) {
    if (!(value > 0.0 && value <= 1.0)) {
        refuse(field, "between 0 (excluded) and 1");
    }
}

}  // namespace

void checkRobustness(const Robustness& r) {
    // An enum can hold a value outside its enumerators after a cast, hence the explicit
    // comparison.
    if (r.motion_frame != MotionFrame::kTable && r.motion_frame != MotionFrame::kRobot) {
        refuse("motion_frame", "MotionFrame.TABLE or MotionFrame.ROBOT");
    }
    // Stricter than checkNonNegative: infinity is refused too.
    const auto finiteNonNegative = [](double value, const char* field) {
        if (!(value >= 0.0 && std::isfinite(value))) {
            refuse(field, "a finite number >= 0");
        }
    };
    finiteNonNegative(r.forward_noise_per_m, "forward_noise_per_m");
    finiteNonNegative(r.strafe_noise_per_m, "strafe_noise_per_m");
    finiteNonNegative(r.turn_noise_per_rad, "turn_noise_per_rad");
    finiteNonNegative(r.turn_noise_per_m, "turn_noise_per_m");
    if (!(r.false_reading_probability >= 0.0 && r.false_reading_probability < 1.0)) {
        refuse("false_reading_probability", "at least 0 and below 1");
    }
    checkPositive(r.fix_gate_sigma, "fix_gate_sigma");
    checkRate(r.recovery_ratio, "recovery_ratio");
    // Both ends are accepted, so 0 passes here although checkRate would refuse it.
    if (!(r.recovery_max_share >= 0.0 && r.recovery_max_share <= 1.0)) {
        refuse("recovery_max_share", "between 0 and 1");
    }
    checkRate(r.likelihood_short_rate, "likelihood_short_rate");
    checkRate(r.likelihood_long_rate, "likelihood_long_rate");
    // The "health." prefix in the names below tells the reader of the message that the field is
    // nested.
    const HealthThresholds& h = r.health;
    checkNonNegative(h.uncertain_position_sigma_m, "health.uncertain_position_sigma_m");
    checkNonNegative(h.lost_position_sigma_m, "health.lost_position_sigma_m");
    checkNonNegative(h.uncertain_heading_sigma_rad, "health.uncertain_heading_sigma_rad");
    checkNonNegative(h.lost_heading_sigma_rad, "health.lost_heading_sigma_rad");
    checkNonNegative(h.uncertain_likelihood_ratio, "health.uncertain_likelihood_ratio");
    checkNonNegative(h.lost_likelihood_ratio, "health.lost_likelihood_ratio");
    checkPositive(h.lost_odometry_stale_s, "health.lost_odometry_stale_s");
    checkPositive(h.lost_fix_distance_sigma, "health.lost_fix_distance_sigma");
    checkNonNegative(h.fix_alarm_s, "health.fix_alarm_s");
    checkPositive(h.uncertain_distance_since_fix_m, "health.uncertain_distance_since_fix_m");
}

}  // namespace libvorn::localization
