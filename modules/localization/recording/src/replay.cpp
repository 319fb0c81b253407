/*
 * Feeds a recording through a fresh PoseTracker and compares its estimates with the recorded ones.
 * replay() pulls whole lines from LineReader; readHeader() turns the first into a configured
 * tracker, and replayStep() checks and applies the later ones in file order, because the tracker's
 * state carries over from step to step. ReplayResult doubles as running state: its counts give the
 * next expected tick number and are compared with the end record. Parse errors start as
 * FormatError, gain a line number as LineError, and leave replay() as std::invalid_argument with
 * the path in front.
 */
#include "libvorn/localization/replay.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libvorn/localization/localization.h"
#include "libvorn/localization/pose_tracker.h"
#include "libvorn/localization/record_text.h"
#include "libvorn/localization/recording.h"

namespace libvorn::localization {
namespace {

namespace text = record_text;
using foundation::Pose;
using text::FormatError;
using text::Value;

// A malformed line: the replay names it as "<path>:<line>: <message>".
struct LineError {
    std::uint64_t line;
    std::string message;
};

// Lines of a file, each without its "\n", read block by block; no line may
// be longer than kMaxRecordLineBytes. A last line without its "\n" was torn
// by a kill in the middle of a write: it is not returned, torn() tells.
class LineReader {
public:
    LineReader(std::FILE* file, const std::string& path)
        : file_(file),
          path_(path) {}

    // The next whole line, valid until the next call; false at the end.
    bool next(std::string_view& line) {
        // Marks how far the buffer has been searched, so that a line spread over several blocks is
        // not searched again from its start after each read.
        std::size_t scanned = start_;  // no "\n" before this
        for (;;) {
            const std::size_t end = buffer_.find('\n', scanned);
            // The second condition stops the reading once the unfinished line is over the limit,
            // so a file without newlines cannot fill the memory. A line of exactly
            // kMaxRecordLineBytes bytes still passes; one byte more throws.
            if (end != std::string::npos || buffer_.size() - start_ > kMaxRecordLineBytes) {
                if (end == std::string::npos || end - start_ > kMaxRecordLineBytes) {
                    // number_ counts the lines already returned, so the line at fault is the next
                    // one.
                    throw LineError{number_ + 1, "line longer than " + std::to_string(kMaxRecordLineBytes) +
                                                     " bytes, the most a record may have"};
                }
                ++number_;
                line = std::string_view(buffer_).substr(start_, end - start_);
                // Only the position moves; the bytes stay in the buffer, because the returned view
                // points into it. They are erased by a later call that has to read more.
                start_ = end + 1;
                return true;
            }
            buffer_.erase(0, start_);  // the lines returned so far
            // What is left in the buffer was searched without finding a newline, so the search
            // resumes at the first new byte. With 100 bytes left over, the next find() starts at
            // 100.
            scanned = buffer_.size();
            start_ = 0;
            if (!readBlock()) {
                // Bytes left at the end of the file have no newline behind them. They are reported
                // through torn() and not returned, since half a record could still parse as
                // something else.
                torn_ = !buffer_.empty();
                return false;
            }
        }
    }
    std::uint64_t number() const { return number_; }  // of the last line returned
    bool torn() const { return torn_; }

private:
    // Appends the next block of the file; false at its end.
    bool readBlock() {
        constexpr std::size_t kBlockBytes = 64 * 1024;
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kBlockBytes);
        // Reads straight into the buffer's tail. The buffer is enlarged by a full block beforehand
        // and then cut to the bytes that came, so no filler stays behind to be taken for file
        // content.
        const std::size_t got = std::fread(buffer_.data() + old_size, 1, kBlockBytes, file_);
        buffer_.resize(old_size + got);
        // fread() returns 0 both at the end and on an error, and ferror() tells them apart.
        // Without this test a failing disk would look like a recording that simply stops early.
        // Bytes that arrive before an error are still used.
        if (got == 0 && std::ferror(file_) != 0) {
            const int error_number = errno;
            throw RecordFileError("cannot read " + path_ + ": " + std::strerror(error_number), error_number, path_);
        }
        return got != 0;
    }

    std::FILE* file_;
    // A reference, not a copy: the string must outlive the reader. In replay() it is the
    // function's own argument.
    const std::string& path_;
    std::string buffer_;     // bytes read, from start_ on not yet returned
    std::size_t start_ = 0;  // where the next line begins
    std::uint64_t number_ = 0;
    bool torn_ = false;
};

// The counterpart of the writer's appendPose(): x, y, z and heading by position. The indexing
// relies on the length of 4 asked of toArray(). `what` is the name used in error messages, such as
// "estimate[3]".
Pose toPose(const Value& value, const std::string& what) {
    const std::vector<Value>& v = text::toArray(value, what, 4);
    return Pose{text::toFloat(v[0], what + "[0]"), text::toFloat(v[1], what + "[1]"), text::toFloat(v[2], what + "[2]"),
                text::toFloat(v[3], what + "[3]")};
}

// Reads back the settings that headerLine() wrote. The integers are read as 64-bit values with the
// limits of their target type, so the casts cannot change them: a tick period of 2147483648 lies
// outside the int32 range and would otherwise wrap to a negative number.
LocalizationConfig toConfig(const Value& value) {
    const Value& c = text::toObject(value, "config");
    constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    const auto integer = [&](const char* key, std::int64_t min, std::int64_t max) {
        return text::toInteger(text::member(c, key), std::string("config.") + key, min, max);
    };
    const auto real = [&](const char* key) {
        return text::toDouble(text::member(c, key), std::string("config.") + key);
    };
    LocalizationConfig config;
    config.tick_period_ms = static_cast<std::int32_t>(integer("tick_period_ms", kInt32Min, kInt32Max));
    config.particle_count =
        static_cast<std::int32_t>(integer("particle_count", kMinParticleCount, kMaxReplayParticleCount));
    config.process_translation_noise_m = real("process_translation_noise_m");
    config.process_translation_noise_per_m = real("process_translation_noise_per_m");
    config.process_heading_noise_rad = real("process_heading_noise_rad");
    config.process_heading_noise_per_rad = real("process_heading_noise_per_rad");
    config.observation_injection_ratio = real("observation_injection_ratio");
    config.resample_effective_sample_ratio = real("resample_effective_sample_ratio");
    config.rng_seed = static_cast<std::uint32_t>(integer("rng_seed", 0, std::numeric_limits<std::uint32_t>::max()));
    return config;
}

// Called only when the header has a robustness member; without one the result keeps its defaults,
// which is what the writer means by leaving it out. Field names must match appendRobustness(),
// including the nested health object.
Robustness toRobustness(const Value& value) {
    const Value& o = text::toObject(value, "robustness");
    const auto real = [](const Value& object, const char* key, const std::string& prefix) {
        return text::toDouble(text::member(object, key), prefix + key);
    };
    const auto flag = [&](const char* key) {
        return text::toBool(text::member(o, key), std::string("robustness.") + key);
    };
    Robustness r;
    // The bounds 0 and 1 are checked before the cast, since casting a number to an enum does not
    // check that the enum has such a value. A further motion frame needs a higher bound here.
    r.motion_frame =
        static_cast<MotionFrame>(text::toInteger(text::member(o, "motion_frame"), "robustness.motion_frame", 0, 1));
    const std::string prefix = "robustness.";
    r.forward_noise_per_m = real(o, "forward_noise_per_m", prefix);
    r.strafe_noise_per_m = real(o, "strafe_noise_per_m", prefix);
    r.turn_noise_per_rad = real(o, "turn_noise_per_rad", prefix);
    r.turn_noise_per_m = real(o, "turn_noise_per_m", prefix);
    r.false_reading_probability = real(o, "false_reading_probability", prefix);
    r.fix_gate_sigma = real(o, "fix_gate_sigma", prefix);
    r.multiply_weights = flag("multiply_weights");
    r.recovery = flag("recovery");
    r.recovery_ratio = real(o, "recovery_ratio", prefix);
    r.recovery_max_share = real(o, "recovery_max_share", prefix);
    r.likelihood_short_rate = real(o, "likelihood_short_rate", prefix);
    r.likelihood_long_rate = real(o, "likelihood_long_rate", prefix);
    r.keep_on_table = flag("keep_on_table");
    const Value& h = text::toObject(text::member(o, "health"), "robustness.health");
    const std::string health = "robustness.health.";
    HealthThresholds& t = r.health;
    t.uncertain_position_sigma_m = real(h, "uncertain_position_sigma_m", health);
    t.lost_position_sigma_m = real(h, "lost_position_sigma_m", health);
    t.uncertain_heading_sigma_rad = real(h, "uncertain_heading_sigma_rad", health);
    t.lost_heading_sigma_rad = real(h, "lost_heading_sigma_rad", health);
    t.uncertain_likelihood_ratio = real(h, "uncertain_likelihood_ratio", health);
    t.lost_likelihood_ratio = real(h, "lost_likelihood_ratio", health);
    t.lost_odometry_stale_s = real(h, "lost_odometry_stale_s", health);
    t.lost_fix_distance_sigma = real(h, "lost_fix_distance_sigma", health);
    t.fix_alarm_s = real(h, "fix_alarm_s", health);
    t.uncertain_distance_since_fix_m = real(h, "uncertain_distance_since_fix_m", health);
    try {
        // Single values have been read by now; this applies the library's own rules to the
        // settings as a whole. Its std::invalid_argument is turned into a FormatError because that
        // is the type readHeader() catches to add the line number.
        checkRobustness(r);
    } catch (const std::invalid_argument& e) {
        throw FormatError(e.what());
    }
    return r;
}

SeedRequest toSeed(const Value& record) {
    SeedRequest seed;
    // The presence of "region" decides the kind, as there is no separate member for it. If it is
    // there, pose and sigma are not looked at.
    if (const Value* region = record.find("region")) {
        const std::vector<Value>& v = text::toArray(*region, "region", 4);
        seed.kind = SeedRequest::Kind::kUniform;
        seed.region = TableRegion{text::toDouble(v[0], "region[0]"), text::toDouble(v[1], "region[1]"),
                                  text::toDouble(v[2], "region[2]"), text::toDouble(v[3], "region[3]")};
        return seed;
    }
    seed.kind = SeedRequest::Kind::kAround;
    seed.pose = toPose(text::member(record, "pose"), "pose");
    const std::vector<Value>& sigma = text::toArray(text::member(record, "sigma"), "sigma", 3);
    for (std::size_t i = 0; i < 3; ++i) {
        seed.sigma[i] = text::toDouble(sigma[i], "sigma[" + std::to_string(i) + "]");
    }
    return seed;
}

std::optional<map::WorldMap> toMap(const Value& value) {
    // The writer puts null for a recording made without a map, and the tracker is then built
    // without one too. This is different from a map with an empty list of segments.
    if (value.type == Value::Type::kNull) {
        return std::nullopt;
    }
    const Value& m = text::toObject(value, "map");
    map::WorldMap table;
    table.width = text::toFloat(text::member(m, "width"), "map.width");
    table.height = text::toFloat(text::member(m, "height"), "map.height");
    const std::vector<Value>& segments = text::toArray(text::member(m, "segments"), "map.segments");
    // Checked before the loop, so an oversized list is refused without converting its segments.
    if (segments.size() > kMaxReplayMapSegments) {
        throw FormatError("map.segments: " + std::to_string(segments.size()) + " segments, more than the " +
                          std::to_string(kMaxReplayMapSegments) + " a recording may have");
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string what = "map.segments[" + std::to_string(i) + "]";
        const Value& s = text::toObject(segments[i], what);
        const auto length = [&](const char* key) { return text::toFloat(text::member(s, key), what + "." + key); };
        map::MapSegment segment;
        // The range 0 to 255 is that of the uint8 it is stored in; 256 would turn into 0 in the
        // cast.
        segment.kind = static_cast<std::uint8_t>(text::toInteger(text::member(s, "kind"), what + ".kind", 0, 255));
        segment.x1 = length("x1");
        segment.y1 = length("y1");
        segment.x2 = length("x2");
        segment.y2 = length("y2");
        segment.width = length("width");
        table.segments.push_back(segment);
    }
    return table;
}

// Reads what appendObservation() wrote. Names such as "observation.surface_measurements[2].kind"
// are built along the way so that an error points to the exact value in a long line.
Observation toObservation(const Value& value) {
    const Value& o = text::toObject(value, "observation");
    Observation observation;
    observation.pose = toPose(text::member(o, "pose"), "observation.pose");
    const std::vector<Value>& sigma = text::toArray(text::member(o, "sigma"), "observation.sigma", 3);
    for (std::size_t i = 0; i < 3; ++i) {
        observation.sigma[i] = text::toDouble(sigma[i], "observation.sigma[" + std::to_string(i) + "]");
    }
    const std::vector<Value>& measurements =
        text::toArray(text::member(o, "surface_measurements"), "observation.surface_measurements");
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const std::string what = "observation.surface_measurements[" + std::to_string(i) + "]";
        const Value& m = text::toObject(measurements[i], what);
        Observation::SurfaceMeasurement measurement;
        // As with the motion frame, the number is held to 0 and 1 before it becomes an enum value;
        // a new surface kind needs a higher bound.
        measurement.kind =
            static_cast<Observation::SurfaceKind>(text::toInteger(text::member(m, "kind"), what + ".kind", 0, 1));
        const std::vector<Value>& sensor = text::toArray(text::member(m, "sensor"), what + ".sensor", 2);
        measurement.sensor.forward_cm = text::toFloat(sensor[0], what + ".sensor[0]");
        measurement.sensor.strafe_cm = text::toFloat(sensor[1], what + ".sensor[1]");
        measurement.detected = text::toBool(text::member(m, "detected"), what + ".detected");
        measurement.sigma_cm = text::toDouble(text::member(m, "sigma_cm"), what + ".sigma_cm");
        observation.surface_measurements.push_back(measurement);
    }
    return observation;
}

// Compares bit patterns because the replay must repeat the recorded result exactly, not nearly. It
// differs from == in two cases: a NaN matches a NaN with the same bits, and 0.0 does not match
// -0.0, whose sign bit is set.
bool sameBits(const Pose& a, const Pose& b) {
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z) &&
           bits(a.heading) == bits(b.heading);
}

// The header's format version and the tracker it configures.
struct Header {
    std::int64_t version;
    std::unique_ptr<PoseTracker> tracker;
};

Header readHeader(LineReader& lines, ReplayResult& result) {
    std::string_view line;
    if (!lines.next(line)) {
        // With no whole line there are two cases: bytes without a newline mean a header cut off
        // while being written, and no bytes mean an empty file.
        throw LineError{
            1, lines.torn() ? "truncated header: the line does not end" : "empty file: missing the header line"};
    }
    Value header;
    try {
        header = text::parse(line);
    } catch (const FormatError& e) {
        throw LineError{1, std::string("invalid header: ") + e.what()};
    }
    // The format name is tested before anything else is read, so that some other JSON file is
    // reported as not being a recording and not as one with a missing member. The type test comes
    // first because the line may hold a bare number or a list.
    const Value* format = header.type == Value::Type::kObject ? header.find("format") : nullptr;
    if (format == nullptr || format->type != Value::Type::kString || format->text != kRecordFormatName) {
        throw LineError{1, std::string("missing header: not a ") + kRecordFormatName + " file"};
    }
    try {
        const std::int64_t version =
            text::toInteger(text::member(header, "version"), "version", 0, std::numeric_limits<std::int64_t>::max());
        if (version != kRecordFormatVersion && version != kUntimedRecordFormatVersion) {
            throw FormatError("unsupported version " + std::to_string(version) + " (this library reads versions " +
                              std::to_string(kUntimedRecordFormatVersion) + " and " +
                              std::to_string(kRecordFormatVersion) + ")");
        }
        result.config = toConfig(text::member(header, "config"));
        // Below version 2 a robustness member is ignored and the defaults stay in force.
        if (const Value* robustness = header.find("robustness"); robustness != nullptr && version >= 2) {
            result.robustness = toRobustness(*robustness);
        }
        return {version, std::make_unique<PoseTracker>(result.config, toMap(text::member(header, "map")),
                                                       foundation::InterruptCheck{}, result.robustness)};
    } catch (const FormatError& e) {
        throw LineError{1, e.what()};
    }
}

// The end record's counts must be those of the steps replayed.
void checkEndRecord(const Value& record, const ReplayResult& result) {
    const auto ticks =
        text::toInteger(text::member(record, "ticks"), "ticks", 0, std::numeric_limits<std::int64_t>::max());
    const auto observations = text::toInteger(text::member(record, "observations"), "observations", 0,
                                              std::numeric_limits<std::int64_t>::max());
    std::int64_t seeds = 0;
    // A missing seed count stands for zero, since the writer leaves it out when there were none. A
    // file that holds seeds but whose end record has no count fails the comparison below.
    if (const Value* count = record.find("seeds")) {
        seeds = text::toInteger(*count, "seeds", 0, std::numeric_limits<std::int64_t>::max());
    }
    if (static_cast<std::uint64_t>(seeds) != result.seeds) {
        throw FormatError("the end record counts " + std::to_string(seeds) + " seeds, the file holds " +
                          std::to_string(result.seeds));
    }
    // The casts to unsigned are sound because toInteger() was given 0 as the lower limit. A
    // mismatch means that lines were lost or added, even though each line parsed: an end record
    // with 10 ticks after 9 tick lines is refused.
    if (static_cast<std::uint64_t>(ticks) != result.ticks ||
        static_cast<std::uint64_t>(observations) != result.observations) {
        throw FormatError("the end record counts " + std::to_string(ticks) + " ticks and " +
                          std::to_string(observations) + " observations, the file holds " +
                          std::to_string(result.ticks) + " and " + std::to_string(result.observations));
    }
}

// A step's time is not the filter's: it is only checked.
void checkStepTime(const Value& record) {
    const double time_s = text::toDouble(text::member(record, "time_s"), "time_s");
    if (!std::isfinite(time_s)) {
        std::string literal;
        // Formatted with the writer's own function, so the message shows the value as a recording
        // would spell it.
        text::appendDouble(literal, time_s);
        throw FormatError("time_s: expected a finite number, got " + literal);
    }
}

// Applies the step on one line; false for the end record.
bool replayStep(std::string_view line, std::uint64_t number, std::int64_t version, PoseTracker& tracker,
                ReplayResult& result) {
    const Value record = text::parse(line);
    text::toObject(record, "record");
    const std::string& type = text::toString(text::member(record, "type"), "type");
    // Handled before the tick number is read, since an end record carries counts in place of a
    // step's members. Returning false is what sets result.complete in replay().
    if (type == "end") {
        checkEndRecord(record, result);
        return false;
    }
    if (type != "tick" && type != "observe" && type != "seed") {
        throw FormatError("unknown record type '" + type + "'");
    }
    const bool is_tick = type == "tick";
    const std::uint64_t expected_tick = is_tick ? result.ticks + 1 : result.ticks;
    constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();
    const auto tick = text::toInteger(text::member(record, "tick"), "tick", 0, kMaxCount);
    if (static_cast<std::uint64_t>(tick) != expected_tick) {
        throw FormatError("tick " + std::to_string(tick) + " out of sequence (expected " +
                          std::to_string(expected_tick) + ")");
    }
    // Everything is read before the step is applied.
    if (version >= kRecordFormatVersion) {
        checkStepTime(record);
    }
    std::optional<Pose> recorded_estimate;
    // The recorded estimate is optional. Without it the step is still applied and its estimate
    // stored, but there is nothing to compare.
    if (const Value* estimate = record.find("estimate")) {
        recorded_estimate = toPose(*estimate, "estimate");
    }
    const Value& odometry = text::member(record, "odometry");
    if (is_tick) {
        const Pose reading = toPose(odometry, "odometry");
        // A tick needs a reading, so toPose() is called directly and a null is not let through as
        // it is for observations and seeds below. The count goes up after the tracker has taken
        // the step.
        tracker.applyReading(reading);
        ++result.ticks;
    } else {
        std::optional<Pose> reading;
        if (odometry.type != Value::Type::kNull) {
            reading = toPose(odometry, "odometry");
        }
        if (type == "seed") {
            // toSeed() is an argument of the call, so it finishes first; a malformed seed throws
            // before the tracker has changed.
            tracker.applySeed(toSeed(record), reading);
            ++result.seeds;
        } else {
            const Observation observation = toObservation(text::member(record, "observation"));
            bool force = false;
            if (const Value* forced = record.find("force")) {
                force = text::toBool(*forced, "force");
            }
            tracker.applyObservation(observation, reading, force);
            ++result.observations;
        }
    }
    const Pose estimate = tracker.estimate();
    result.estimates.push_back(estimate);
    // Only the first differing line is kept. One difference usually carries over into the later
    // estimates, so the first is the one that shows where the runs parted. The replay goes on
    // regardless and still collects the remaining estimates.
    if (recorded_estimate && !sameBits(*recorded_estimate, estimate) && !result.first_mismatch_line) {
        result.matched = false;
        result.first_mismatch_line = number;
    }
    return true;
}

}  // namespace

// Returns normally even for a recording that was cut short: result.complete then stays unset and
// the whole steps up to the cut are replayed. A malformed file throws std::invalid_argument, while
// a failure to open or read it throws RecordFileError, which passes the catch below untouched.
ReplayResult replay(const std::string& path, const foundation::InterruptCheck& interrupt) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        const int error_number = errno;
        throw RecordFileError("cannot open " + path + ": " + std::strerror(error_number), error_number, path);
    }
    LineReader lines(file.get(), path);
    ReplayResult result;
    try {
        const Header header = readHeader(lines, result);
        std::string_view line;
        while (lines.next(line)) {
            foundation::checkInterrupt(interrupt);
            // Tested at the start of the next turn, so the end record must be the last line; even
            // a second end record is an error.
            if (result.complete) {
                throw LineError{lines.number(), "a record follows the end record"};
            }
            try {
                result.complete = !replayStep(line, lines.number(), header.version, *header.tracker, result);
            } catch (const FormatError& e) {
                throw LineError{lines.number(), e.what()};
            }
        }
        // The loop does not see a torn line, because next() returns false for it. After an end
        // record such leftover bytes are an error; before one they are just the sign of an
        // interrupted write. The torn line was not counted, hence the + 1.
        if (lines.torn() && result.complete) {
            throw LineError{lines.number() + 1, "a record follows the end record"};
        }
        // Taken from the tracker and not from result.estimates, which is empty if the file holds a
        // header and no steps.
        result.final_estimate = header.tracker->estimate();
    } catch (const LineError& e) {
        throw std::invalid_argument(path + ":" + std::to_string(e.line) + ": " + e.message);
    }
    return result;
}

}  // namespace libvorn::localization
