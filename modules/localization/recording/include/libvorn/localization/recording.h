#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/localization/step_sink.h"
#include "libvorn/map/WorldMap.h"

// Recording of what a localization service saw, for replay (replay.h): the
// file format "libvorn-localization-record" is described in
// docs/localization-record.md.

namespace libvorn::localization {

inline constexpr const char* kRecordFormatName = "libvorn-localization-record";
// Version 2, the one written, adds each step's time, the robustness options
// (when not the defaults), forced fixes and seeds. Version 1 (no times) is
// still read.
inline constexpr int kRecordFormatVersion = 2;
inline constexpr int kUntimedRecordFormatVersion = 1;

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

// Writes one recording: the step sink of a service (service_recording.h).
// Steps are queued by the caller (under the service's lock: cheap, no
// formatting, no file I/O) and formatted and written by the writer's own
// thread, which wakes every few tens of milliseconds or when many steps
// wait. Every write hands the file whole lines, so a kill leaves at most the
// last line torn. A failed write (disk full) cuts the file back to its last
// whole line and ends the recording there. Thread-safe.
//
// Lifecycle: open() takes the file without changing it, begin() empties it
// and writes the header, close() writes the rest and the end record; or
// abandon() gives the file up before begin().
class RecordWriter : public IStepSink {
public:
    // Opens `path` for a recording (created when missing, otherwise left as
    // it is until begin()) and claims it: no other recording of this process
    // may write the same file, under whatever name.
    // \throw RecordFileError when the file cannot be opened; std::logic_error
    // when another recording of this process writes it.
    static std::shared_ptr<RecordWriter> open(const std::string& path, const LocalizationConfig& config,
                                              const std::optional<map::WorldMap>& table_map,
                                              const Robustness& robustness = {});
    // closeUnreported().
    ~RecordWriter() override;
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Empties the file, writes the header line and starts the writer thread;
    // steps added before are written after the header. Does nothing once
    // begun or closed.
    // \throw RecordFileError when the header cannot be written (the writer is
    // then closed); std::system_error when the thread cannot be started.
    void begin();
    // Before begin(): releases the file unchanged (removing it if open()
    // created it) and closes the writer. Does nothing after begin().
    void abandon();

    // Queue one step; dropped once the writer is closed or a write failed.
    void addTick(const foundation::Pose& reading, const foundation::Pose& estimate, double time_s) override;
    void addObservation(const Observation& observation, const std::optional<foundation::Pose>& reading,
                        const foundation::Pose& estimate, bool forced, double time_s) override;
    void addSeed(const SeedRequest& request, const std::optional<foundation::Pose>& reading,
                 const foundation::Pose& estimate, double time_s) override;

    // Writes every queued step and the end record (begin()s first if needed),
    // closes the file and joins the writer thread; steps added later are
    // dropped. Idempotent, callable from any thread but the writer's. Returns
    // the failure that ended the recording early (the file then holds the
    // whole steps before it, and no end record); the caller reports it.
    std::optional<RecordFileError> close();
    // close() for an owner that cannot report a failure (a destructor, the
    // program's exit): it is logged and kept for takeUnreportedRecordingFailures().
    void closeUnreported();

    // What ended the recording early ("cannot write <path>: <reason>"), or
    // empty while every write succeeded. Thread-safe.
    std::optional<std::string> failure() const override;
    const std::string& path() const { return path_; }

    struct Step;  // one queued step

private:
    enum class Phase : std::uint8_t { kOpened, kWriting, kClosed };
    // The file as fstat() saw it at open().
    struct FileIdentity {
        std::uint64_t device;
        std::uint64_t inode;
        bool regular;  // a regular file (not /dev/null, a pipe...): can be emptied and cut back
    };

    RecordWriter(std::string path, int fd, const FileIdentity& identity, bool created, std::string header);
    template <typename Fill>
    void enqueue(Fill&& fill);
    void run();  // the writer thread
    void writeLines(const std::string& text);
    void failWrite(int error_number, std::size_t written, const std::string& text);
    void setFailure(int error_number);
    std::optional<RecordFileError> currentFailure() const;
    // Under lifecycle_mutex_:
    void beginWriting();
    void abandonFile();
    std::optional<RecordFileError> finish();
    void release();  // closes the file and drops the claim on it

    const std::string path_;
    int fd_;                        // owned; written by begin(), then by the writer thread only
    const FileIdentity identity_;   // what the claim compares
    const bool created_;            // open() created the file
    std::string header_;            // the header line, until begin() writes it
    std::uint64_t file_bytes_ = 0;  // whole lines on file (the writer thread's, once begun)

    mutable std::mutex queue_mutex_;  // guards the members up to the lifecycle lock
    std::condition_variable wake_;
    std::vector<Step> queue_;
    std::uint64_t ticks_ = 0;         // tick steps queued
    std::uint64_t observations_ = 0;  // observation steps queued
    std::uint64_t seeds_ = 0;         // seed steps queued
    bool closing_ = false;
    std::optional<RecordFileError> failure_;  // the first failed write; later steps are dropped

    std::mutex lifecycle_mutex_;  // serialises begin(), abandon(), close(); guards the members below
    Phase phase_ = Phase::kOpened;
    bool failure_reported_ = false;  // handed to a caller, or logged and kept as unreported
    std::thread thread_;
};

// Closes every open recording of the process (at interpreter exit); their
// failures count as unreported.
void closeAllRecordings();
// Failures of recordings that ended without handing them to the program
// (closeUnreported()), each once, oldest first.
std::vector<RecordFileError> takeUnreportedRecordingFailures();

}  // namespace libvorn::localization
