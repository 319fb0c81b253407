/*
 * Feeds odometry readings and pose observations to a filter and keeps the bookkeeping that tells
 * how far its estimate can be trusted. applyReading turns the difference from the reference
 * reading into a motion of the cloud, applyObservation corrects the cloud, and applySeed replaces
 * it. Once an observation or seed has taken effect, the reading that came with it becomes the new
 * reference, so motion up to then is not added twice. The count of readings serves as the clock:
 * fixes, odometry changes and the alarm's end are stored as counts.
 */
#include "libvorn/localization/pose_tracker.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "libvorn/foundation/hypot.h"
#include "libvorn/foundation/log.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {
namespace {

using foundation::Pose;
using foundation::log::kWarn;

constexpr double kSeedSpread = 0.0001;    // m and rad, a tight cloud on the reference pose
constexpr float kZeroPose = 0.0001f;      // m / rad: reading counts as "back at zero"
// The gap above kZeroPose keeps jitter near zero from looking like a reset: a move from 0.0005 to
// 0 stays ordinary motion.
constexpr float kMovedFromZero = 0.001f;  // m / rad: previous reading was away from zero
constexpr float kMaxStep_m = 0.5f;        // a larger step between ticks is a jump, not motion

bool isFinite(const Pose& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.heading);
}

// Compares bits because NaN never equals itself: with ==, a source stuck on NaN would seem to
// change at every tick.
bool sameBits(const Pose& a, const Pose& b) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
           bits(a.heading) == bits(b.heading);
}

}  // namespace

// Classifies the way from reference l to reading c. Going from x = 0.3 to 0 is a step below
// kMaxStep_m, so only the zero test catches that reset. l must be finite; the tracker stores only
// finite readings as reference.
OdometryStep odometryStep(const Pose& l, const Pose& c) {
    using Kind = OdometryStep::Kind;
    if (!isFinite(c)) {
        return {Kind::kIgnore};
    }
    const bool zero_now = std::hypot(c.x, c.y, c.z) < kZeroPose && std::fabs(c.heading) < kZeroPose;
    const bool moved_before = std::hypot(l.x, l.y, l.z) > kMovedFromZero || std::fabs(l.heading) > kMovedFromZero;
    const bool jump = std::hypot(c.x - l.x, c.y - l.y, c.z - l.z) > kMaxStep_m;
    if ((zero_now && moved_before) || jump) {
        return {Kind::kReAnchor};
    }
    // From heading 3.1 to -3.1 the raw difference is -6.2 rad for a turn of about 0.08, hence the
    // wrap.
    const OdometryStep step{Kind::kMotion, c.x - l.x, c.y - l.y, wrapHeading(c.heading - l.heading)};
    if (!std::isfinite(step.dx) || !std::isfinite(step.dy) || !std::isfinite(step.dheading)) {
        return {Kind::kReAnchor};  // finite readings whose difference overflows
    }
    return step;
}

PoseTracker::Reading PoseTracker::applyReading(const Pose& c) {
    ++readings_;
    if (!previous_reading_ || !sameBits(*previous_reading_, c)) {
        last_change_ = readings_;
    }
    // Kept even when non-finite, unlike last_odometry_pose_: this one only serves to detect
    // change.
    previous_reading_ = c;
    if (!initialized_) {
        if (!isFinite(c)) {
            skipNonFiniteReading();
            return Reading::kSkipped;
        }
        last_odometry_pose_ = c;
        filter_.seedAround(c, kSeedSpread, kSeedSpread, kSeedSpread);
        initialized_ = true;
        reanchor_pending_ = false;
        return Reading::kSeeded;
    }
    const OdometryStep step = odometryStep(last_odometry_pose_, c);
    if (step.kind == OdometryStep::Kind::kIgnore) {
        skipNonFiniteReading();
        return Reading::kSkipped;
    }
    // After a gap the difference spans an unknown stretch, so it is dropped and c only becomes the
    // new reference.
    const bool moved = step.kind == OdometryStep::Kind::kMotion && !reanchor_pending_;
    if (moved) {
        // The step is in the odometry frame; turning it into a robot-frame increment needs the
        // heading before the step, so the reference must not be updated yet.
        if (filter_.robustness().motion_frame == MotionFrame::kRobot) {
            filter_.propagateRobot(robotIncrement(step.dx, step.dy, step.dheading, last_odometry_pose_.heading));
        } else {
            filter_.propagate(step.dx, step.dy, step.dheading);
        }
        distance_since_fix_m_ += foundation::hypot(static_cast<double>(step.dx), static_cast<double>(step.dy));
    }
    last_odometry_pose_ = c;
    reanchor_pending_ = false;
    return moved ? Reading::kMoved : Reading::kReAnchored;
}

UpdateOutcome PoseTracker::applyObservation(const Observation& observation, const std::optional<Pose>& reading,
                                            bool force) {
    ++observations_;
    if (!initialized_ && !explicitly_seeded_) {
        filter_.seedAround(observation.pose, kSeedSpread, kSeedSpread, kSeedSpread);
    }
    const UpdateOutcome outcome = filter_.update(observation, force);
    // Checked before the gate, so a rejected fix can raise the alarm too. With an alarm of 2 s and
    // ticks of 0.02 s, a fix at reading 500 keeps it up until reading 600. The cap keeps the
    // conversion to an integer in range.
    if (outcome.fix_distance && *outcome.fix_distance >= filter_.robustness().health.lost_fix_distance_sigma) {
        const double alarm_ticks = filter_.robustness().health.fix_alarm_s / tick_period_s_;
        fix_alarm_until_ = readings_ + static_cast<std::uint64_t>(std::ceil(std::min(alarm_ticks, 1e15)));
    }
    // A gated fix leaves the reference alone, so the next reading still yields the full motion.
    if (!outcome.applied) {
        ++fixes_gated_;
        return outcome;
    }
    if (outcome.likelihood) {
        last_likelihood_ = outcome.likelihood;
    }
    if (outcome.fix_distance) {
        noteFix();
    }
    takeReference(reading);
    return outcome;
}

void PoseTracker::applySeed(const SeedRequest& request, const std::optional<Pose>& reading) {
    ++seeds_;
    if (request.kind == SeedRequest::Kind::kUniform) {
        filter_.seedUniform(request.region);
    } else {
        filter_.seedAround(request.pose, request.sigma[0], request.sigma[1], request.sigma[2]);
    }
    explicitly_seeded_ = true;
    // The likelihood and the alarm describe the cloud that was just replaced.
    last_likelihood_.reset();
    fix_alarm_until_.reset();
    noteFix();
    takeReference(reading);
}

void PoseTracker::takeReference(const std::optional<Pose>& reading) {
    if (reading) {
        // Any motion since the last tick is absorbed into the observation.
        if (isFinite(*reading)) {
            last_odometry_pose_ = *reading;
            reanchor_pending_ = false;
        } else {
            skipNonFiniteReading();  // the cloud stays; the next finite reading becomes the reference
        }
        initialized_ = true;
    }
}

void PoseTracker::noteFix() {
    last_fix_ = readings_;
    distance_since_fix_m_ = 0.0;
}

TrustSignals PoseTracker::trustSignals() const {
    TrustSignals s;
    if (const std::optional<CloudMoments> moments = filter_.moments()) {
        s.covariance = moments->covariance;
    }
    s.effective_sample_size = filter_.effectiveSampleSizeBeforeResampling();
    s.last_observation_likelihood = last_likelihood_;
    s.likelihood_short = filter_.likelihoodShort();
    s.likelihood_long = filter_.likelihoodLong();
    if (last_fix_) {
        s.seconds_since_fix = secondsSince(*last_fix_);
    }
    s.distance_since_fix_m = distance_since_fix_m_;
    if (last_change_) {
        s.seconds_since_odometry_change = secondsSince(*last_change_);
    }
    s.fixes_gated = fixes_gated_;
    // Comes last because the verdict is drawn from the signals filled in above.
    s.health = assessHealth(s, filter_.robustness().health, fix_alarm_until_ && readings_ < *fix_alarm_until_);
    return s;
}

void PoseTracker::skipNonFiniteReading() {
    // The flag doubles as a log limiter: one warning for each gap, not one for each bad reading.
    if (!reanchor_pending_) {
        VORN_LOG(kWarn, "Localization: ignoring non-finite odometry readings until the next finite one");
    }
    reanchor_pending_ = true;
}

}  // namespace libvorn::localization
