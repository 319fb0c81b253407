/*
 * Grades a pose estimate as lost, uncertain or tracking from its covariance, the short-to-long
 * likelihood ratio, the odometry's age and the distance since a fix. The lost limits are tested
 * first, so a single one outranks the milder signs.
 */
#include "libvorn/localization/trust_signals.h"

#include <algorithm>
#include <cmath>

#include "libvorn/foundation/hypot.h"

namespace libvorn::localization {
namespace {

// Square root of the larger eigenvalue of the x-y block: the long axis of the 1-sigma ellipse.
double positionSpread(const PoseCovariance& c) {
    const double mean = 0.5 * (c[0][0] + c[1][1]);
    const double half_difference = 0.5 * (c[0][0] - c[1][1]);
    // Variances 0.04 and 0.01 without correlation give 0.025 + 0.015 = 0.04, a spread of 0.2.
    return std::sqrt(std::max(0.0, mean + foundation::hypot(half_difference, c[0][1])));
}

}  // namespace

Health assessHealth(const TrustSignals& s, const HealthThresholds& t, bool fix_alarm) {
    const double position = positionSpread(s.covariance);
    const double heading = std::sqrt(std::max(0.0, s.covariance[2][2]));
    std::optional<double> ratio;
    // If either likelihood is absent, or the long one is not above zero, the ratio stays empty and
    // cannot lower the grade.
    if (s.likelihood_short && s.likelihood_long && *s.likelihood_long > 0.0) {
        ratio = *s.likelihood_short / *s.likelihood_long;
    }
    const bool stale = s.seconds_since_odometry_change && *s.seconds_since_odometry_change >= t.lost_odometry_stale_s;
    if (position >= t.lost_position_sigma_m || heading >= t.lost_heading_sigma_rad ||
        (ratio && *ratio < t.lost_likelihood_ratio) || stale || fix_alarm) {
        return Health::kLost;
    }
    if (position >= t.uncertain_position_sigma_m || heading >= t.uncertain_heading_sigma_rad ||
        (ratio && *ratio < t.uncertain_likelihood_ratio) ||
        s.distance_since_fix_m >= t.uncertain_distance_since_fix_m) {
        return Health::kUncertain;
    }
    return Health::kTracking;
}

}  // namespace libvorn::localization
