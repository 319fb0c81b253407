#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"

// Recording of what a localization service saw, for replay (replay.h).
//
// File format "libvorn-localization-record", version 1 (docs/localization-record.md):
// UTF-8 text, one JSON object per line, every line ended by "\n".
//
//   line 1, the header:
//     {"format":"libvorn-localization-record","version":1,
//      "config":{"tick_period_ms":10,"particle_count":128,"process_translation_noise_m":0.002,
//                "process_translation_noise_per_m":0.02,"process_heading_noise_rad":0.01,
//                "process_heading_noise_per_rad":0.05,"observation_injection_ratio":0.35,
//                "resample_effective_sample_ratio":0.5,"rng_seed":1592594996},
//      "map":null | {"width":240,"height":120,
//                    "segments":[{"kind":0,"x1":60,"y1":10,"x2":60,"y2":110,"width":2},...]}}
//   then one line per step, in the order the steps took the service's lock:
//     {"type":"tick","tick":N,"odometry":P,"estimate":P}
//         the N-th odometry reading that reached the filter (1, 2, ...);
//     {"type":"observe","tick":N,"observation":O,"odometry":P|null,"estimate":P}
//         an observation applied after N tick records, with the odometry
//         reading observe() took (null: no odometry, or the read failed);
//   and, when the recording was closed normally, last:
//     {"type":"end","ticks":N,"observations":M}
//
//   P, a pose: [x, y, z, heading] (m, m, m, rad); "estimate" is the service's
//   estimate after the step, so that a replay can check itself step by step.
//   O, an observation: {"pose":P,"sigma":[x m, y m, theta rad],
//       "surface_measurements":[{"kind":0|1,"sensor":[forward_cm,strafe_cm],"detected":true|false,
//                                "sigma_cm":1}, ...]}
//
// Numbers: float32 fields (poses, map, sensor offsets) are written as the
// shortest decimal that reads back, as float32, to the same bits; double
// fields (configuration, sigma, sigma_cm) likewise as doubles. NaN, Infinity
// and -Infinity stand for the non-finite values (as Python's json module
// writes and reads them); a NaN reads back as the default quiet NaN. Keys
// that a reader does not know are ignored. A reading that threw is not a
// step: the filter did not change.

namespace libvorn::localization {

inline constexpr const char* kRecordFormatName = "libvorn-localization-record";
inline constexpr int kRecordFormatVersion = 1;

// A record file could not be created, written or read: errno and the path.
class RecordFileError : public std::runtime_error {
public:
    RecordFileError(const std::string& what, int error_number, std::string path)
        : std::runtime_error(what),
          error_number_(error_number),
          path_(std::move(path)) {}
    int errorNumber() const { return error_number_; }
    const std::string& path() const { return path_; }

private:
    int error_number_;
    std::string path_;
};

// Writes one recording. Steps are queued by the caller (under the service's
// lock: cheap, no formatting, no file I/O) and formatted and written by the
// writer's own thread, which wakes every few tens of milliseconds or when
// many steps wait. Thread-safe.
class RecordWriter {
public:
    // Creates or truncates `path`, writes the header line and starts the writer thread.
    // \throw RecordFileError when the file cannot be created or written;
    // std::system_error when the thread cannot be started.
    static std::shared_ptr<RecordWriter> open(const std::string& path, const LocalizationConfig& config,
                                              const std::optional<map::WorldMap>& table_map);
    // close(); a write error is then only logged.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Queue one step; dropped once the writer is closed.
    void addTick(const foundation::Pose& reading, const foundation::Pose& estimate);
    void addObservation(const Observation& observation, const std::optional<foundation::Pose>& reading,
                        const foundation::Pose& estimate);

    // Writes every queued step and the end record, closes the file and joins
    // the writer thread; steps added later are dropped. Idempotent, callable
    // from any thread but the writer's. Returns the first failed write (the
    // steps after it were dropped), empty when everything reached the file.
    std::optional<RecordFileError> close();

    const std::string& path() const { return path_; }

    struct Step;  // one queued step

private:
    RecordWriter(std::string path, std::FILE* file);
    template <typename Fill>
    void enqueue(Fill&& fill);
    void run();  // the writer thread
    void writeText(const std::string& text);
    void failWrite(int error_number);

    const std::string path_;
    std::FILE* file_;  // owned; used by the writer thread only, then closed by close()

    std::mutex queue_mutex_;  // guards the members up to the thread
    std::condition_variable wake_;
    std::vector<Step> queue_;
    std::uint64_t ticks_ = 0;         // tick steps queued
    std::uint64_t observations_ = 0;  // observation steps queued
    bool closing_ = false;

    std::mutex close_mutex_;  // serialises close()
    bool closed_ = false;
    std::optional<RecordFileError> write_error_;  // set by the writer thread, read after joining it
    std::thread thread_;
};

// Closes every open recording of the process (at interpreter exit, after
// which no step is written any more).
void closeAllRecordings();

}  // namespace libvorn::localization
