#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "thread_manager.h"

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

// Smallest particle_count the service accepts: with a single particle an
// observation can never move the estimate.
inline constexpr std::int32_t kMinParticleCount = 2;

// Thread-safe particle-filter localization. A daemon ("localization") polls the
// odometry every tick_period_ms and moves the cloud by the odometry delta;
// observe() applies absolute observations; getPose() returns the estimate.
//
// Locking: the filter lock is never held while the odometry is called, and
// getPose() reads a published copy of the estimate under a lock of its own, so
// an odometry may call back into its service (getPose, observe, start, stop).
class Localization {
public:
    // Copies the configuration and the map, seeds the generator, then start()s.
    // `odometry` may be empty: the worker then only sleeps.
    // \throw std::invalid_argument when config.particle_count < kMinParticleCount.
    Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config = {},
                 std::optional<map::WorldMap> table_map = std::nullopt);
    // Stops and joins the worker (on the worker's own thread: requestStop()).
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    // start, stop and requestStop may run any number of times, in any order,
    // from any threads, including the worker itself (e.g. from an odometry).
    // Starts the worker unless one is running.
    void start();
    // Stops the worker and waits for it to finish; from the worker's own
    // thread it only requests the stop (a thread cannot wait for itself).
    void stop();
    // Stops the worker without waiting for it; the thread manager joins it
    // later. The worker shares ownership of the filter state, so the service
    // may be destroyed at once, even while a tick is running.
    void requestStop();

    foundation::Pose getPose() const;
    // Copy of the particle cloud (empty until seeded), e.g. to draw it.
    std::vector<Particle> getParticles() const;
    // Reads the odometry (before locking), seeds around the observed pose if
    // not yet initialised, applies the observation and takes the reading as the
    // new reference; a non-finite reading is not taken (see tick).
    // \throw whatever the odometry read throws, after the update has been applied.
    void observe(const Observation& observation);

private:
    struct State;  // filter, references, locks: shared with the running worker

    std::shared_ptr<State> state_;
    std::mutex worker_mutex_;         // guards worker_; never held while joining
    threading::DaemonHandle worker_;  // last: destroyed (stopped and joined) first
};

}  // namespace libvorn::localization
