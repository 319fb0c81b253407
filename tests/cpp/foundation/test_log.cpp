/*
 * Tests the logging facade from two sides: shouldLog() for the filter decision, and VORN_LOG and
 * logMessage() for what reaches spdlog. The fixture swaps spdlog's default logger for one that
 * writes to a string and puts the facade's global state back after each test. A file level is
 * looked up first by base name, then path fragments in the order they were added, then the default
 * level. CountingArg shows whether a message was formatted at all.
 */
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"

namespace vlog = libvorn::foundation::log;

namespace {

// Counts how often the facade's callers format it.
struct CountingArg {
    int* formats;
};

}  // namespace

// The anonymous namespace is closed around this specialization because C++ requires it in a scope
// that encloses fmt.
template <>
struct fmt::formatter<CountingArg> : fmt::formatter<int> {
    auto format(const CountingArg& arg, format_context& ctx) const {
        // Counts through the pointer because fmt passes the argument as const. The new count is
        // also the printed text, so a first formatting prints 1.
        ++*arg.formats;
        return fmt::formatter<int>::format(*arg.formats, ctx);
    }
};

namespace {

// Opens the gate and routes the default logger into a string, level first.
class LogFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the swap so that TearDown can restore it. The sink keeps a reference to
        // out_, so the capture logger must not stay the default once the fixture is gone.
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_pattern("%l|%v");
        // A new spdlog logger drops messages below info; at trace it hides nothing that the facade
        // let through.
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
        // Filters, mute and enable are process-wide, so each test starts from a known state
        // whatever ran before it.
        vlog::clearFilters();
        vlog::setMuted(false);
        vlog::setEnabled(true);
    }
    void TearDown() override {
        vlog::setEnabled(false);
        vlog::setMuted(false);
        vlog::clearFilters();
        spdlog::set_default_logger(previous_);
    }
    std::string output() const { return out_.str(); }

    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> previous_;
};

struct BaseNameCase {
    const char* path;
    const char* base_name;
};

class LogBaseNameTest : public LogFacadeTest, public ::testing::WithParamInterface<BaseNameCase> {};

TEST_P(LogBaseNameTest, FileLevelKeyIsTextAfterLastSeparator) {
    const BaseNameCase& c = GetParam();
    // The level is stored under the bare name and queried with the full path. For "a/b\\c" both
    // kinds of slash count and the later one decides, giving "c".
    vlog::setFileLevel(c.base_name, vlog::kError);
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, c.path));
    EXPECT_TRUE(vlog::shouldLog(vlog::kError, c.path));
}

INSTANTIATE_TEST_SUITE_P(Separators, LogBaseNameTest,
                         ::testing::Values(BaseNameCase{"plain.cpp", "plain.cpp"}, BaseNameCase{"a/b\\c", "c"},
                                           BaseNameCase{"a\\b/c.cpp", "c.cpp"},
                                           BaseNameCase{"/abs/dir/Motor.cpp", "Motor.cpp"},
                                           BaseNameCase{"dir/", ""}));

TEST_F(LogFacadeTest, FileLevelIsExactMatchOnly) {
    vlog::setFileLevel("Motor", vlog::kError);  // no extension: does not match Motor.cpp
    EXPECT_TRUE(vlog::shouldLog(vlog::kInfo, "/src/Motor.cpp"));
}

TEST_F(LogFacadeTest, FileLevelWinsOverMatchingFragment) {
    vlog::addPatternLevel("mock/motor", vlog::kTrace);
    vlog::setFileLevel("Motor.cpp", vlog::kError);
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "/w/mock/motor/src/Motor.cpp"));
    // Same directory but another base name, so the file level does not apply and the trace
    // fragment decides.
    EXPECT_TRUE(vlog::shouldLog(vlog::kTrace, "/w/mock/motor/src/speed_mode.cpp"));
}

TEST_F(LogFacadeTest, FirstMatchingFragmentWinsEvenIfLaterIsLonger) {
    // Both fragments occur in the path. Had the longer one won, its trace level would have let the
    // warning through.
    vlog::addPatternLevel("src", vlog::kError);
    vlog::addPatternLevel("mock/motor/src", vlog::kTrace);
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "/w/mock/motor/src/Motor.cpp"));
}

TEST_F(LogFacadeTest, FragmentMatchesDirectoriesOfTheWholePath) {
    vlog::addPatternLevel("libvorn-drive/", vlog::kError);
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "/w/modules/libvorn-drive/src/motor_adapter.cpp"));
    EXPECT_TRUE(vlog::shouldLog(vlog::kWarn, "/w/modules/holonomic/mecanum.cpp"));
}

TEST_F(LogFacadeTest, ThresholdIsInclusive) {
    vlog::setDefaultLevel(vlog::kWarn);
    EXPECT_TRUE(vlog::shouldLog(vlog::kWarn, "x.cpp"));
    EXPECT_FALSE(vlog::shouldLog(vlog::kInfo, "x.cpp"));
    vlog::setFileLevel("x.cpp", vlog::kError);
    EXPECT_TRUE(vlog::shouldLog(vlog::kError, "x.cpp"));
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "x.cpp"));
}

TEST_F(LogFacadeTest, NullSourcePathIsTreatedAsEmpty) {
    EXPECT_TRUE(vlog::shouldLog(vlog::kInfo, nullptr));
    // With the filters cleared, info passes and debug does not, which also pins the default
    // threshold.
    EXPECT_FALSE(vlog::shouldLog(vlog::kDebug, nullptr));
}

TEST_F(LogFacadeTest, ClosedGateWritesNothingAndFormatsNothing) {
    int formats = 0;
    int side_effects = 0;
    // Closes the gate in two ways: first disabled and not muted, then enabled but muted. Either
    // one alone has to be enough.
    for (const bool closed_by_mute : {false, true}) {
        vlog::setEnabled(closed_by_mute);
        vlog::setMuted(closed_by_mute);
        for (vlog::LogLevel level = vlog::kTrace; level <= vlog::kOff; ++level) {
            EXPECT_FALSE(vlog::shouldLog(level, __FILE__));
            // The increment sits in the argument list, so a count of zero at the end proves that
            // the macro does not even evaluate its arguments when the gate is closed.
            VORN_LOG(level, "{} {}", CountingArg{&formats}, ++side_effects);
            vlog::logMessage(level, __FILE__, "direct");
        }
    }
    EXPECT_EQ(formats, 0);
    EXPECT_EQ(side_effects, 0);
    EXPECT_EQ(output(), "");
}

TEST_F(LogFacadeTest, NoDefaultLoggerClosesTheGate) {
    // TearDown puts the saved logger back, so the null default does not leak into later tests.
    spdlog::set_default_logger(nullptr);
    EXPECT_FALSE(vlog::shouldLog(vlog::kCritical, "x.cpp"));
    vlog::logMessage(vlog::kCritical, "x.cpp", "dropped");  // must not crash
}

TEST_F(LogFacadeTest, OpenGateFormatsOnceAndForwardsWithMappedLevel) {
    int formats = 0;
    VORN_LOG(vlog::kWarn, "value={}", CountingArg{&formats});
    EXPECT_EQ(formats, 1);
    vlog::logMessage(vlog::kError, "x.cpp", "e");
    // Levels outside the known range are not dropped: 99 and -1 both come out as info in the
    // expected text below.
    vlog::logMessage(99, "x.cpp", "out of range");
    vlog::logMessage(-1, "x.cpp", "negative");
    EXPECT_EQ(output(), "warning|value=1\nerror|e\ninfo|out of range\ninfo|negative\n");
}

TEST_F(LogFacadeTest, FilteredMessageIsNotFormatted) {
    int formats = 0;
    // VORN_LOG is filtered by the file it is called from, so this key has to equal the name of
    // this source file. If the file is renamed, the filter stops matching and the warning gets
    // formatted.
    vlog::setFileLevel("test_log.cpp", vlog::kError);
    VORN_LOG(vlog::kWarn, "{}", CountingArg{&formats});
    EXPECT_EQ(formats, 0);
    EXPECT_EQ(output(), "");
}

}  // namespace
