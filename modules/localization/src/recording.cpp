/*
 * Records a localization run as lines of JSON: a header with the configuration and map, one line
 * for each tick or observation, and an end line with the totals. Producers only copy a step into a
 * queue under a short lock; a thread owned by the writer swaps the queue out, formats it and
 * writes the file, so they do not wait for the disk. close stops the queue, joins the thread and
 * only then closes the file. A registry of weak pointers lets closeAllRecordings reach writers
 * that are still open.
 */
#include "libvorn/localization/recording.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "libvorn/foundation/log.h"
#include "libvorn/localization/record_text.h"

namespace libvorn::localization {

using foundation::Pose;
using foundation::log::kWarn;

// One queued event, filled by a producer and turned into text only on the writer's thread.
struct RecordWriter::Step {
    enum class Kind : std::uint8_t { kTick, kObservation };
    Kind kind = Kind::kTick;
    bool has_reading = false;  // an observation's odometry reading: absent without one
    std::uint64_t tick = 0;    // a tick's number, or the ticks before an observation
    Pose reading{};
    Pose estimate{};
    std::unique_ptr<Observation> observation;  // observations only: ticks allocate nothing
};

namespace {

namespace text = record_text;

// The writer wakes at this interval, or earlier once this many steps wait
// (a simulation running far faster than real time), so producers never
// need to signal it.
constexpr std::chrono::milliseconds kWakeInterval{50};
constexpr std::size_t kWakeBatch = 4096;

// The order x, y, z, heading is the format: the array carries no names. The values are written as
// floats, in the shortest form that reads back to the same bits.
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

// Builds the first line, with the settings and the map of the run. The line is put together by
// hand, so each helper also decides whether a comma follows.
std::string headerLine(const LocalizationConfig& config, const std::optional<map::WorldMap>& table_map) {
    std::string out = "{";
    appendKey(out, "format");
    text::appendString(out, kRecordFormatName);
    out += ',';
    appendKey(out, "version");
    text::appendInteger(out, kRecordFormatVersion);
    out += ",\"config\":{";
    // Goes through to_string because appendInteger takes only unsigned values. The last field of
    // an object must pass false for comma.
    const auto integer = [&](const char* key, std::int64_t value, bool comma = true) {
        appendKey(out, key);
        out += std::to_string(value);
        if (comma) {
            out += ',';
        }
    };
    // Ends with a comma in every case, so a real field cannot be the last one in its object.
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
    appendKey(out, "map");
    // No map is written as null, which differs from a map whose segments list is empty.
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

// Pose and sensor offsets are written as floats, the sigmas as doubles. The numeric value of kind
// goes into the file, so renumbering that enumeration would change the meaning of existing
// recordings.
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

// Writes one step as one line, such as
// {"type":"tick","tick":1,"odometry":[0,0,0,0],"estimate":[0,0,0,0]}. Only observations have the
// "observation" member, while "odometry" is there in both kinds and null without a reading.
void appendStep(std::string& out, const RecordWriter::Step& step) {
    out += "{\"type\":";
    out += step.kind == RecordWriter::Step::Kind::kTick ? "\"tick\"" : "\"observe\"";
    out += ",\"tick\":";
    text::appendInteger(out, step.tick);
    if (step.observation) {
        out += ",\"observation\":";
        appendObservation(out, *step.observation);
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

// Takes the error number as an argument because building the strings could already change errno.
std::string describeErrno(const std::string& action, const std::string& path, int error_number) {
    return action + " " + path + ": " + std::strerror(error_number);
}

// Every writer of the process, so that the interpreter's exit can close them.
// Never destroyed: writers may unregister while static objects go away.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<RecordWriter>> writers;
};

Registry& registry() {
    // A local static is set up at first use, even if several threads arrive together, so open does
    // not depend on the order in which static objects are created.
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

RecordWriter::RecordWriter(std::string path, std::FILE* file)
    : path_(std::move(path)),
      file_(file) {}

// Creates or empties the file, writes the header and starts the thread. The header is written and
// flushed here, so an unwritable path or a full disk reaches the caller as an exception and not
// merely as a later warning.
std::shared_ptr<RecordWriter> RecordWriter::open(const std::string& path, const LocalizationConfig& config,
                                                 const std::optional<map::WorldMap>& table_map) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        const int error_number = errno;
        throw RecordFileError(describeErrno("cannot create", path, error_number), error_number, path);
    }
    const std::string header = headerLine(config, table_map);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
        // Saved before fclose, which may overwrite errno.
        const int error_number = errno;
        std::fclose(file);
        throw RecordFileError(describeErrno("cannot write", path, error_number), error_number, path);
    }
    // Owned by the writer from here on: close() closes the file.
    std::shared_ptr<RecordWriter> writer(new RecordWriter(path, file));
    // The thread gets a plain pointer: a shared one would keep the writer alive from its own
    // thread, and the destructor would never run. The plain one stays valid because the destructor
    // joins the thread through close.
    writer->thread_ = std::thread([raw = writer.get()] { raw->run(); });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Drops entries of writers already gone, so the list does not grow with every recording
    // opened.
    std::erase_if(r.writers, [](const std::weak_ptr<RecordWriter>& w) { return w.expired(); });
    r.writers.push_back(writer);
    return writer;
}

RecordWriter::~RecordWriter() {
    // close returns its error instead of throwing, so the destructor can log it.
    if (const std::optional<RecordFileError> error = close()) {
        VORN_LOG(kWarn, "Localization recording: {}", error->what());
    }
}

// Fills one step under the queue lock (nothing once closing); the writer is
// woken when a batch is full, not for every step.
template <typename Fill>
void RecordWriter::enqueue(Fill&& fill) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (closing_) {
            return;
        }
        fill(queue_.emplace_back());
        // Equality, not >=, gives one wake-up as the queue reaches the batch size and none for the
        // steps that follow.
        wake = queue_.size() == kWakeBatch;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void RecordWriter::addTick(const Pose& reading, const Pose& estimate) {
    enqueue([&](Step& step) {
        step.kind = Step::Kind::kTick;
        // Numbered under the queue lock, so the first tick is 1 and numbers follow the order of
        // lines in the file. A step refused after closing is not counted.
        step.tick = ++ticks_;
        step.has_reading = true;
        step.reading = reading;
        step.estimate = estimate;
    });
}

void RecordWriter::addObservation(const Observation& observation, const std::optional<Pose>& reading,
                                  const Pose& estimate) {
    auto copy = std::make_unique<Observation>(observation);  // allocated before the queue lock
    enqueue([&](Step& step) {
        step.kind = Step::Kind::kObservation;
        // Ties the observation to the ticks before it without counting up: after two ticks it
        // carries 2, and before the first one 0.
        step.tick = ticks_;
        ++observations_;
        step.has_reading = reading.has_value();
        step.reading = reading.value_or(Pose{});
        step.estimate = estimate;
        step.observation = std::move(copy);
    });
}

// The thread's loop. It holds the lock only to wait and to swap; formatting and writing happen
// without it, so producers can go on queueing during slow disk access.
void RecordWriter::run() {
    std::vector<Step> batch;
    std::string text;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        wake_.wait_for(lock, kWakeInterval, [&] { return closing_ || queue_.size() >= kWakeBatch; });
        // Read under the same lock as the swap below. If it is true, this batch is the last one,
        // and the loop may end once it is written.
        const bool closing = closing_;  // once set, nothing more is queued
        batch.swap(queue_);             // the producers keep the emptied buffer and its capacity
        lock.unlock();
        text.clear();
        for (const Step& step : batch) {
            appendStep(text, step);
        }
        batch.clear();
        // After a write error the batches are still taken out and discarded, so the queue does not
        // pile up for the rest of the run.
        writeText(text);
        // Flushing after each round hands the lines to the system, so a crash of the process loses
        // little more than what was still waiting.
        if (!write_error_ && std::fflush(file_) != 0) {
            failWrite(errno);
        }
        lock.lock();
        if (closing) {
            break;
        }
    }
    // The totals let a reader check that no line is missing. This line comes only after a regular
    // close, and not at all once a write has failed.
    text = "{\"type\":\"end\",\"ticks\":";
    text::appendInteger(text, ticks_);
    text += ",\"observations\":";
    text::appendInteger(text, observations_);
    text += "}\n";
    lock.unlock();
    writeText(text);
}

// After the first error nothing more is written, so the file does not go on with a hole in the
// middle.
void RecordWriter::writeText(const std::string& text) {
    if (write_error_ || text.empty()) {
        return;
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        failWrite(errno);
    }
}

// Keeps the error for close to return. Callers test write_error_ first, so the first cause is not
// replaced by a later one.
void RecordWriter::failWrite(int error_number) {
    write_error_.emplace(describeErrno("cannot write", path_, error_number), error_number, path_);
    VORN_LOG(kWarn, "Localization recording: {}; later steps are dropped", write_error_->what());
}

// May be called repeatedly and from several threads: a second caller waits on close_mutex_ until
// the first is done, then gets the same result. It must not be called from the writer's own
// thread, which it joins.
std::optional<RecordFileError> RecordWriter::close() {
    std::lock_guard<std::mutex> close_lock(close_mutex_);
    if (closed_) {
        return write_error_;
    }
    closed_ = true;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    // The thread is missing if starting it failed in open; the file still has to be closed then.
    // After the join no other thread uses file_ or write_error_.
    if (thread_.joinable()) {
        thread_.join();  // the thread has written the queue and the end record
    }
    // fclose comes first in the condition so that the file is closed even after an earlier error.
    // It also flushes the end line, so a full disk may show up only here.
    if (std::fclose(file_) != 0 && !write_error_) {
        failWrite(errno);
    }
    file_ = nullptr;
    return write_error_;
}

// Takes shared ownership of the live writers under the registry lock, so none can vanish before
// its turn. Writers opened after that are not included.
void closeAllRecordings() {
    std::vector<std::shared_ptr<RecordWriter>> open;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const std::weak_ptr<RecordWriter>& w : r.writers) {
            if (std::shared_ptr<RecordWriter> writer = w.lock()) {
                open.push_back(std::move(writer));
            }
        }
        r.writers.clear();
    }
    // Closes outside the registry lock, because each close waits for a thread to finish writing
    // and would hold up open meanwhile. A writer that fails is logged and the rest are still
    // closed.
    for (const std::shared_ptr<RecordWriter>& writer : open) {
        if (const std::optional<RecordFileError> error = writer->close()) {
            VORN_LOG(kWarn, "Localization recording: {}", error->what());
        }
    }
}

}  // namespace libvorn::localization
