#include "libvorn/localization/localization.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "libvorn/foundation/log.h"

namespace libvorn::localization {
namespace {

using foundation::Pose;
using foundation::log::kWarn;
using threading::ForcedUnwind;

constexpr double kSeedSpread = 0.0001;     // m and rad, a tight cloud on the reference pose
constexpr float kZeroPose = 0.0001f;       // m / rad: reading counts as "back at zero"
constexpr float kMovedFromZero = 0.001f;   // m / rad: previous reading was away from zero
constexpr float kMaxStep_m = 0.5f;         // a larger step between ticks is a jump, not motion

}  // namespace

OdometryStep odometryStep(const Pose& l, const Pose& c) {
    const bool zero_now = std::hypot(c.x, c.y, c.z) < kZeroPose && std::fabs(c.heading) < kZeroPose;
    const bool moved_before = std::hypot(l.x, l.y, l.z) > kMovedFromZero || std::fabs(l.heading) > kMovedFromZero;
    const bool jump = std::hypot(c.x - l.x, c.y - l.y, c.z - l.z) > kMaxStep_m;
    if ((zero_now && moved_before) || jump) {
        return {true, 0.0f, 0.0f, 0.0f};
    }
    return {false, c.x - l.x, c.y - l.y, ParticleFilter::wrapAngle(c.heading - l.heading)};
}

Localization::Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config,
                           std::optional<map::WorldMap> table_map)
    : odometry_(std::move(odometry)), config_(config), filter_(config, std::move(table_map)) {
    start();
}

Localization::~Localization() { stop(); }

void Localization::start() {
    if (worker_.isSet()) {
        return;
    }
    worker_ = threading::ThreadManager::instance().startDaemon(
        "localization", [this](std::stop_token stop) { runTicks(std::move(stop)); });
}

void Localization::stop() { worker_.reset(); }

Pose Localization::getPose() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filter_.estimate();
}

std::vector<Particle> Localization::getParticles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filter_.particles();
}

void Localization::observe(const Observation& observation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) {
        filter_.seedAround(observation.pose, kSeedSpread, kSeedSpread, kSeedSpread);
    }
    filter_.update(observation);
    if (odometry_) {
        // Motion since the last tick is absorbed into the observation.
        last_odometry_pose_ = odometry_->getPose();
        initialized_ = true;
    }
}

void Localization::runTicks(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds period(config_.tick_period_ms);
    // Sleeps end early on a stop request, so stop() need not wait out a long period.
    std::mutex sleep_mutex;
    std::condition_variable_any sleep_cv;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        try {
            tick();
        } catch (const ForcedUnwind&) {
            throw;  // thread cancellation must unwind, not be swallowed
        } catch (const std::exception& e) {
            // A failing odometry (or memory exhaustion while seeding) costs
            // this tick only; the worker goes on.
            VORN_LOG(kWarn, "Localization: tick failed: {}", e.what());
        } catch (...) {
            VORN_LOG(kWarn, "Localization: tick failed with an unknown exception");
        }
        if (period.count() <= 0) {
            continue;
        }
        // Fixed rate without catch-up: an overrun shifts the schedule.
        auto deadline = next + period;
        const auto now = Clock::now();
        if (now > deadline) {
            deadline = now;
        }
        std::unique_lock<std::mutex> sleep_lock(sleep_mutex);
        sleep_cv.wait_until(sleep_lock, stop, deadline, [] { return false; });
        next = deadline;
    }
}

void Localization::tick() {
    if (!odometry_) {
        return;
    }
    // Read before locking: the source may wait (e.g. for the interpreter lock).
    const Pose c = odometry_->getPose();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_) {
        last_odometry_pose_ = c;
        filter_.seedAround(c, kSeedSpread, kSeedSpread, kSeedSpread);
        initialized_ = true;
        return;
    }
    const OdometryStep step = odometryStep(last_odometry_pose_, c);
    if (!step.re_anchor) {
        filter_.propagate(step.dx, step.dy, step.dheading);
    }
    last_odometry_pose_ = c;
}

}  // namespace libvorn::localization
