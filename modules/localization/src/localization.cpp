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
#include "libvorn/foundation/log_throttle.h"

namespace libvorn::localization {
namespace {

using foundation::Pose;
using foundation::log::kWarn;
using Clock = std::chrono::steady_clock;

// A worker whose every tick fails logs its failure at most this often.
constexpr std::chrono::seconds kTickFailureLogInterval{1};

void logTickFailure(const std::exception_ptr& failure, std::uint64_t held_back) {
    const char* what = foundation::describe(failure);
    const char* text = what != nullptr ? what : "an unknown exception";
    if (held_back == 0) {
        VORN_LOG(kWarn, "Localization: tick failed: {}", text);
    } else {
        VORN_LOG(kWarn, "Localization: tick failed: {} ({} more failed ticks not logged since the last report)", text,
                 held_back);
    }
}

void checkFinite(double value, const char* field, bool non_negative) {
    if (!std::isfinite(value) || (non_negative && value < 0.0)) {
        throw std::invalid_argument(std::string("Localization: ") + field + " must be a finite number" +
                                    (non_negative ? " >= 0" : ""));
    }
}

// A step time the program passed: finite, or refused before anything changes.
void checkStepTime(const std::optional<double>& time_s, const char* call) {
    if (time_s && !std::isfinite(*time_s)) {
        throw std::invalid_argument(std::string(call) + ": time_s must be a finite number (seconds)");
    }
}

}  // namespace

void checkServiceConfig(const LocalizationConfig& config) {
    if (config.tick_period_ms < kMinTickPeriod_ms) {
        throw std::invalid_argument("Localization: tick_period_ms must be at least " +
                                    std::to_string(kMinTickPeriod_ms) + " (milliseconds)");
    }
    if (config.particle_count < kMinParticleCount) {
        throw std::invalid_argument("Localization: particle_count must be at least " +
                                    std::to_string(kMinParticleCount));
    }
    checkFinite(config.process_translation_noise_m, "process_translation_noise_m", true);
    checkFinite(config.process_translation_noise_per_m, "process_translation_noise_per_m", true);
    checkFinite(config.process_heading_noise_rad, "process_heading_noise_rad", true);
    checkFinite(config.process_heading_noise_per_rad, "process_heading_noise_per_rad", true);
    if (!(config.observation_injection_ratio >= 0.0 && config.observation_injection_ratio <= 1.0)) {
        throw std::invalid_argument("Localization: observation_injection_ratio must be between 0 and 1");
    }
    checkFinite(config.resample_effective_sample_ratio, "resample_effective_sample_ratio", false);
}

// Everything a tick works on. The worker holds a share of it, so the service
// object may go away (even on the worker's own thread, mid-tick) while the
// worker finishes its last tick.
struct Localization::State {
    State(std::shared_ptr<odometry::IOdometry> odometry_source, const LocalizationConfig& configuration,
          std::optional<map::WorldMap> table_map, const foundation::InterruptCheck& interrupted,
          const Robustness& robustness_options)
        : odometry(std::move(odometry_source)),
          config(configuration),
          robustness(robustness_options),
          map(table_map),
          tracker(configuration, std::move(table_map), interrupted, robustness_options) {}

    void runTicks(const std::stop_token& stop);
    // The one tick, run by the worker and by Localization::tick.
    void tick(const std::optional<double>& time_s);
    void observe(const Observation& observation, bool force, const std::optional<double>& time_s);
    void seed(const SeedRequest& request, const std::optional<double>& time_s);
    // A step's time: the program's, or the steady clock since construction (s).
    double stepTime(const std::optional<double>& program_time_s) const {
        return program_time_s ? *program_time_s : std::chrono::duration<double>(Clock::now() - started).count();
    }
    TrustSignals trust() const {
        std::lock_guard<std::mutex> lock(filter_mutex);
        return tracker.trustSignals();
    }
    Pose estimate() const {
        std::lock_guard<std::mutex> lock(status_mutex);
        return published;
    }
    std::vector<Particle> particles() const {
        std::lock_guard<std::mutex> lock(filter_mutex);
        return tracker.filter().particles();
    }
    // Under the filter lock.
    StepSinkSlot sinkSlot() const {
        if (sink) {
            return StepSinkSlot::kTaken;
        }
        const bool fresh =
            tracker.readingsApplied() == 0 && tracker.observationsApplied() == 0 && tracker.seedsApplied() == 0;
        return fresh ? StepSinkSlot::kFree : StepSinkSlot::kNotFresh;
    }
    // Under the filter lock: every later step goes to `attached`.
    void attachSink(std::shared_ptr<IStepSink> attached) {
        sink = attached;
        std::lock_guard<std::mutex> lock(status_mutex);
        status_sink = std::move(attached);
    }
    // Detaches the sink (only `only` when given) and returns it: no later
    // step reaches it.
    std::shared_ptr<IStepSink> detachSink(const IStepSink* only = nullptr) {
        std::lock_guard<std::mutex> lock(filter_mutex);
        if (only != nullptr && sink.get() != only) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> status_lock(status_mutex);
            status_sink = nullptr;
        }
        return std::exchange(sink, nullptr);
    }

    const std::shared_ptr<odometry::IOdometry> odometry;
    const LocalizationConfig config;
    const Robustness robustness;
    const std::optional<map::WorldMap> map;          // what a recording's header describes
    const Clock::time_point started = Clock::now();  // the steps' times count from here

    // The filter lock guards the members below it up to the status lock. The
    // odometry is never called while it is held.
    mutable std::mutex filter_mutex;
    PoseTracker tracker;              // filter, odometry reference
    std::shared_ptr<IStepSink> sink;  // receives every step while set

    // What getPose() and status() read, refreshed under the filter lock (the
    // status lock is taken after it, never before it) or, for failed reads,
    // on its own.
    mutable std::mutex status_mutex;
    mutable std::condition_variable seeded_cv;  // notified when `seeded` becomes true
    Pose published{};
    bool seeded = false;
    std::uint64_t ticks = 0;
    std::uint64_t observations = 0;
    std::optional<Clock::time_point> last_tick;
    std::uint64_t odometry_errors = 0;
    std::uint64_t odometry_non_finite = 0;
    std::uint64_t failed_ticks = 0;
    std::shared_ptr<IStepSink> status_sink;  // `sink`, for status() to ask for its failure

private:
    // The tick itself, without the count of failures.
    void applyTick(const std::optional<double>& time_s);
    // observe() and seed(): the odometry read before the lock, `apply`
    // (reading, step time) under it, a failed read reported after it.
    template <class Apply>
    void applyWithReading(bool observed, const std::optional<double>& time_s, Apply&& apply);
    // An odometry read; a failure is counted and rethrown (a forced unwind
    // passes uncounted).
    Pose readOdometry() {
        Pose reading{};
        foundation::runContained([&] { reading = odometry->getPose(); },
                                 [&](const std::exception_ptr& failure) {
                                     {
                                         std::lock_guard<std::mutex> lock(status_mutex);
                                         ++odometry_errors;
                                     }
                                     std::rethrow_exception(failure);
                                 });
        return reading;
    }
    // Under the filter lock.
    void publish(std::optional<PoseTracker::Reading> reading, bool observed, bool non_finite_reading) {
        const Pose estimate = tracker.estimate();
        const bool now_seeded = tracker.seeded();
        bool first_seed = false;
        {
            std::lock_guard<std::mutex> lock(status_mutex);
            published = estimate;
            first_seed = now_seeded && !seeded;
            seeded = now_seeded;
            if (reading && *reading != PoseTracker::Reading::kSkipped) {
                ++ticks;
                last_tick = Clock::now();
            }
            observations += observed ? 1 : 0;
            odometry_non_finite += non_finite_reading ? 1 : 0;
        }
        if (first_seed) {
            seeded_cv.notify_all();
        }
    }
};

void Localization::State::runTicks(const std::stop_token& stop) {
    const std::chrono::milliseconds period(config.tick_period_ms);  // at least kMinTickPeriod_ms
    // Sleeps end early on a stop request, so stop() need not wait out a long period.
    std::mutex sleep_mutex;
    std::condition_variable_any sleep_cv;
    foundation::log::LogThrottle failure_log(kTickFailureLogInterval);
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        // A failing odometry (or memory exhaustion while seeding) costs this
        // tick only; the worker goes on. status() counts the failures.
        foundation::runContained([this] { tick(std::nullopt); },
                                 [&failure_log](const std::exception_ptr& failure) {
                                     if (const auto held_back = failure_log.admit(Clock::now())) {
                                         logTickFailure(failure, *held_back);
                                     }
                                 });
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

void Localization::State::tick(const std::optional<double>& time_s) {
    if (!odometry) {
        return;
    }
    foundation::runContained([&] { applyTick(time_s); },
                             [this](const std::exception_ptr& failure) {
                                 {
                                     std::lock_guard<std::mutex> lock(status_mutex);
                                     ++failed_ticks;
                                 }
                                 std::rethrow_exception(failure);
                             });
}

void Localization::State::applyTick(const std::optional<double>& time_s) {
    // Read before locking: the source may wait (e.g. for the interpreter lock)
    // or call back into this service.
    const Pose c = readOdometry();
    std::lock_guard<std::mutex> lock(filter_mutex);
    // Taken under the lock: the clock's times rise in the order the steps apply.
    const double time = stepTime(time_s);
    const PoseTracker::Reading reading = tracker.applyReading(c);
    if (sink) {
        sink->addTick(c, tracker.estimate(), time);
    }
    publish(reading, false, reading == PoseTracker::Reading::kSkipped);
}

template <class Apply>
void Localization::State::applyWithReading(bool observed, const std::optional<double>& time_s, Apply&& apply) {
    // The reading is taken before the lock, like a tick's; any motion up to
    // it is absorbed into the step.
    std::optional<Pose> reading;
    std::exception_ptr failure;
    if (odometry) {
        // A failed read is reported after the step.
        foundation::runContained([&] { reading = readOdometry(); },
                                 [&](std::exception_ptr error) { failure = std::move(error); });
    }
    {
        std::lock_guard<std::mutex> lock(filter_mutex);
        apply(reading, stepTime(time_s));
        const bool non_finite = reading && !(std::isfinite(reading->x) && std::isfinite(reading->y) &&
                                             std::isfinite(reading->z) && std::isfinite(reading->heading));
        publish(std::nullopt, observed, non_finite);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Localization::State::observe(const Observation& observation, bool force, const std::optional<double>& time_s) {
    applyWithReading(true, time_s, [&](const std::optional<Pose>& reading, double time) {
        tracker.applyObservation(observation, reading, force);
        if (sink) {
            sink->addObservation(observation, reading, tracker.estimate(), force, time);
        }
    });
}

void Localization::State::seed(const SeedRequest& request, const std::optional<double>& time_s) {
    applyWithReading(false, time_s, [&](const std::optional<Pose>& reading, double time) {
        tracker.applySeed(request, reading);
        if (sink) {
            sink->addSeed(request, reading, tracker.estimate(), time);
        }
    });
}

Localization::Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config,
                           std::optional<map::WorldMap> table_map, TickSource ticks,
                           const foundation::InterruptCheck& interrupted, const Robustness& robustness) {
    checkServiceConfig(config);
    checkRobustness(robustness);
    state_ = std::make_shared<State>(std::move(odometry), config, std::move(table_map), interrupted, robustness);
    if (ticks == TickSource::kWorker) {
        start();
    }
}

Localization::~Localization() {
    stop();
    state_->detachSink();  // a recording closes once its last owner lets it go
}

bool Localization::start() {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (!worker_.isSet()) {
        worker_ = threading::ThreadManager::instance().startDaemon(
            "localization", [state = state_](std::stop_token stop) { state->runTicks(stop); });
    }
    return worker_.isSet();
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

void Localization::tick(std::optional<double> time_s) {
    checkStepTime(time_s, "Localization::tick");
    {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        if (worker_.isSet()) {
            throw std::logic_error("Localization::tick: the worker is running; stop it before ticking from the caller");
        }
    }
    state_->tick(time_s);
}

Pose Localization::getPose() const { return state_->estimate(); }

std::vector<Particle> Localization::getParticles() const { return state_->particles(); }

void Localization::observe(const Observation& observation, bool force, std::optional<double> time_s) {
    checkStepTime(time_s, "Localization::observe");
    state_->observe(observation, force, time_s);
}

void Localization::seed(const Pose& pose, const std::array<double, 3>& sigma, std::optional<double> time_s) {
    checkStepTime(time_s, "Localization::seed");
    for (const double s : sigma) {
        if (!(s >= 0.0 && std::isfinite(s))) {
            throw std::invalid_argument(
                "Localization::seed: sigma must be three finite numbers >= 0 (x m, y m, heading rad)");
        }
    }
    SeedRequest request;
    request.kind = SeedRequest::Kind::kAround;
    request.pose = pose;
    request.sigma = sigma;
    state_->seed(request, time_s);
}

void Localization::seedUniform(const std::optional<TableRegion>& region, std::optional<double> time_s) {
    checkStepTime(time_s, "Localization::seed_uniform");
    SeedRequest request;
    request.kind = SeedRequest::Kind::kUniform;
    if (region) {
        const TableRegion& r = *region;
        const bool finite =
            std::isfinite(r.x_min) && std::isfinite(r.y_min) && std::isfinite(r.x_max) && std::isfinite(r.y_max);
        if (!finite || !(r.x_min < r.x_max) || !(r.y_min < r.y_max)) {
            throw std::invalid_argument(
                "Localization::seed_uniform: region must be finite (x_min, y_min, x_max, y_max) in metres with "
                "x_min < x_max and y_min < y_max");
        }
        request.region = r;
    } else {
        const std::optional<TableRegion> table = state_->tracker.filter().tableRegion();
        if (!table) {
            throw std::invalid_argument(
                "Localization::seed_uniform: no table map to spread the particles over; give a region");
        }
        request.region = *table;
    }
    state_->seed(request, time_s);
}

bool Localization::initialized() const {
    std::lock_guard<std::mutex> lock(state_->status_mutex);
    return state_->seeded;
}

bool Localization::waitUntilInitialized(Clock::duration timeout) const {
    std::unique_lock<std::mutex> lock(state_->status_mutex);
    return state_->seeded_cv.wait_for(lock, timeout, [this] { return state_->seeded; });
}

LocalizationStatus Localization::status() const {
    LocalizationStatus status;
    {
        std::lock_guard<std::mutex> lock(worker_mutex_);
        status.worker_running = worker_.isSet();
    }
    const State& s = *state_;
    const TrustSignals trust = s.trust();
    status.health = trust.health;
    status.covariance = trust.covariance;
    status.effective_sample_size = trust.effective_sample_size;
    status.last_observation_likelihood = trust.last_observation_likelihood;
    status.likelihood_short = trust.likelihood_short;
    status.likelihood_long = trust.likelihood_long;
    status.seconds_since_fix = trust.seconds_since_fix;
    status.distance_since_fix_m = trust.distance_since_fix_m;
    status.seconds_since_odometry_change = trust.seconds_since_odometry_change;
    status.fixes_gated = trust.fixes_gated;
    std::shared_ptr<IStepSink> sink;
    {
        std::lock_guard<std::mutex> lock(s.status_mutex);
        status.initialized = s.seeded;
        status.ticks = s.ticks;
        status.observations = s.observations;
        if (s.last_tick) {
            status.seconds_since_last_tick = std::chrono::duration<double>(Clock::now() - *s.last_tick).count();
        }
        status.odometry_errors = s.odometry_errors;
        status.odometry_non_finite = s.odometry_non_finite;
        status.failed_ticks = s.failed_ticks;
        sink = s.status_sink;
    }
    if (sink) {
        status.recording_error = sink->failure();
    }
    return status;
}

const LocalizationConfig& Localization::config() const { return state_->config; }

const Robustness& Localization::robustness() const { return state_->robustness; }

const std::optional<map::WorldMap>& Localization::tableMap() const { return state_->map; }

Localization::StepSinkSlot Localization::stepSinkSlot() const {
    std::lock_guard<std::mutex> lock(state_->filter_mutex);
    return state_->sinkSlot();
}

Localization::StepSinkSlot Localization::attachStepSink(std::shared_ptr<IStepSink> sink) {
    std::lock_guard<std::mutex> lock(state_->filter_mutex);
    const StepSinkSlot slot = state_->sinkSlot();
    if (slot == StepSinkSlot::kFree) {
        state_->attachSink(std::move(sink));
    }
    return slot;
}

std::shared_ptr<IStepSink> Localization::detachStepSink(const IStepSink* only) { return state_->detachSink(only); }

std::shared_ptr<IStepSink> Localization::stepSink() const {
    std::lock_guard<std::mutex> lock(state_->filter_mutex);
    return state_->sink;
}

}  // namespace libvorn::localization
