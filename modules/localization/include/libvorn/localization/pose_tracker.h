#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "libvorn/foundation/interrupt_check.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/localization/trust_signals.h"
#include "libvorn/map/WorldMap.h"

// The particle filter together with the odometry reading it follows: what one
// tick and one observation do to them, free of threads, clocks and odometry
// sources. The localization service runs it under its lock; a replay runs it
// from a recorded file, so both share every step of the arithmetic.

namespace libvorn::localization {

// What one tick makes of the previous and the current odometry reading.
struct OdometryStep {
    enum class Kind {
        kMotion,    // propagate by the delta
        kReAnchor,  // reset to zero, a jump over 0.5 m or a non-finite delta: take the reading, no motion
        kIgnore,    // the reading is not finite: keep the previous one as the reference, no motion
    };
    Kind kind = Kind::kMotion;
    float dx = 0.0f;        // m, table frame (kMotion only)
    float dy = 0.0f;        // m, table frame
    float dheading = 0.0f;  // rad, wrapped to [-pi, pi)
};
OdometryStep odometryStep(const foundation::Pose& last, const foundation::Pose& current);

// A request to seed the cloud afresh: around a pose with a spread per axis,
// or uniformly over a region of the table.
struct SeedRequest {
    enum class Kind : std::uint8_t { kAround, kUniform };
    Kind kind = Kind::kAround;
    foundation::Pose pose{};        // kAround: m and rad
    std::array<double, 3> sigma{};  // kAround: x m, y m, heading rad, finite and >= 0
    TableRegion region{};           // kUniform: m

    bool operator==(const SeedRequest&) const = default;
};

// Not thread-safe: the owner serialises every call.
class PoseTracker {
public:
    // What a reading did.
    enum class Reading {
        kSeeded,      // first finite reading: the cloud was seeded on it
        kMoved,       // the cloud was propagated by the odometry delta
        kReAnchored,  // taken as the new reference without motion (reset, jump, after a skipped reading)
        kSkipped,     // not finite: nothing changed but the pending re-anchor
    };

    PoseTracker(const LocalizationConfig& config, std::optional<map::WorldMap> table_map,
                const foundation::InterruptCheck& interrupted = {}, const Robustness& robustness = {})
        : filter_(config, std::move(table_map), interrupted, robustness),
          tick_period_s_(static_cast<double>(config.tick_period_ms) / 1000.0) {}

    // One tick's arithmetic on an odometry reading: seed on the first finite
    // one, then propagate by the delta, or re-anchor on a reset or a jump.
    // \throw std::bad_alloc when seeding cannot allocate the cloud.
    Reading applyReading(const foundation::Pose& reading);
    // One observation's arithmetic: seeds around the observed pose if not yet
    // initialised, applies it, then takes `reading` (the odometry at the time,
    // empty without an odometry or when the read failed) as the new reference;
    // a non-finite reading is not taken. A fix the gate refuses (unless
    // `force`) changes nothing but the count of refused fixes: the motion up
    // to `reading` is left to the next tick.
    UpdateOutcome applyObservation(const Observation& observation, const std::optional<foundation::Pose>& reading,
                                   bool force = false);
    // Seeds the cloud as asked and takes `reading` as the reference, as an
    // observation does; counts as a fix. Observations no longer reseed the
    // cloud of a service without an odometry.
    // \throw std::bad_alloc when seeding cannot allocate the cloud.
    void applySeed(const SeedRequest& request, const std::optional<foundation::Pose>& reading);

    // The trust signals now (computed from the cloud: O(N)).
    TrustSignals trustSignals() const;

    foundation::Pose estimate() const { return filter_.estimate(); }
    const ParticleFilter& filter() const { return filter_; }
    // The cloud has been seeded: estimate() is an estimate, not the zero pose.
    bool seeded() const { return !filter_.empty(); }
    // Seeded and an odometry reference taken.
    bool initialized() const { return initialized_; }
    // Readings and observations applied so far; both zero on a fresh tracker.
    std::uint64_t readingsApplied() const { return readings_; }
    std::uint64_t observationsApplied() const { return observations_; }
    std::uint64_t seedsApplied() const { return seeds_; }

private:
    void skipNonFiniteReading();
    void takeReference(const std::optional<foundation::Pose>& reading);
    void noteFix();
    double secondsSince(std::uint64_t reading) const {
        return static_cast<double>(readings_ - reading) * tick_period_s_;
    }

    ParticleFilter filter_;                  // estimate, cloud, generator and the map copy
    foundation::Pose last_odometry_pose_{};  // the finite reading the cloud corresponds to
    bool initialized_ = false;               // cloud seeded and, with an odometry, a reading taken
    bool reanchor_pending_ = false;          // a non-finite reading was skipped: the next finite one re-anchors
    std::uint64_t readings_ = 0;
    std::uint64_t observations_ = 0;
    std::uint64_t seeds_ = 0;
    bool explicitly_seeded_ = false;  // seeded by applySeed: observations keep the cloud

    // The trust signals' own state, in tick time (readings_).
    const double tick_period_s_;
    std::optional<foundation::Pose> previous_reading_;  // the last reading, finite or not
    std::optional<std::uint64_t> last_change_;          // readings_ when the reading last changed
    std::optional<std::uint64_t> last_fix_;             // readings_ at the last fix or seed
    double distance_since_fix_m_ = 0.0;
    std::optional<std::uint64_t> fix_alarm_until_;  // a disagreeing fix: LOST until readings_ passes this
    std::optional<double> last_likelihood_;
    std::uint64_t fixes_gated_ = 0;
};

}  // namespace libvorn::localization
