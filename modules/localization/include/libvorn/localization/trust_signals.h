#pragma once

#include <cstdint>
#include <optional>

#include "libvorn/localization/pose_estimator.h"
#include "libvorn/localization/robustness.h"

// What tells a program whether to trust the pose: the cloud's spread, how
// well the observations fit it, how long it has gone without a fix, whether
// the odometry still moves, and the health they add up to. They change no
// estimate and draw no deviate. Times are tick time: ticks x tick_period_ms,
// so that a run ticked in simulated time reads simulated seconds.

namespace libvorn::localization {

enum class Health : std::uint8_t {
    kTracking = 0,   // every signal within its thresholds
    kUncertain = 1,  // some signal beyond its UNCERTAIN threshold: drive with care
    kLost = 2,       // some signal beyond its LOST threshold: the pose is not to be trusted
};

struct TrustSignals {
    Health health = Health::kTracking;
    PoseCovariance covariance{};  // x, y, heading: m^2, m rad, rad^2; zero before seeding
    // Neff after the last observation weighed the cloud, before any resampling.
    double effective_sample_size = 0.0;
    // The last observation's likelihood under the cloud, relative to its peak,
    // per term (0 to 1), and its short- and long-term averages; empty before
    // an observation measured anything.
    std::optional<double> last_observation_likelihood;
    std::optional<double> likelihood_short;
    std::optional<double> likelihood_long;
    std::optional<double> seconds_since_fix;  // since the last fix applied or seed; empty before any
    double distance_since_fix_m = 0.0;        // odometry travel since then (since the start before any)
    // Since the odometry's reading last changed; empty before the first tick.
    std::optional<double> seconds_since_odometry_change;
    std::uint64_t fixes_gated = 0;  // fixes refused by the gate

    bool operator==(const TrustSignals&) const = default;
};

// LOST when the position or heading spread, the likelihood ratio short /
// long, the odometry's standstill or a recent disagreeing fix (`fix_alarm`)
// passes its LOST threshold; otherwise UNCERTAIN when the spreads, the
// likelihood ratio or the distance since the last fix pass theirs; otherwise
// TRACKING. The signals' own health field is not read.
Health assessHealth(const TrustSignals& signals, const HealthThresholds& thresholds, bool fix_alarm);

}  // namespace libvorn::localization
