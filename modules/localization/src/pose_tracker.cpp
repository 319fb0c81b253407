#include "libvorn/localization/pose_tracker.h"

#include <cmath>

#include "libvorn/foundation/log.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {
namespace {

using foundation::Pose;
using foundation::log::kWarn;

constexpr double kSeedSpread = 0.0001;    // m and rad, a tight cloud on the reference pose
constexpr float kZeroPose = 0.0001f;      // m / rad: reading counts as "back at zero"
constexpr float kMovedFromZero = 0.001f;  // m / rad: previous reading was away from zero
constexpr float kMaxStep_m = 0.5f;        // a larger step between ticks is a jump, not motion

bool isFinite(const Pose& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(p.heading);
}

}  // namespace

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
    const OdometryStep step{Kind::kMotion, c.x - l.x, c.y - l.y, wrapHeading(c.heading - l.heading)};
    if (!std::isfinite(step.dx) || !std::isfinite(step.dy) || !std::isfinite(step.dheading)) {
        return {Kind::kReAnchor};  // finite readings whose difference overflows
    }
    return step;
}

PoseTracker::Reading PoseTracker::applyReading(const Pose& c) {
    ++readings_;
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
    const bool moved = step.kind == OdometryStep::Kind::kMotion && !reanchor_pending_;
    if (moved) {
        filter_.propagate(step.dx, step.dy, step.dheading);
    }
    last_odometry_pose_ = c;
    reanchor_pending_ = false;
    return moved ? Reading::kMoved : Reading::kReAnchored;
}

void PoseTracker::applyObservation(const Observation& observation, const std::optional<Pose>& reading) {
    ++observations_;
    if (!initialized_) {
        filter_.seedAround(observation.pose, kSeedSpread, kSeedSpread, kSeedSpread);
    }
    filter_.update(observation);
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

void PoseTracker::skipNonFiniteReading() {
    if (!reanchor_pending_) {
        VORN_LOG(kWarn, "Localization: ignoring non-finite odometry readings until the next finite one");
    }
    reanchor_pending_ = true;
}

}  // namespace libvorn::localization
