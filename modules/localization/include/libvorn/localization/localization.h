#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libvorn/foundation/interrupt_check.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/pose_tracker.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/localization/step_sink.h"
#include "libvorn/localization/trust_signals.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "libvorn/threading/thread_manager.h"

namespace libvorn::localization {

// Smallest particle_count the service accepts: with a single particle an
// observation can never move the estimate.
inline constexpr std::int32_t kMinParticleCount = 2;
// Shortest tick period the service accepts, ms: a period of 0 would run the
// worker back to back, a core busy and a recording growing by megabytes a second.
inline constexpr std::int32_t kMinTickPeriod_ms = 1;

// The configuration values a service refuses, because no filter behaviour
// gives them a meaning: a tick period below kMinTickPeriod_ms, a particle_count
// below kMinParticleCount, process noise that is negative or not finite, an
// observation_injection_ratio outside [0, 1] (or NaN), a
// resample_effective_sample_ratio that is not finite (a finite value at or
// below 0 never resamples, above 1 always does). The record itself validates
// nothing; this is what the Localization constructor runs.
// \throw std::invalid_argument naming the first such field in declaration order.
void checkServiceConfig(const LocalizationConfig& config);

// Who runs the ticks: the service's own worker, started by the constructor,
// or the caller, through tick() (e.g. once per 10 ms of simulated time).
enum class TickSource : bool {
    kWorker,  // the constructor starts the worker
    kCaller,  // no worker until start(); the caller ticks
};

// Health of a service, as one snapshot.
struct LocalizationStatus {
    bool initialized = false;        // the cloud is seeded: getPose() returns an estimate
    std::uint64_t ticks = 0;         // ticks whose odometry reading was finite (seeded, moved or re-anchored)
    std::uint64_t observations = 0;  // observations applied
    // Steady-clock seconds since the last such tick; empty before the first.
    std::optional<double> seconds_since_last_tick;
    std::uint64_t odometry_errors = 0;      // odometry reads that threw (in ticks and in observe)
    std::uint64_t odometry_non_finite = 0;  // odometry reads that returned a non-finite pose
    // Ticks that ended in an error: the odometry raised (counted in
    // odometry_errors too) or the filter failed (e.g. out of memory seeding).
    std::uint64_t failed_ticks = 0;
    bool worker_running = false;
    // Why the step sink (the recording) stopped early, e.g. "cannot write
    // <path>: <reason>" (the file holds the whole steps before the failure),
    // or empty: no sink, or it takes every step.
    std::optional<std::string> recording_error;
    // Whether to trust the pose (trust_signals.h), in tick time: ticks x tick_period_ms.
    Health health = Health::kTracking;
    PoseCovariance covariance{};  // x, y, heading: m^2, m rad, rad^2
    double effective_sample_size = 0.0;
    std::optional<double> last_observation_likelihood;
    std::optional<double> likelihood_short;
    std::optional<double> likelihood_long;
    std::optional<double> seconds_since_fix;
    double distance_since_fix_m = 0.0;
    std::optional<double> seconds_since_odometry_change;
    std::uint64_t fixes_gated = 0;

    bool operator==(const LocalizationStatus&) const = default;
};

// Thread-safe particle-filter localization. A daemon ("localization") polls the
// odometry every tick_period_ms and moves the cloud by the odometry delta;
// observe() applies absolute observations; getPose() returns the estimate.
// Without the daemon the caller runs each tick itself with tick(), so that a
// simulation stepped faster than real time is tracked exactly and repeatably.
//
// Locking: the filter lock is never held while the odometry is called, and
// getPose() reads a published copy of the estimate under a lock of its own, so
// an odometry may call back into its service (getPose, observe, start, stop).
//
// Step sink: every tick's reading and every observation, in the order they
// took the filter lock, go to an attached IStepSink (step_sink.h), e.g. a
// recording (libvorn/localization/service_recording.h) that replay() runs
// again through the same arithmetic.
class Localization {
public:
    // Copies the configuration and the map, seeds the generator, then start()s
    // unless `ticks` is TickSource::kCaller. Indexing the map calls
    // `interrupted` now and then; what it throws leaves here.
    // `odometry` may be empty: the worker then only sleeps. `robustness`
    // (robustness.h) opts into the robust filter; the default is the specified one.
    // \throw std::invalid_argument as checkServiceConfig and checkRobustness.
    Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config = {},
                 std::optional<map::WorldMap> table_map = std::nullopt, TickSource ticks = TickSource::kWorker,
                 const foundation::InterruptCheck& interrupted = {}, const Robustness& robustness = {});
    // Stops and joins the worker (on the worker's own thread: requestStop()),
    // then detaches the step sink, if any.
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    // start, stop and requestStop may run any number of times, in any order,
    // from any threads, including the worker itself (e.g. from an odometry).
    // Starts the worker unless one is running. False when no worker runs
    // afterwards: the thread manager has shut down (the process is exiting).
    bool start();
    // Stops the worker and waits for it to finish; from the worker's own
    // thread it only requests the stop (a thread cannot wait for itself).
    void stop();
    // Stops the worker without waiting for it; the thread manager joins it
    // later. The worker shares ownership of the filter state, so the service
    // may be destroyed at once, even while a tick is running.
    void requestStop();

    // Step times (what a step sink records): `time_s` is the program's own
    // time of the step, s; without it, the steady clock in seconds since the
    // service was constructed. The filter does not use them. Each call below
    // that takes one throws std::invalid_argument for a time that is not
    // finite, before it changes anything.

    // One tick, run by the caller: exactly the worker's tick (odometry read
    // without the lock, then seed, re-anchor or propagate under it). Does
    // nothing without an odometry. The worker check is made at the call: a
    // start() from another thread during the tick is not prevented.
    // \throw std::logic_error while the worker is running; whatever the
    // odometry read throws (the filter is then unchanged).
    void tick(std::optional<double> time_s = std::nullopt);

    foundation::Pose getPose() const;
    // Copy of the particle cloud (empty until seeded), e.g. to draw it.
    std::vector<Particle> getParticles() const;
    // Reads the odometry (before locking), seeds around the observed pose if
    // not yet initialised, applies the observation and takes the reading as the
    // new reference; a non-finite reading is not taken (see tick).
    // A fix beyond the gate (Robustness::fix_gate_sigma) is refused and
    // counted (status().fixes_gated), unless `force`.
    // \throw whatever the odometry read throws, after the update has been applied.
    void observe(const Observation& observation, bool force = false, std::optional<double> time_s = std::nullopt);
    // Seeds the cloud afresh around `pose` with the standard deviations
    // `sigma` (x m, y m, heading rad), or uniformly over `region` (m; the
    // table when empty), and takes the odometry's reading as the reference,
    // as observe() does. Counts as a fix.
    // \throw std::invalid_argument for a sigma that is negative or not
    // finite, a region that is not finite or empty, no region without a
    // table map; whatever the odometry read throws, after the seeding.
    void seed(const foundation::Pose& pose, const std::array<double, 3>& sigma,
              std::optional<double> time_s = std::nullopt);
    void seedUniform(const std::optional<TableRegion>& region = std::nullopt,
                     std::optional<double> time_s = std::nullopt);

    // The cloud has been seeded (by a tick or an observation).
    bool initialized() const;
    // Waits until initialized() or until `timeout` has passed; true when initialized.
    bool waitUntilInitialized(std::chrono::steady_clock::duration timeout) const;
    LocalizationStatus status() const;

    // The configuration, the robustness options and the map, as copied at construction.
    const LocalizationConfig& config() const;
    const Robustness& robustness() const;
    const std::optional<map::WorldMap>& tableMap() const;

    // Whether a step sink can attach. A sink attaches to a fresh service only
    // (no tick or observation applied yet), so that it sees the whole run: a
    // replay starts from the configuration alone. Construct with
    // TickSource::kCaller, attach, then tick() or start().
    enum class StepSinkSlot : std::uint8_t {
        kFree,      // fresh, and no sink attached
        kTaken,     // a sink is attached
        kNotFresh,  // a tick or an observation was applied
    };
    StepSinkSlot stepSinkSlot() const;
    // Attaches `sink` if the slot is free; returns the slot as it found it.
    [[nodiscard]] StepSinkSlot attachStepSink(std::shared_ptr<IStepSink> sink);
    // Detaches the sink (only `only`, when given) and returns it, or empty:
    // no later step reaches it.
    std::shared_ptr<IStepSink> detachStepSink(const IStepSink* only = nullptr);
    std::shared_ptr<IStepSink> stepSink() const;

private:
    struct State;  // filter, references, locks: shared with the running worker

    std::shared_ptr<State> state_;
    mutable std::mutex worker_mutex_;  // guards worker_; never held while joining
    threading::DaemonHandle worker_;   // last: destroyed (stopped and joined) first
};

}  // namespace libvorn::localization
