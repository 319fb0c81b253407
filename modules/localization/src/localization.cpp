#include "libvorn/localization/localization.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include "libvorn/foundation/contained.h"
#include "libvorn/foundation/log.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {
namespace {

using foundation::Pose;
using foundation::log::kWarn;

constexpr double kSeedSpread = 0.0001;     // m and rad, a tight cloud on the reference pose
constexpr float kZeroPose = 0.0001f;       // m / rad: reading counts as "back at zero"
constexpr float kMovedFromZero = 0.001f;   // m / rad: previous reading was away from zero
constexpr float kMaxStep_m = 0.5f;         // a larger step between ticks is a jump, not motion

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

// Everything a tick works on. The worker holds a share of it, so the service
// object may go away (even on the worker's own thread, mid-tick) while the
// worker finishes its last tick.
struct Localization::State {
    State(std::shared_ptr<odometry::IOdometry> odometry_source, const LocalizationConfig& configuration,
          std::optional<map::WorldMap> table_map)
        : odometry(std::move(odometry_source)), config(configuration), filter(configuration, std::move(table_map)) {}

    void runTicks(const std::stop_token& stop);
    void tick();
    void observe(const Observation& observation);
    Pose estimate() const {
        std::lock_guard<std::mutex> lock(published_mutex);
        return published;
    }
    std::vector<Particle> particles() const {
        std::lock_guard<std::mutex> lock(filter_mutex);
        return filter.particles();
    }

    const std::shared_ptr<odometry::IOdometry> odometry;
    const LocalizationConfig config;

    // The filter lock guards the members below it except `published`. The
    // odometry is never called while it is held.
    mutable std::mutex filter_mutex;
    ParticleFilter filter;                   // estimate, cloud, generator and the map copy
    Pose last_odometry_pose{};               // the finite reading the cloud corresponds to
    bool initialized = false;                // cloud seeded (and, with an odometry, a reading taken)
    bool reanchor_pending = false;           // a non-finite reading was skipped: the next finite one re-anchors

    // Copy of the filter's estimate for getPose, refreshed under the filter
    // lock; taken after it, never before it.
    mutable std::mutex published_mutex;
    Pose published{};

private:
    // Under the filter lock.
    void publish() {
        const Pose estimate = filter.estimate();
        std::lock_guard<std::mutex> lock(published_mutex);
        published = estimate;
    }
    void skipNonFiniteReading() {
        if (!reanchor_pending) {
            VORN_LOG(kWarn, "Localization: ignoring non-finite odometry readings until the next finite one");
        }
        reanchor_pending = true;
    }
};

void Localization::State::runTicks(const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds period(config.tick_period_ms);
    // Sleeps end early on a stop request, so stop() need not wait out a long period.
    std::mutex sleep_mutex;
    std::condition_variable_any sleep_cv;
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        // A failing odometry (or memory exhaustion while seeding) costs this
        // tick only; the worker goes on.
        foundation::runContained([this] { tick(); }, [](const std::exception_ptr& failure) {
            if (const char* what = foundation::describe(failure)) {
                VORN_LOG(kWarn, "Localization: tick failed: {}", what);
            } else {
                VORN_LOG(kWarn, "Localization: tick failed with an unknown exception");
            }
        });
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

void Localization::State::tick() {
    if (!odometry) {
        return;
    }
    // Read before locking: the source may wait (e.g. for the interpreter lock)
    // or call back into this service.
    const Pose c = odometry->getPose();
    std::lock_guard<std::mutex> lock(filter_mutex);
    if (!initialized) {
        if (!isFinite(c)) {
            skipNonFiniteReading();
            return;
        }
        last_odometry_pose = c;
        filter.seedAround(c, kSeedSpread, kSeedSpread, kSeedSpread);
        initialized = true;
        reanchor_pending = false;
        publish();
        return;
    }
    const OdometryStep step = odometryStep(last_odometry_pose, c);
    if (step.kind == OdometryStep::Kind::kIgnore) {
        skipNonFiniteReading();
        return;
    }
    if (step.kind == OdometryStep::Kind::kMotion && !reanchor_pending) {
        filter.propagate(step.dx, step.dy, step.dheading);
        publish();
    }
    last_odometry_pose = c;
    reanchor_pending = false;
}

void Localization::State::observe(const Observation& observation) {
    // The reading is taken before the lock, like a tick's; any motion up to
    // it is absorbed into the observation.
    std::optional<Pose> reading;
    std::exception_ptr failure;
    if (odometry) {
        // A failed read is reported after the update.
        foundation::runContained([&] { reading = odometry->getPose(); },
                                 [&](std::exception_ptr error) { failure = std::move(error); });
    }
    {
        std::lock_guard<std::mutex> lock(filter_mutex);
        if (!initialized) {
            filter.seedAround(observation.pose, kSeedSpread, kSeedSpread, kSeedSpread);
        }
        filter.update(observation);
        if (reading) {
            if (isFinite(*reading)) {
                last_odometry_pose = *reading;
                reanchor_pending = false;
            } else {
                skipNonFiniteReading();  // the cloud stays; the next finite reading becomes the reference
            }
            initialized = true;
        }
        publish();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Localization::Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config,
                           std::optional<map::WorldMap> table_map) {
    if (config.particle_count < kMinParticleCount) {
        throw std::invalid_argument("Localization: particle_count must be at least " +
                                    std::to_string(kMinParticleCount));
    }
    state_ = std::make_shared<State>(std::move(odometry), config, std::move(table_map));
    start();
}

Localization::~Localization() { stop(); }

void Localization::start() {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (worker_.isSet()) {
        return;
    }
    worker_ = threading::ThreadManager::instance().startDaemon(
        "localization", [state = state_](std::stop_token stop) { state->runTicks(stop); });
}

void Localization::stop() {
    threading::DaemonHandle worker;
    {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        worker = std::move(worker_);
    }
    // Joined without the lock: the worker may itself call start or stop.
    worker.reset();
}

void Localization::requestStop() {
    threading::DaemonHandle worker;
    {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        worker = std::move(worker_);
    }
    worker.requestStop();
}

Pose Localization::getPose() const { return state_->estimate(); }

std::vector<Particle> Localization::getParticles() const { return state_->particles(); }

void Localization::observe(const Observation& observation) { state_->observe(observation); }

}  // namespace libvorn::localization
