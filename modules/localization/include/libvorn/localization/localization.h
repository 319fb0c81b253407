#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/pose_tracker.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "libvorn/threading/thread_manager.h"

namespace libvorn::localization {

// Smallest particle_count the service accepts: with a single particle an
// observation can never move the estimate.
inline constexpr std::int32_t kMinParticleCount = 2;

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
    bool worker_running = false;
    // Why the recording stopped early ("cannot write <path>: <reason>"; its
    // file holds the whole steps before the failure), or empty: not
    // recording, or every write succeeded.
    std::optional<std::string> recording_error;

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
// Recording: startRecording() writes every tick's reading and every
// observation, in the order they took the filter lock, to a file that replay()
// (replay.h) runs again through the same arithmetic. Steps are queued under
// the lock and written by the recording's own thread.
class Localization {
public:
    // Copies the configuration and the map, seeds the generator, then start()s
    // unless `ticks` is TickSource::kCaller.
    // `odometry` may be empty: the worker then only sleeps.
    // \throw std::invalid_argument when config.particle_count < kMinParticleCount.
    Localization(std::shared_ptr<odometry::IOdometry> odometry, const LocalizationConfig& config = {},
                 std::optional<map::WorldMap> table_map = std::nullopt, TickSource ticks = TickSource::kWorker);
    // Stops and joins the worker (on the worker's own thread: requestStop()),
    // then closes the recording, if any.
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

    // One tick, run by the caller: exactly the worker's tick (odometry read
    // without the lock, then seed, re-anchor or propagate under it). Does
    // nothing without an odometry. The worker check is made at the call: a
    // start() from another thread during the tick is not prevented.
    // \throw std::logic_error while the worker is running; whatever the
    // odometry read throws (the filter is then unchanged).
    void tick();

    foundation::Pose getPose() const;
    // Copy of the particle cloud (empty until seeded), e.g. to draw it.
    std::vector<Particle> getParticles() const;
    // Reads the odometry (before locking), seeds around the observed pose if
    // not yet initialised, applies the observation and takes the reading as the
    // new reference; a non-finite reading is not taken (see tick).
    // \throw whatever the odometry read throws, after the update has been applied.
    void observe(const Observation& observation);

    // The cloud has been seeded (by a tick or an observation).
    bool initialized() const;
    // Waits until initialized() or until `timeout` has passed; true when initialized.
    bool waitUntilInitialized(std::chrono::steady_clock::duration timeout) const;
    LocalizationStatus status() const;

    // Starts writing every step to `path` (created or truncated). Only a fresh
    // service can be recorded (no tick or observation applied yet), because a
    // replay starts from the configuration alone: construct with
    // TickSource::kCaller, startRecording(), then tick() or start(). A call
    // that fails leaves the file as it was.
    // \throw std::logic_error when already recording, no longer fresh, or
    // when another recording of this process writes that file (under any
    // name); RecordFileError (recording.h) when the file cannot be written.
    void startRecording(const std::string& path);
    // Writes the queued steps and an end record and closes the file. Does
    // nothing when not recording.
    // \throw RecordFileError when a write to the file failed (status() has
    // shown it since: recording_error).
    void stopRecording();
    // The file being written, or empty.
    std::optional<std::string> recordingPath() const;

private:
    struct State;  // filter, references, locks: shared with the running worker

    std::shared_ptr<State> state_;
    mutable std::mutex worker_mutex_;  // guards worker_; never held while joining
    threading::DaemonHandle worker_;   // last: destroyed (stopped and joined) first
};

}  // namespace libvorn::localization
