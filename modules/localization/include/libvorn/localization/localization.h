#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "thread_manager.h"

namespace libvorn::localization {

// What one tick makes of two consecutive odometry readings.
struct OdometryStep {
    bool re_anchor = false;  // reset to zero or a jump over 0.5 m: take the reading, apply no motion
    float dx = 0.0f;         // m, table frame
    float dy = 0.0f;         // m, table frame
    float dheading = 0.0f;   // rad, wrapped to [-pi, pi)
};
OdometryStep odometryStep(const foundation::Pose& last, const foundation::Pose& current);

// Thread-safe particle-filter localization. A daemon ("localization") polls the
// odometry every tick_period_ms and moves the cloud by the odometry delta;
// observe() applies absolute observations; getPose() returns the estimate.
class Localization {
public:
    // Copies the configuration and the map, seeds the generator, then start()s.
    // `odometry` may be empty: the worker then only sleeps.
    Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config = {},
                 std::optional<map::WorldMap> table_map = std::nullopt);
    // Stops and joins the worker before anything else is released.
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    // Idempotent; start, stop and destruction must not run concurrently.
    void start();
    // Idempotent; joins the worker.
    void stop();
    foundation::Pose getPose() const;
    // Copy of the particle cloud (empty until seeded), e.g. to draw it.
    std::vector<Particle> getParticles() const;
    // Seeds around the observed pose if not yet initialised, applies it, and
    // takes the odometry's current reading as the new reference.
    // \throw whatever the odometry read throws, after the update has been applied.
    void observe(const Observation& observation);

private:
    void runTicks(std::stop_token stop);
    void tick();

    const std::shared_ptr<odometry::IOdometry> odometry_;
    const LocalizationConfig config_;
    mutable std::mutex mutex_;        // guards filter_, last_odometry_pose_, initialized_
    ParticleFilter filter_;           // estimate, cloud, generator and the map copy
    foundation::Pose last_odometry_pose_{};  // the odometry reading the cloud corresponds to
    bool initialized_ = false;
    threading::DaemonHandle worker_;  // last: destroyed (stopped and joined) first
};

}  // namespace libvorn::localization
