/*
 * Tests that a Localization run, recorded to a file with one JSON record per line, can be replayed
 * to the same poses, and that the text layer beneath it reads and writes exactly. The replay tests
 * share one path: start recording before the first step, drive the service with fake odometry,
 * stop it or destroy it, then pass the file to replay and compare. Others cover when a recording
 * may start, including two threads starting at once. The last group checks number round trips and
 * the faults the parser reports.
 */
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <latch>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "libvorn/localization/localization.h"
#include "libvorn/localization/record_text.h"
#include "libvorn/localization/recording.h"
#include "libvorn/localization/replay.h"
#include "libvorn/localization/service_recording.h"
#include "support/throws_with_message.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using loc::Localization;
using loc::LocalizationConfig;
using loc::Observation;
using namespace std::chrono_literals;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals itself if its bits match. It needs
// Pose to have no padding bytes, since memcmp would compare those too.
bool sameBits(const Pose& a, const Pose& b) { return std::memcmp(&a, &b, sizeof(Pose)) == 0; }

// A file in the test's temporary directory, removed afterwards; named after
// the process too, since tests run in parallel processes.
class TempFile {
public:
    explicit TempFile(const std::string& name)
        : path_(::testing::TempDir() + std::to_string(::getpid()) + "_" + name) {
        // Clears a file left by an earlier process that had the same id, so that a test starts
        // with no file at this path.
        std::remove(path_.c_str());
    }
    // The tests declare their TempFile before the service, so the service is destroyed first and
    // has let go of the file by the time it is removed.
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string text() const { return read(path_); }
    // Returns an empty string if the file cannot be opened.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::string path_;
};

// Answers the poses in order (the last one repeatedly); throws on each
// index listed in `failing`.
class ScriptedOdometry : public libvorn::odometry::IOdometry {
public:
    // `poses` must not be empty, because getPose takes size() - 1 as its last index. `failing`
    // counts calls to getPose, not ticks.
    ScriptedOdometry(std::vector<Pose> poses, std::vector<std::size_t> failing)
        : poses_(std::move(poses)),
          failing_(std::move(failing)) {}
    // The index moves on even when the call throws, so a failing read uses up its pose: with 5 in
    // `failing`, the sixth call throws, poses_[5] is never returned and the seventh call gets
    // poses_[6].
    Pose getPose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = next_++;
        for (const std::size_t f : failing_) {
            if (f == index) {
                throw std::runtime_error("odometry unavailable");
            }
        }
        return poses_[std::min(index, poses_.size() - 1)];
    }

private:
    std::mutex mutex_;
    std::vector<Pose> poses_;
    std::vector<std::size_t> failing_;
    std::size_t next_ = 0;
};

// Moves along x from its own thread, so that the worker reads at whatever
// times it ticks.
class MovingOdometry : public libvorn::odometry::IOdometry {
public:
    Pose getPose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return pose_;
    }
    // Called from the test's thread while the worker may be in getPose, hence the shared mutex.
    void advance(float dx) {
        std::lock_guard<std::mutex> lock(mutex_);
        pose_.x += dx;
    }

private:
    std::mutex mutex_;
    Pose pose_{0.2f, 0.3f, 0.0f, 0.1f};
};

// Holds one line and one wall, so that both measurements of lineReading have a segment of their
// own kind.
libvorn::map::WorldMap table() {
    libvorn::map::WorldMap map;
    map.width = 240.0f;
    map.height = 120.0f;
    map.segments = {{libvorn::map::kLineSegment, 60.0f, 10.0f, 60.0f, 110.0f, 2.0f},
                    {libvorn::map::kWallSegment, 0.0f, 95.0f, 30.0f, 95.0f, 2.0f}};
    return map;
}

// An observation that is not a fix: infinite sigmas put no bound on how far the pose may be off,
// which leaves the surface measurements to carry the information.
Observation lineReading(const Pose& at) {
    Observation o;
    o.pose = at;
    o.sigma = {kInf, kInf, kInf};
    o.surface_measurements = {{Observation::SurfaceKind::LINE, {8.0f, 0.0f}, true, 1.0},
                              {Observation::SurfaceKind::WALL, {0.0f, 9.0f}, false, 2.5}};
    return o;
}

}  // namespace

// A run with every robust option, seeds, a refused fix, a forced one and
// recovery: the header carries the options (version 2) and the replay
// reproduces every estimate bit for bit.
TEST(Recording, ReplayReproducesARobustRunBitForBit) {
    TempFile file("robust_run.jsonl");
    // One pose per tick, but observe() reads the odometry as well. The 120 ticks and 21
    // observations therefore use up the script before the loop ends, and the last pose is repeated
    // from then on.
    std::vector<Pose> poses;
    for (int i = 0; i < 120; ++i) {
        poses.push_back({0.3f + 0.004f * static_cast<float>(i), 0.25f + 0.001f * static_cast<float>(i), 0.0f,
                         0.01f * static_cast<float>(i)});
    }
    auto odo = std::make_shared<ScriptedOdometry>(poses, std::vector<std::size_t>{});
    LocalizationConfig config;
    config.particle_count = 96;
    config.rng_seed = 7;
    loc::Robustness robustness;
    robustness.motion_frame = loc::MotionFrame::kRobot;
    robustness.false_reading_probability = 0.05;
    robustness.fix_gate_sigma = 5.0;
    robustness.multiply_weights = true;
    robustness.recovery = true;
    robustness.recovery_ratio = 0.9;  // recovers often, so that the replay sees it
    robustness.keep_on_table = true;
    Localization service(odo, config, table(), loc::TickSource::kCaller, {}, robustness);
    loc::startRecording(service, file.path());
    std::vector<Pose> estimates;
    // An estimate is taken after each tick, seed and observation, including the refused fix,
    // because the replay returns one estimate per recorded step. That makes 120 ticks, 2 seeds, 3
    // fixes and 18 line readings, 143 in all; a missing push would shift the rest of the
    // comparison.
    for (int i = 0; i < 120; ++i) {
        service.tick();
        estimates.push_back(service.getPose());
        if (i == 5) {
            service.seedUniform();
            estimates.push_back(service.getPose());
        }
        if (i == 30 || i == 60 || i == 61) {
            Observation fix;
            // The fix at 30 lies on the scripted path. Those at 60 and 61 are the same far pose, x
            // = 1.5 where poses[60] has 0.54, so that only the force flag differs between them.
            fix.pose = i == 30 ? poses[static_cast<std::size_t>(i)] : Pose{1.5f, 0.9f, 0.0f, 1.0f};
            fix.sigma = {0.005, 0.005, 0.01};
            service.observe(fix, i == 61);  // 60: refused by the gate; 61: forced
            estimates.push_back(service.getPose());
        }
        if (i == 90) {
            service.seed(poses[static_cast<std::size_t>(i)], {0.01, 0.01, 0.02});
            estimates.push_back(service.getPose());
        }
        if (i % 7 == 0) {
            service.observe(lineReading(service.getPose()));
            estimates.push_back(service.getPose());
        }
    }
    // Exactly one: the fix at 30 passed the gate, the one at 60 did not, and the forced one at 61
    // is not counted.
    EXPECT_EQ(service.status().fixes_gated, 1u);
    loc::stopRecording(service);

    const loc::ReplayResult result = loc::replay(file.path());
    EXPECT_TRUE(result.matched) << "first mismatch on line " << result.first_mismatch_line.value_or(0);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.robustness, robustness);
    // seedUniform() at step 5 and seed() at step 90 both count as seeds.
    EXPECT_EQ(result.seeds, 2u);
    ASSERT_EQ(result.estimates, estimates);
    std::ifstream in(file.path());
    std::string header;
    std::getline(in, header);
    EXPECT_NE(header.find("\"version\":2"), std::string::npos);
    // The motion frame is written as its number, and kRobot is 1.
    EXPECT_NE(header.find("\"robustness\":{\"motion_frame\":1,"), std::string::npos);
}

TEST(Recording, ReplayReproducesEveryStepOfACallerTickedRun) {
    TempFile file("caller_ticked.jsonl");
    // A read that throws (not a step), a non-finite glitch, a reset to zero,
    // an observation whose read throws (no reading recorded).
    std::vector<Pose> poses;
    for (int i = 0; i < 40; ++i) {
        poses.push_back({0.3f + 0.004f * static_cast<float>(i), 0.25f, 0.0f, 0.01f * static_cast<float>(i)});
    }
    poses[12] = {kNaNf, 0.25f, 0.0f, 0.0f};
    poses[30] = {};
    // Indices count reads, and observe() takes one too. Tick 5 makes read 5, which throws. The
    // observation at i = 10 makes read 11, so tick 11 gets the NaN pose in poses[12]. Tick 19
    // makes read 20, so the observation after it makes read 21, the second failure. Tick 28 gets
    // the zero pose in poses[30]. Adding or moving an observation shifts all later reads.
    auto odo = std::make_shared<ScriptedOdometry>(poses, std::vector<std::size_t>{5, 21});
    LocalizationConfig config;
    config.particle_count = 64;
    config.rng_seed = 42;
    Localization service(odo, config, table(), loc::TickSource::kCaller);
    loc::startRecording(service, file.path());
    EXPECT_EQ(loc::recordingPath(service), file.path());

    std::vector<Pose> estimates;  // after each step that reached the filter
    for (int i = 0; i < 40; ++i) {
        try {
            // If the read throws, the push below is skipped, matching the recording, where such a
            // tick is not a step.
            service.tick();
            estimates.push_back(service.getPose());
        } catch (const std::runtime_error&) {
        }
        if (i == 10 || i == 19) {
            Observation fix;
            fix.pose = {0.35f, 0.26f, 0.0f, 0.1f};
            fix.sigma = {0.005, 0.005, 0.01};
            try {
                service.observe(i == 10 ? fix : lineReading(service.getPose()));
            } catch (const std::runtime_error&) {
            }
            // Outside the try, unlike the push after tick(): an observation is a recorded step
            // even when its odometry read throws. The expected total is 39 + 2 = 41 estimates.
            estimates.push_back(service.getPose());
        }
    }
    loc::stopRecording(service);
    EXPECT_EQ(loc::recordingPath(service), std::nullopt);

    const loc::ReplayResult result = loc::replay(file.path());
    EXPECT_TRUE(result.matched) << "first mismatch on line " << result.first_mismatch_line.value_or(0);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.config, config);
    EXPECT_EQ(result.ticks, 39u);  // one of the 40 reads threw (the other failing read was observe's)
    EXPECT_EQ(result.observations, 2u);
    ASSERT_EQ(result.estimates.size(), estimates.size());
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        // Compared one by one, so that a failure names the first step that differs; steps count
        // from 1.
        ASSERT_TRUE(sameBits(result.estimates[i], estimates[i])) << "step " << i + 1;
    }
    EXPECT_TRUE(sameBits(result.final_estimate, service.getPose()));
    EXPECT_NE(file.text().find("\"odometry\":null"), std::string::npos);  // the observation whose read threw
}

TEST(Recording, ReplayFollowsTheInterleavingOfAWorkerRun) {
    TempFile file("worker.jsonl");
    auto odo = std::make_shared<MovingOdometry>();
    LocalizationConfig config;
    config.tick_period_ms = 1;
    // With kCaller the test decides when ticking begins, so the recording can be started before
    // start() launches the worker. A service that has already ticked cannot be recorded.
    Localization service(odo, config, table(), loc::TickSource::kCaller);
    loc::startRecording(service, file.path());
    service.start();
    ASSERT_TRUE(service.waitUntilInitialized(5s));
    for (int i = 0; i < 60; ++i) {  // observations land between ticks wherever they happen to
        odo->advance(0.002f);
        // True for i = 0, 10, 20, 30, 40 and 50, the six observations expected below.
        if (i % 10 == 0) {
            service.observe(lineReading(service.getPose()));
        }
        std::this_thread::sleep_for(1ms);
    }
    // The worker has to stop before the pose is read. A tick between getPose() and stopRecording()
    // would be recorded and the replay would end on a later estimate.
    service.stop();
    const Pose final_estimate = service.getPose();
    loc::stopRecording(service);

    const loc::ReplayResult result = loc::replay(file.path());
    EXPECT_TRUE(result.matched) << "first mismatch on line " << result.first_mismatch_line.value_or(0);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.observations, 6u);
    // How often the worker ticks depends on scheduling, so only a lower bound can be checked. For
    // the same reason the test keeps no estimates per step and relies on `matched`, the replay's
    // own comparison with the file.
    EXPECT_GT(result.ticks, 1u);
    EXPECT_TRUE(sameBits(result.final_estimate, final_estimate));
}

TEST(Recording, DestroyingTheServiceClosesTheRecording) {
    TempFile file("destroyed.jsonl");
    {
        // The inner scope ends the service without a call to stopRecording, so it is the
        // destructor that has to finish the file before the replay opens it.
        Localization service(
            std::make_shared<ScriptedOdometry>(std::vector<Pose>{{0.5f, 0.5f, 0, 0}}, std::vector<std::size_t>{}),
            LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
        loc::startRecording(service, file.path());
        for (int i = 0; i < 5; ++i) {
            service.tick();
        }
    }
    const loc::ReplayResult result = loc::replay(file.path());
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.ticks, 5u);
}

TEST(Recording, StartsOnlyOnAFreshServiceAndOnlyOnce) {
    TempFile file("fresh.jsonl");
    TempFile other("other.jsonl");
    Localization service(
        std::make_shared<ScriptedOdometry>(std::vector<Pose>{{0.5f, 0.5f, 0, 0}}, std::vector<std::size_t>{}),
        LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
    loc::startRecording(service, file.path());
    EXPECT_THROW(loc::startRecording(service, other.path()), std::logic_error);
    service.tick();
    loc::stopRecording(service);
    loc::stopRecording(service);  // does nothing when not recording
    // Fails for another reason than the first attempt: nothing is being recorded now, but the
    // service has already ticked.
    EXPECT_THROW(loc::startRecording(service, other.path()), std::logic_error);
    // Opening for reading does not create the file, so this succeeds only if one of the refused
    // starts made it.
    std::ifstream left_behind(other.path());
    EXPECT_FALSE(left_behind.good());  // no file for a recording that could not start

    try {
        // The odometry can be null because this service never ticks; the start fails on opening
        // the file, as its directory does not exist.
        Localization fresh(nullptr, LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
        loc::startRecording(fresh, ::testing::TempDir() + "no-such-directory/run.jsonl");
        FAIL() << "expected RecordFileError";
    } catch (const loc::RecordFileError& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("no-such-directory/run.jsonl"), std::string::npos);
    }
}

// Every float32 and double written to a record reads back with the same bits.
TEST(RecordText, NumbersReadBackBitForBit) {
    namespace text = loc::record_text;
    // Writes a value and parses it back, choosing the float or the double functions by the size of
    // the type. The "value" argument is the name that the conversion puts in its error messages.
    const auto roundTrip = [](auto value) {
        std::string line;
        if constexpr (sizeof(value) == sizeof(float)) {
            text::appendFloat(line, value);
            return text::toFloat(text::parse(line), "value");
        } else {
            text::appendDouble(line, value);
            return text::toDouble(text::parse(line), "value");
        }
    };
    std::vector<float> floats{0.0f,
                              -0.0f,
                              0.1f,
                              1.0f / 3.0f,
                              -2.5e-3f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
    std::vector<double> doubles{
        0.0, -0.0, 0.1, 1e-300, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), -kInf};
    std::mt19937 bits(12345);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values spread the samples over all exponents, subnormal
        // numbers included. The cast is needed because mt19937's result type may be wider than 32
        // bits, and bit_cast demands equal sizes. Patterns with an all-ones exponent, about 1 in
        // 256 for float and 1 in 2048 for double, are infinities or NaNs and are dropped.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits()));
        if (std::isfinite(f)) {
            floats.push_back(f);
        }
        const double d = std::bit_cast<double>((static_cast<std::uint64_t>(bits()) << 32) | bits());
        if (std::isfinite(d)) {
            doubles.push_back(d);
        }
    }
    for (const float f : floats) {
        // On bits, because -0.0 == 0.0 would hide a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(roundTrip(f)), std::bit_cast<std::uint32_t>(f)) << f;
    }
    for (const double d : doubles) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(roundTrip(d)), std::bit_cast<std::uint64_t>(d)) << d;
    }
    // NaN is tested apart: it has to come back as a NaN, but its payload bits need not survive.
    EXPECT_TRUE(std::isnan(roundTrip(kNaNf)));
    EXPECT_TRUE(std::isnan(roundTrip(std::numeric_limits<double>::quiet_NaN())));
}

// Two threads start a recording on one service at once, to one path or to
// two: one wins, the other fails without touching any file, and the winner's
// recording is whole.
struct ConcurrentStartCase {
    const char* name;
    bool same_path;
};

class ConcurrentStart : public ::testing::TestWithParam<ConcurrentStartCase> {};

TEST_P(ConcurrentStart, OneWinsAndTheOtherTouchesNoFile) {
    TempFile first("concurrent_first.jsonl");
    TempFile second("concurrent_second.jsonl");
    // With one path both entries name the first file, and the second is never written.
    const std::array<std::string, 2> paths{first.path(), GetParam().same_path ? first.path() : second.path()};
    // Which thread wins, and how far the other gets, varies with scheduling, so the race is run
    // many times on a new service.
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& path : paths) {
            // Known content makes any write by the loser visible. With one path it also has to be
            // replaced by the winner's recording, or the replay below could not succeed.
            std::ofstream(path) << "keep me\n";
        }
        Localization service(
            std::make_shared<ScriptedOdometry>(std::vector<Pose>{{0.5f, 0.5f, 0, 0}}, std::vector<std::size_t>{}),
            LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
        // Holds both threads until the second arrives, so that their calls overlap as closely as
        // possible.
        std::latch go(2);
        std::array<std::exception_ptr, 2> failures;
        std::array<std::thread, 2> threads;
        for (std::size_t i = 0; i < 2; ++i) {
            // `i` is captured by value because it changes while the threads run. Everything else
            // is captured by reference and outlives them, since they are joined within the same
            // round.
            threads[i] = std::thread([&, i] {
                go.arrive_and_wait();
                try {
                    loc::startRecording(service, paths[i]);
                } catch (...) {
                    // An exception leaving a thread would end the process, so it is kept for the
                    // main thread. Each thread writes its own slot, and the slots are read after
                    // the joins, so no lock is needed.
                    failures[i] = std::current_exception();
                }
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        // Compares two bools: they differ exactly when one start failed and the other did not.
        ASSERT_NE(failures[0] == nullptr, failures[1] == nullptr) << "round " << round;
        const std::size_t winner = failures[0] ? 1 : 0;
        try {
            // An exception that is not a logic_error passes the handler and fails the test.
            std::rethrow_exception(failures[1 - winner]);
        } catch (const std::logic_error& e) {
            const std::string what = e.what();
            // Either message will do, as the loser may be turned away because the service is
            // already recording or because the path is already in use.
            EXPECT_TRUE(what.find("already recording to") != std::string::npos ||
                        what.find("another recording of this process writes to") != std::string::npos)
                << what;
        }
        service.tick();
        loc::stopRecording(service);
        const loc::ReplayResult result = loc::replay(paths[winner]);
        ASSERT_TRUE(result.complete && result.ticks == 1u) << "round " << round;
        // With one path the loser's file is also the winner's, so there is no untouched content to
        // look for.
        if (!GetParam().same_path) {
            ASSERT_EQ(TempFile::read(paths[1 - winner]), "keep me\n") << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, ConcurrentStart,
                         ::testing::Values(ConcurrentStartCase{"onePath", true},
                                           ConcurrentStartCase{"twoPaths", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the reader accepts, and the fault it names in what it refuses.
struct DialectCase {
    const char* name;
    std::string_view line;
    // The whole message is given, column included, so rewording a message or moving the reported
    // position breaks these cases.
    const char* error;  // null: accepted
};

class ReaderDialect : public ::testing::TestWithParam<DialectCase> {};

TEST_P(ReaderDialect, AcceptsOrNamesTheFault) {
    const DialectCase& c = GetParam();
    if (c.error == nullptr) {
        EXPECT_NO_THROW(loc::record_text::parse(c.line));
    } else {
        EXPECT_TRUE(vorn::testing::throwsWithMessage<loc::record_text::FormatError>(
            [&] { loc::record_text::parse(c.line); }, c.error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    RecordText, ReaderDialect,
    ::testing::Values(
        // strings
        DialectCase{"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", nullptr},
        DialectCase{"rawUtf8", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", nullptr},
        DialectCase{"loneHighSurrogate", R"("\ud800")", "invalid JSON at column 8: unpaired surrogate"},
        DialectCase{"loneLowSurrogate", R"("\udc00")", "invalid JSON at column 8: unpaired surrogate"},
        DialectCase{"highSurrogateThenNoLow", R"("\ud800\u0041")", "invalid JSON at column 14: unpaired surrogate"},
        DialectCase{"unknownEscape", R"("\x")", "invalid JSON at column 4: invalid escape"},
        DialectCase{"shortUnicodeEscape", R"("\u12")", "invalid JSON at column 4: truncated \\u escape"},
        DialectCase{"byteFF", "\"\xff\"", "invalid JSON at column 2: invalid UTF-8 in a string"},
        DialectCase{"overlongSlash", "\"\xc0\xaf\"", "invalid JSON at column 2: invalid UTF-8 in a string"},
        DialectCase{"encodedSurrogate", "\"\xed\xa0\x80\"", "invalid JSON at column 2: invalid UTF-8 in a string"},
        DialectCase{"aboveU10FFFF", "\"\xf4\x90\x80\x80\"", "invalid JSON at column 2: invalid UTF-8 in a string"},
        DialectCase{"cutSequence", "\"\xe2\x82\"", "invalid JSON at column 2: invalid UTF-8 in a string"},
        DialectCase{"controlCharacter", "\"a\x01\"", "invalid JSON at column 3: control character in a string"},
        DialectCase{"unterminated", R"("abc)", "invalid JSON at column 5: unterminated string"},
        // nesting and keys
        DialectCase{"sixteenDeep", "[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]", nullptr},
        DialectCase{"seventeenDeep", "[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]",
                    "invalid JSON at column 17: nested deeper than 16 arrays and objects"},
        DialectCase{
            "seventeenObjectsDeep",
            R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}}}}}}}}}}}})",
            "invalid JSON at column 81: nested deeper than 16 arrays and objects"},
        DialectCase{"duplicateKey", R"({"a":1,"a":2})", "invalid JSON at column 11: duplicate key 'a'"},
        DialectCase{"emptyContainers", R"({"a":[],"b":{}})", nullptr},
        // numbers
        DialectCase{"numbers", "[0,-0,1.5e-3,1E+2,-12.25,1e400,123456789012345678901234567890]", nullptr},
        DialectCase{"nonFinite", "[NaN,Infinity,-Infinity]", nullptr},
        DialectCase{"leadingZero", "01", "invalid JSON at column 2: unexpected text after the value"},
        DialectCase{"leadingPlus", "+1", "invalid JSON at column 1: expected a value"},
        DialectCase{"bareFraction", ".5", "invalid JSON at column 1: expected a value"},
        DialectCase{"noFractionDigits", "1.", "invalid JSON at column 3: invalid number"},
        DialectCase{"noExponentDigits", "1e", "invalid JSON at column 3: invalid number"},
        DialectCase{"minusNaN", "-NaN", "invalid JSON at column 2: invalid number"},
        DialectCase{"lowerCaseNaN", "nan", "invalid JSON at column 1: expected a value"},
        // structure
        DialectCase{"spaces", " [ 1 ,\t2 ]\r", nullptr},
        DialectCase{"trailingComma", "[1,]", "invalid JSON at column 4: expected a value"},
        DialectCase{"missingComma", "[1 2]", "invalid JSON at column 4: expected ']'"},
        DialectCase{"lineEndsInObject", R"({"a":)", "invalid JSON at column 6: expected a value, the line ends"},
        DialectCase{"keyWithoutQuotes", "{a:1}", "invalid JSON at column 2: expected a key in double quotes"},
        DialectCase{"twoValues", "[1] [2]", "invalid JSON at column 5: unexpected text after the value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordText, StringsAndNumbersReadAsWritten) {
    namespace text = loc::record_text;
    EXPECT_EQ(text::parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").text, "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_TRUE(std::isnan(text::toFloat(text::parse("NaN"), "x")));
    EXPECT_EQ(text::toDouble(text::parse("-Infinity"), "x"), -kInf);
    EXPECT_EQ(text::toInteger(text::parse("-0"), "x", -1, 1), 0);
    // Integers are judged by spelling, not by value: 1.0 is refused though it equals 1, and the
    // message quotes it as it was written.
    EXPECT_TRUE(vorn::testing::throwsWithMessage<text::FormatError>(
        [] { text::toInteger(text::parse("1.0"), "x", 0, 10); }, "x: expected an integer from 0 to 10, got 1.0"));
    // The parser accepts 1e400, as the dialect cases above show; the range is checked only when
    // the number is converted to a double.
    EXPECT_TRUE(vorn::testing::throwsWithMessage<text::FormatError>([] { text::toDouble(text::parse("1e400"), "x"); },
                                                                    "x: 1e400 is out of range for a double"));
    EXPECT_EQ(text::parse(R"({"a":1,"b":[true,null]})").find("b")->items.size(), 2u);
}
