/*
 * Records a running localization as lines of JSON-style text: a header with the configuration, one
 * line per step, and an end line with the counts. Callers append steps to queue_ under
 * queue_mutex_, while one background thread swaps the queue out, then formats and writes it with
 * that lock released. A writer's phase, from kOpened through kWriting to kClosed, changes under
 * lifecycle_mutex_, and a file's earlier content is dropped only once beginWriting() runs. A
 * process-wide registry keeps two writers off one file, lets closeAllRecordings() reach the open
 * ones, and collects failures that no caller received.
 */
#include "libvorn/localization/recording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "libvorn/foundation/log.h"
#include "libvorn/localization/record_text.h"

namespace libvorn::localization {

using foundation::Pose;
using foundation::log::kWarn;

struct RecordWriter::Step {
    enum class Kind : std::uint8_t { kTick, kObservation, kSeed };
    Kind kind = Kind::kTick;
    bool has_reading = false;  // an observation's odometry reading: absent without one
    bool forced = false;       // an observation pushed past the fix gate
    std::uint64_t tick = 0;    // a tick's number, or the ticks before an observation
    double time_s = 0.0;       // the step's time (IStepSink)
    Pose reading{};
    Pose estimate{};
    std::unique_ptr<Observation> observation;  // observations only: ticks allocate nothing
    std::unique_ptr<SeedRequest> seed;         // seeds only
};

namespace {

namespace text = record_text;

// The writer wakes at this interval, or earlier once this many steps wait
// (a simulation running far faster than real time), so producers never
// need to signal it.
constexpr std::chrono::milliseconds kWakeInterval{50};
constexpr std::size_t kWakeBatch = 4096;

// A pose is written by position, not by name: x, y, z, heading. The replay's toPose() reads the
// same four places, so a change of order here must be made there too.
void appendPose(std::string& out, const Pose& pose) {
    out += '[';
    text::appendFloat(out, pose.x);
    out += ',';
    text::appendFloat(out, pose.y);
    out += ',';
    text::appendFloat(out, pose.z);
    out += ',';
    text::appendFloat(out, pose.heading);
    out += ']';
}

void appendKey(std::string& out, const char* key) {
    text::appendString(out, key);
    out += ':';
}

// Neither lambda looks at what follows, so the comma rule is fixed by the order of the calls:
// flag() puts a comma after its value in both cases, and real() does unless told otherwise. The
// last member of an object must therefore be a real() with comma false.
void appendRobustness(std::string& out, const Robustness& r) {
    const auto real = [&](const char* key, double value, bool comma = true) {
        appendKey(out, key);
        text::appendDouble(out, value);
        out += comma ? "," : "";
    };
    const auto flag = [&](const char* key, bool value) {
        appendKey(out, key);
        out += value ? "true," : "false,";
    };
    out += '{';
    appendKey(out, "motion_frame");
    text::appendInteger(out, static_cast<std::uint64_t>(r.motion_frame));
    out += ',';
    real("forward_noise_per_m", r.forward_noise_per_m);
    real("strafe_noise_per_m", r.strafe_noise_per_m);
    real("turn_noise_per_rad", r.turn_noise_per_rad);
    real("turn_noise_per_m", r.turn_noise_per_m);
    real("false_reading_probability", r.false_reading_probability);
    real("fix_gate_sigma", r.fix_gate_sigma);
    flag("multiply_weights", r.multiply_weights);
    flag("recovery", r.recovery);
    real("recovery_ratio", r.recovery_ratio);
    real("recovery_max_share", r.recovery_max_share);
    real("likelihood_short_rate", r.likelihood_short_rate);
    real("likelihood_long_rate", r.likelihood_long_rate);
    flag("keep_on_table", r.keep_on_table);
    const HealthThresholds& h = r.health;
    // Health is the last member of the robustness object, so the "}}" at the end closes both
    // objects and no comma follows it. A new robustness member belongs above this line.
    out += "\"health\":{";
    real("uncertain_position_sigma_m", h.uncertain_position_sigma_m);
    real("lost_position_sigma_m", h.lost_position_sigma_m);
    real("uncertain_heading_sigma_rad", h.uncertain_heading_sigma_rad);
    real("lost_heading_sigma_rad", h.lost_heading_sigma_rad);
    real("uncertain_likelihood_ratio", h.uncertain_likelihood_ratio);
    real("lost_likelihood_ratio", h.lost_likelihood_ratio);
    real("lost_odometry_stale_s", h.lost_odometry_stale_s);
    real("lost_fix_distance_sigma", h.lost_fix_distance_sigma);
    real("fix_alarm_s", h.fix_alarm_s);
    real("uncertain_distance_since_fix_m", h.uncertain_distance_since_fix_m, false);
    out += "}}";
}

// Builds the first line of the file, which holds what the replay needs to construct an equal
// tracker: the config, the robustness settings when they differ from the defaults, and the map or
// null. The "\n" at the end matters, because the replay treats a line without one as torn.
std::string headerLine(const LocalizationConfig& config, const std::optional<map::WorldMap>& table_map,
                       const Robustness& robustness) {
    // The defaults are left out: a plain service's header reads as before.
    const bool robust = robustness != Robustness{};
    std::string out = "{";
    appendKey(out, "format");
    text::appendString(out, kRecordFormatName);
    out += ',';
    appendKey(out, "version");
    text::appendInteger(out, kRecordFormatVersion);
    out += ",\"config\":{";
    // Takes a signed 64-bit value, so one lambda serves the int32 fields, the unsigned seed and
    // the segment kind. The widening also makes a one-byte kind come out as a number: kind 1 gives
    // "1", not a character.
    const auto integer = [&](const char* key, std::int64_t value, bool comma = true) {
        appendKey(out, key);
        out += std::to_string(value);
        if (comma) {
            out += ',';
        }
    };
    const auto real = [&](const char* key, double value) {
        appendKey(out, key);
        text::appendDouble(out, value);
        out += ',';
    };
    integer("tick_period_ms", config.tick_period_ms);
    integer("particle_count", config.particle_count);
    real("process_translation_noise_m", config.process_translation_noise_m);
    real("process_translation_noise_per_m", config.process_translation_noise_per_m);
    real("process_heading_noise_rad", config.process_heading_noise_rad);
    real("process_heading_noise_per_rad", config.process_heading_noise_per_rad);
    real("observation_injection_ratio", config.observation_injection_ratio);
    real("resample_effective_sample_ratio", config.resample_effective_sample_ratio);
    integer("rng_seed", config.rng_seed, false);
    out += "},";
    if (robust) {
        appendKey(out, "robustness");
        appendRobustness(out, robustness);
        out += ',';
    }
    appendKey(out, "map");
    if (!table_map) {
        out += "null";
    } else {
        const auto length = [&](const char* key, float value, bool comma = true) {
            appendKey(out, key);
            text::appendFloat(out, value);
            if (comma) {
                out += ',';
            }
        };
        out += '{';
        length("width", table_map->width);
        length("height", table_map->height);
        appendKey(out, "segments");
        out += '[';
        for (std::size_t i = 0; i < table_map->segments.size(); ++i) {
            const map::MapSegment& s = table_map->segments[i];
            out += i == 0 ? "{" : ",{";
            integer("kind", s.kind);
            length("x1", s.x1);
            length("y1", s.y1);
            length("x2", s.x2);
            length("y2", s.y2);
            length("width", s.width, false);
            out += '}';
        }
        out += "]}";
    }
    out += "}\n";
    return out;
}

void appendObservation(std::string& out, const Observation& o) {
    out += '{';
    appendKey(out, "pose");
    appendPose(out, o.pose);
    out += ',';
    appendKey(out, "sigma");
    out += '[';
    for (std::size_t i = 0; i < o.sigma.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        text::appendDouble(out, o.sigma[i]);
    }
    out += "],";
    appendKey(out, "surface_measurements");
    out += '[';
    for (std::size_t i = 0; i < o.surface_measurements.size(); ++i) {
        const Observation::SurfaceMeasurement& m = o.surface_measurements[i];
        out += i == 0 ? "{" : ",{";
        appendKey(out, "kind");
        text::appendInteger(out, static_cast<std::uint64_t>(m.kind));
        out += ',';
        appendKey(out, "sensor");
        out += '[';
        text::appendFloat(out, m.sensor.forward_cm);
        out += ',';
        text::appendFloat(out, m.sensor.strafe_cm);
        out += "],";
        appendKey(out, "detected");
        out += m.detected ? "true" : "false";
        out += ',';
        appendKey(out, "sigma_cm");
        text::appendDouble(out, m.sigma_cm);
        out += '}';
    }
    out += "]}";
}

// Adds the seed's members straight into the step's own object, which is why the text starts with a
// comma. A uniform seed has a region and any other has a pose and sigma; the replay tells them
// apart by whether "region" is there, so the two must not be mixed.
void appendSeed(std::string& out, const SeedRequest& seed) {
    if (seed.kind == SeedRequest::Kind::kUniform) {
        out += ",\"region\":[";
        const TableRegion& r = seed.region;
        for (const double v : {r.x_min, r.y_min, r.x_max, r.y_max}) {
            text::appendDouble(out, v);
            out += ',';
        }
        // The loop leaves a comma after its last value, and this turns that comma into the closing
        // bracket: "1,2,3,4," becomes "1,2,3,4]". It works because the list is never empty; with
        // no values it would overwrite the opening bracket.
        out.back() = ']';
        return;
    }
    out += ",\"pose\":";
    appendPose(out, seed.pose);
    out += ",\"sigma\":[";
    for (const double v : seed.sigma) {
        text::appendDouble(out, v);
        out += ',';
    }
    out.back() = ']';
}

// Formats one step as one line. "force" appears only when true, and the replay takes its absence
// as false. "odometry" is written for each step, as null when there was no reading, so a missing
// reading is not confused with a pose of zeros.
void appendStep(std::string& out, const RecordWriter::Step& step) {
    using Kind = RecordWriter::Step::Kind;
    out += "{\"type\":";
    out += step.kind == Kind::kTick ? "\"tick\"" : step.kind == Kind::kSeed ? "\"seed\"" : "\"observe\"";
    out += ",\"tick\":";
    text::appendInteger(out, step.tick);
    out += ",\"time_s\":";
    text::appendDouble(out, step.time_s);
    if (step.observation) {
        out += ",\"observation\":";
        appendObservation(out, *step.observation);
    }
    if (step.forced) {
        out += ",\"force\":true";
    }
    if (step.seed) {
        appendSeed(out, *step.seed);
    }
    out += ",\"odometry\":";
    if (step.has_reading) {
        appendPose(out, step.reading);
    } else {
        out += "null";
    }
    out += ",\"estimate\":";
    appendPose(out, step.estimate);
    out += "}\n";
}

void appendEnd(std::string& out, std::uint64_t ticks, std::uint64_t observations, std::uint64_t seeds) {
    out += "{\"type\":\"end\",\"ticks\":";
    text::appendInteger(out, ticks);
    out += ",\"observations\":";
    text::appendInteger(out, observations);
    // The seed count is left out when it is zero, and the replay's checkEndRecord() reads a
    // missing count as zero.
    if (seeds > 0) {
        out += ",\"seeds\":";
        text::appendInteger(out, seeds);
    }
    out += "}\n";
}

std::string describeErrno(const std::string& action, const std::string& path, int error_number) {
    return action + " " + path + ": " + std::strerror(error_number);
}

// Opens `path` for writing without changing it, creating it when missing;
// `created` tells whether this call created it.
int openUnchanged(const std::string& path, bool& created) {
    constexpr mode_t kNewFileMode = 0666;  // less the umask, as for any new file
    created = true;
    // O_EXCL makes this call fail with EEXIST if the name is taken, which is how `created` is
    // learned without a race between a check and an open. O_TRUNC is absent on purpose of the
    // contract: existing content must survive until beginWriting(), since the recording may still
    // be refused or abandoned.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {  // removed meanwhile, or a symbolic link to nothing yet
            // A symbolic link to a missing target gives EEXIST with O_EXCL but ENOENT without
            // O_CREAT. Leaving out O_EXCL here lets the system follow the link and create its
            // target.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
        }
    }
    if (fd < 0) {
        // errno is copied first because building the message allocates and calls other functions,
        // which may change it.
        const int error_number = errno;
        throw RecordFileError(describeErrno("cannot create", path, error_number), error_number, path);
    }
    return fd;
}

// Writes all of `text` at the file's offset. Returns 0, or the errno of the
// write that failed, with `written` the bytes that went out before it.
int writeAll(int fd, std::string_view text, std::size_t& written) {
    written = 0;
    while (written < text.size()) {
        // A write may take only part of the text, so each turn starts again at `written`. With 10
        // bytes to go and 4 taken, the next call offers the last 6. An EINTR leaves `written`
        // alone and repeats the same call.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;  // a regular file never takes nothing; do not spin
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The file of each open recording, so that no two write one file and the
// interpreter's exit can close them; and the failures nobody was told of.
// Never destroyed: writers may close while static objects go away.
struct Claim {
    std::uint64_t device;
    std::uint64_t inode;
    std::string path;
    // Compared by address in release(). It is needed beside `owner` because release() also runs
    // from the destructor, when the weak pointer can no longer be locked.
    RecordWriter* writer;
    // Weak, so that the registry does not keep a writer alive: dropping the last shared pointer
    // elsewhere still runs the destructor, which closes the file.
    std::weak_ptr<RecordWriter> owner;
};

struct Registry {
    // Guards both lists. release() takes it while holding a writer's lifecycle lock, so code that
    // holds this mutex must not call into a writer or let the last reference to one go, or the two
    // locks could deadlock.
    std::mutex mutex;
    std::vector<Claim> claims;
    std::vector<RecordFileError> unreported;
};

Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

RecordWriter::RecordWriter(std::string path, int fd, const FileIdentity& identity, bool created, std::string header)
    : path_(std::move(path)),
      fd_(fd),
      identity_(identity),
      created_(created),
      header_(std::move(header)) {}

// Claims the file for one writer but writes nothing yet. The caller then calls begin() to start
// the recording or abandon() to give it up. An I/O failure throws RecordFileError, and a file that
// another open recording already holds throws std::logic_error.
std::shared_ptr<RecordWriter> RecordWriter::open(const std::string& path, const LocalizationConfig& config,
                                                 const std::optional<map::WorldMap>& table_map,
                                                 const Robustness& robustness) {
    // Built before the file is opened, so an exception while formatting leaves no new file behind.
    std::string header = headerLine(config, table_map, robustness);
    bool created = false;
    const int fd = openUnchanged(path, created);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error_number = errno;
        ::close(fd);
        throw RecordFileError(describeErrno("cannot create", path, error_number), error_number, path);
    }
    // Device and inode name the file itself, so two paths that reach it through a hard or symbolic
    // link count as one. Whether it is a regular file is kept too, because pipes and devices
    // cannot be truncated.
    const FileIdentity identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                                S_ISREG(status.st_mode)};
    std::shared_ptr<RecordWriter> writer(new RecordWriter(path, fd, identity, created, std::move(header)));
    std::string other_path;
    {
        Registry& r = registry();
        // The search and the insertion share one lock. Otherwise two threads opening the same file
        // could both find no claim and both add one.
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto other = std::find_if(r.claims.begin(), r.claims.end(), [&](const Claim& c) {
            return c.device == identity.device && c.inode == identity.inode;
        });
        if (other == r.claims.end()) {
            r.claims.push_back({identity.device, identity.inode, path, writer.get(), writer});
            return writer;
        }
        other_path = other->path;
    }
    writer->abandon();  // unchanged: the file existed, so open() did not create it
    throw std::logic_error("Localization::startRecording: another recording of this process writes to " + path +
                           (other_path == path ? std::string() : " (as " + other_path + ")"));
}

RecordWriter::~RecordWriter() { closeUnreported(); }

// Has an effect only in phase kOpened, so a second call, or one after close(), returns quietly. A
// failure to truncate or to write the header is thrown here and marked as reported, so
// closeUnreported() does not report it a second time.
void RecordWriter::begin() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    if (phase_ != Phase::kOpened) {
        return;
    }
    beginWriting();
    if (std::optional<RecordFileError> failure = currentFailure()) {
        failure_reported_ = true;  // to the caller
        throw RecordFileError(std::move(*failure));
    }
}

// Under the lifecycle lock, in phase kOpened. On a failed write the writer is
// closed, with the failure kept.
void RecordWriter::beginWriting() {
    file_bytes_ = 0;
    // The old content goes only now, when the recording really starts. file_bytes_ starts at zero
    // with it, because failWrite() later uses that count as the length to cut the file back to.
    if (identity_.regular && ::ftruncate(fd_, 0) != 0) {
        setFailure(errno);
    } else {
        // The header goes out on the caller's thread before the writer thread exists. That puts it
        // ahead of the steps and means fd_ and file_bytes_ are not yet shared.
        writeLines(header_);
    }
    header_ = std::string();
    if (currentFailure()) {
        release();
        phase_ = Phase::kClosed;
        return;
    }
    try {
        // Last, once the header is in the file. Steps added while the writer was still in kOpened
        // have been waiting in queue_, and the thread picks them up on its first pass. If no
        // thread can be started, the file is closed, its claim dropped and the exception passed
        // on.
        thread_ = std::thread([this] { run(); });
    } catch (...) {
        release();
        phase_ = Phase::kClosed;
        throw;
    }
    phase_ = Phase::kWriting;
}

void RecordWriter::abandon() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    if (phase_ == Phase::kOpened) {
        abandonFile();
    }
}

// Under the lifecycle lock, in phase kOpened: the file is left as it was, or
// removed if open() created it (and the path still names it).
void RecordWriter::abandonFile() {
    struct stat status {};
    // The path may have been renamed or replaced since open(), so it is looked up again and its
    // device and inode compared. Without that check the unlink could remove somebody else's file.
    if (created_ && ::stat(path_.c_str(), &status) == 0 &&
        static_cast<std::uint64_t>(status.st_dev) == identity_.device &&
        static_cast<std::uint64_t>(status.st_ino) == identity_.inode) {
        ::unlink(path_.c_str());
    }
    release();
    phase_ = Phase::kClosed;
}

// Fills one step under the queue lock (nothing once closing or failed); the
// writer is woken when a batch is full, not for every step.
template <typename Fill>
void RecordWriter::enqueue(Fill&& fill) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // A step that arrives too late is dropped without an error. `fill` does not run for it, so
        // the counters that `fill` advances cover only steps that were really queued, and the end
        // record agrees with the lines.
        if (closing_ || failure_) {
            return;
        }
        fill(queue_.emplace_back());
        // Equality, not "at least": the step that brings the queue to 4096 wakes the writer, and
        // the 4097th does not signal again. The flag lets the notification happen after the lock
        // is released, so the woken thread does not run straight into it.
        wake = queue_.size() == kWakeBatch;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void RecordWriter::addTick(const Pose& reading, const Pose& estimate, double time_s) {
    enqueue([&](Step& step) {
        step.kind = Step::Kind::kTick;
        // A tick counts itself, whereas observations and seeds store the count as it stands. After
        // tick 2 an observation carries 2, and the next tick carries 3. The replay checks this
        // sequence.
        step.tick = ++ticks_;
        step.time_s = time_s;
        step.has_reading = true;
        step.reading = reading;
        step.estimate = estimate;
    });
}

void RecordWriter::addObservation(const Observation& observation, const std::optional<Pose>& reading,
                                  const Pose& estimate, bool forced, double time_s) {
    auto copy = std::make_unique<Observation>(observation);  // allocated before the queue lock
    enqueue([&](Step& step) {
        step.kind = Step::Kind::kObservation;
        step.tick = ticks_;
        step.time_s = time_s;
        ++observations_;
        // Remembers whether there was a reading, since the line below stores a default pose when
        // there was none and the two would otherwise look alike.
        step.has_reading = reading.has_value();
        step.forced = forced;
        step.reading = reading.value_or(Pose{});
        step.estimate = estimate;
        step.observation = std::move(copy);
    });
}

void RecordWriter::addSeed(const SeedRequest& request, const std::optional<Pose>& reading, const Pose& estimate,
                           double time_s) {
    auto copy = std::make_unique<SeedRequest>(request);
    enqueue([&](Step& step) {
        step.kind = Step::Kind::kSeed;
        step.tick = ticks_;
        step.time_s = time_s;
        ++seeds_;
        step.has_reading = reading.has_value();
        step.reading = reading.value_or(Pose{});
        step.estimate = estimate;
        step.seed = std::move(copy);
    });
}

// The writer thread. Each pass takes the whole queue and the counters under the lock, then formats
// and writes without it, so producers do not wait for the disk. The pass that sees closing_ also
// writes the end record and returns.
void RecordWriter::run() {
    std::vector<Step> batch;
    std::string text;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        wake_.wait_for(lock, kWakeInterval, [&] { return closing_ || queue_.size() >= kWakeBatch; });
        const bool closing = closing_;  // once set, nothing more is queued
        const bool failed = failure_.has_value();
        // The counters are copied under the same lock as the swap. When closing, they therefore
        // match the steps in this last batch and the ones before it.
        const std::uint64_t ticks = ticks_;
        const std::uint64_t observations = observations_;
        const std::uint64_t seeds = seeds_;
        batch.swap(queue_);  // the producers keep the emptied buffer and its capacity
        // The lock must be gone before writing: a failed write ends in setFailure(), which locks
        // queue_mutex_ itself, and that mutex is not recursive.
        lock.unlock();
        // After a failure the batch is still taken but thrown away, so nothing, not even an end
        // record, is written behind the point where the file was cut.
        if (!failed) {
            text.clear();
            for (const Step& step : batch) {
                appendStep(text, step);
            }
            if (closing) {
                appendEnd(text, ticks, observations, seeds);
            }
            writeLines(text);
        }
        batch.clear();
        lock.lock();
        if (closing) {
            return;
        }
    }
}

// One write call for the whole text (more if the system takes it in parts),
// so that a kill cuts at most the last line.
void RecordWriter::writeLines(const std::string& text) {
    std::size_t written = 0;
    if (const int error_number = writeAll(fd_, text, written)) {
        failWrite(error_number, written, text);
        return;
    }
    file_bytes_ += text.size();
}

// Keeps the whole lines that reached the file and cuts off a torn one, so
// that the file replays up to its last whole step.
void RecordWriter::failWrite(int error_number, std::size_t written, const std::string& text) {
    // Only the part that reached the file is searched for its last "\n". With "aaa\nbbb\n" and 6
    // bytes written, the file got "aaa\nbb": the newline is at 3, so 4 bytes are kept and the 2
    // bytes of "bb" are cut off. With no newline at all, nothing of this text is kept.
    const std::size_t last_newline = std::string_view(text).substr(0, written).rfind('\n');
    const std::size_t kept = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    file_bytes_ += kept;
    if (identity_.regular && kept != written && ::ftruncate(fd_, static_cast<off_t>(file_bytes_)) != 0) {
        VORN_LOG(kWarn, "Localization recording: cannot cut {} back to its last whole line: {}", path_,
                 std::strerror(errno));
    }
    setFailure(error_number);
}

// Keeps the first failure and ignores later ones, so a close() that fails after a failed write
// does not hide the cause. From here on enqueue() drops steps. It takes queue_mutex_, so the
// caller must not hold it.
void RecordWriter::setFailure(int error_number) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (failure_) {
        return;
    }
    failure_.emplace(describeErrno("cannot write", path_, error_number), error_number, path_);
    VORN_LOG(kWarn, "Localization recording: {}; the recording ends with the last whole step written",
             failure_->what());
}

std::optional<RecordFileError> RecordWriter::currentFailure() const {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return failure_;
}

std::optional<std::string> RecordWriter::failure() const {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!failure_) {
        return std::nullopt;
    }
    return std::string(failure_->what());
}

// Under the lifecycle lock: closes the file and drops the claim on it.
void RecordWriter::release() {
    // close() can report a write error that was delayed, so its result counts as a failure of the
    // recording. It is not repeated after EINTR, because Linux has let go of the descriptor by
    // then and its number may already belong to another file.
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
        setFailure(errno);
    }
    fd_ = -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The claim goes after the descriptor is closed. Until then the inode cannot be reused, so a
    // claim does not match an unrelated new file.
    std::erase_if(r.claims, [this](const Claim& c) { return c.writer == this; });
}

// Under the lifecycle lock, once begun: writes the rest and the end record,
// joins the thread and closes the file.
std::optional<RecordFileError> RecordWriter::finish() {
    if (phase_ == Phase::kWriting) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            // Set under the queue lock, so the thread cannot miss it between testing its condition
            // and going to sleep, and no step can slip in behind the last batch.
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();  // the thread has written the queue and the end record
        release();
        phase_ = Phase::kClosed;
    }
    // Outside kWriting there is nothing to join, so a repeated call just returns the failure kept
    // from before.
    return currentFailure();
}

// Hands the outcome to the caller, which counts as reporting it; the destructor then stays silent.
// If beginWriting() fails here, it leaves the phase at kClosed, and finish() returns that failure
// without a thread to join.
std::optional<RecordFileError> RecordWriter::close() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    if (phase_ == Phase::kOpened) {
        beginWriting();  // stopped before its start finished: still a whole recording
    }
    std::optional<RecordFileError> failure = finish();
    failure_reported_ = true;
    return failure;
}

// The way out when nobody takes a return value: the destructor and closeAllRecordings() call it. A
// failure not yet reported is logged and put in the registry for
// takeUnreportedRecordingFailures(); the flag keeps a second call from adding it again.
void RecordWriter::closeUnreported() {
    std::optional<RecordFileError> failure;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
        if (phase_ == Phase::kOpened) {
            abandonFile();  // never begun: nothing to report
            return;
        }
        failure = finish();
        if (!failure || failure_reported_) {
            return;
        }
        failure_reported_ = true;
    }
    VORN_LOG(kWarn, "Localization recording: {}", failure->what());
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.unreported.push_back(std::move(*failure));
}

void closeAllRecordings() {
    // Strong references are collected under the registry lock and the writers closed after it is
    // released, since closing needs that same lock in release(). The vector is declared outside
    // the locked block so that a last reference is also dropped without the lock.
    std::vector<std::shared_ptr<RecordWriter>> open;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const Claim& claim : r.claims) {
            if (std::shared_ptr<RecordWriter> writer = claim.owner.lock()) {
                open.push_back(std::move(writer));
            }
        }
    }
    for (const std::shared_ptr<RecordWriter>& writer : open) {
        writer->closeUnreported();
    }
}

std::vector<RecordFileError> takeUnreportedRecordingFailures() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The list is emptied as it is returned, so a failure is handed out once.
    return std::exchange(r.unreported, {});
}

}  // namespace libvorn::localization
