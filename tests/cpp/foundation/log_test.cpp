/*
 * Tests the logging facade from its gate to its output, the conversion of numbers and names to
 * thresholds, and the queue that passes records between threads. A message must get past the
 * enable and mute switches and the level filters before it is formatted and handed to the
 * installed sink, or else to spdlog's default logger. These settings are shared by the whole
 * process, so the fixture resets filters and mute around its tests, while tests that install a
 * sink or disable the gate put that back themselves. The queue tests each build their own
 * RecordQueue and need no fixture.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/foundation/log_levels.h"
#include "libvorn/foundation/log_queue.h"
#include "support/log_capture.h"

namespace vlog = libvorn::foundation::log;

namespace {

// Counts how often the facade's callers format it.
struct CountingArg {
    // A pointer, so that copies of the argument still count into the test's one variable.
    int* formats;
};

}  // namespace

// A specialisation has to stand in fmt's own namespace, hence the break in the unnamed one.
// Deriving from the int formatter supplies parse().
template <>
struct fmt::formatter<CountingArg> : fmt::formatter<int> {
    // Prints the count after raising it, so the first formatting yields 1 and a second would show
    // up as 2 in the output.
    auto format(const CountingArg& arg, format_context& ctx) const {
        ++*arg.formats;
        return fmt::formatter<int>::format(*arg.formats, ctx);
    }
};

namespace {

// Opens the gate with no filters and routes the default logger into a string, level first.
class LogFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves the default threshold at kInfo, which tests without filters rely on: kInfo passes
        // and kDebug does not.
        vlog::clearFilters();
        vlog::setMuted(false);
    }
    void TearDown() override {
        vlog::setMuted(false);
        vlog::clearFilters();
    }
    std::string output() const { return log_.text(); }

    // The pattern gives lines such as "warning|value=1", without a time stamp, so that tests can
    // compare the text exactly.
    vorn::testing::LogCapture log_{"%l|%v"};
};

struct BaseNameCase {
    const char* path;
    const char* base_name;
};

// LogFacadeTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class LogBaseNameTest : public LogFacadeTest, public ::testing::WithParamInterface<BaseNameCase> {};

TEST_P(LogBaseNameTest, FileLevelKeyIsTextAfterLastSeparator) {
    const BaseNameCase& c = GetParam();
    vlog::setFileLevel(c.base_name, vlog::kError);
    // kWarn would pass the default threshold, so its refusal shows that the key matched the path.
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, c.path));
    EXPECT_TRUE(vlog::shouldLog(vlog::kError, c.path));
}

// Both kinds of slash separate, and the last of either kind counts: "a/b\c" gives "c" and
// "a\b/c.cpp" gives "c.cpp".
INSTANTIATE_TEST_SUITE_P(Separators, LogBaseNameTest,
                         ::testing::Values(BaseNameCase{"plain.cpp", "plain.cpp"}, BaseNameCase{"a/b\\c", "c"},
                                           BaseNameCase{"a\\b/c.cpp", "c.cpp"},
                                           BaseNameCase{"/abs/dir/Motor.cpp", "Motor.cpp"}, BaseNameCase{"dir/", ""}));

TEST_F(LogFacadeTest, FileLevelIsExactMatchOnly) {
    vlog::setFileLevel("Motor", vlog::kError);  // no extension: does not match Motor.cpp
    EXPECT_TRUE(vlog::shouldLog(vlog::kInfo, "/src/Motor.cpp"));
}

TEST_F(LogFacadeTest, FileLevelWinsOverMatchingFragment) {
    vlog::addPatternLevel("mock/motor", vlog::kTrace);
    vlog::setFileLevel("Motor.cpp", vlog::kError);
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "/w/mock/motor/src/Motor.cpp"));
    // speed_mode.cpp has no file level, so the fragment decides and lets kTrace through, which the
    // default threshold would refuse.
    EXPECT_TRUE(vlog::shouldLog(vlog::kTrace, "/w/mock/motor/src/speed_mode.cpp"));
}

TEST_F(LogFacadeTest, FirstMatchingFragmentWinsEvenIfLaterIsLonger) {
    vlog::addPatternLevel("src", vlog::kError);
    // Both fragments occur in the path below; the order of the addPatternLevel calls decides, so
    // kError from "src" holds.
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
    // The file level replaces the default for this file, so kWarn, let through above, is now
    // refused.
    vlog::setFileLevel("x.cpp", vlog::kError);
    EXPECT_TRUE(vlog::shouldLog(vlog::kError, "x.cpp"));
    EXPECT_FALSE(vlog::shouldLog(vlog::kWarn, "x.cpp"));
}

TEST_F(LogFacadeTest, NullSourcePathIsTreatedAsEmpty) {
    EXPECT_TRUE(vlog::shouldLog(vlog::kInfo, nullptr));
    EXPECT_FALSE(vlog::shouldLog(vlog::kDebug, nullptr));
}

TEST_F(LogFacadeTest, ClosedGateWritesNothingAndFormatsNothing) {
    int formats = 0;
    int side_effects = 0;
    // The first pass closes the gate by disabling it, the second by muting it while enabled. The
    // order matters: the loop ends with logging enabled again, and TearDown lifts the mute but
    // does not call setEnabled.
    for (const bool closed_by_mute : {false, true}) {
        vlog::setEnabled(closed_by_mute);
        vlog::setMuted(closed_by_mute);
        for (vlog::LogLevel level = vlog::kTrace; level <= vlog::kOff; ++level) {
            EXPECT_FALSE(vlog::shouldLog(level, __FILE__));
            // The macro has to ask the gate before it evaluates its arguments; a plain function
            // call would already have raised side_effects.
            VORN_LOG(level, "{} {}", CountingArg{&formats}, ++side_effects);
            // Called without the macro, logMessage has to check the gate itself.
            vlog::logMessage(level, __FILE__, "direct");
        }
    }
    EXPECT_EQ(formats, 0);
    EXPECT_EQ(side_effects, 0);
    EXPECT_EQ(output(), "");
}

TEST_F(LogFacadeTest, NoDefaultLoggerClosesTheGate) {
    spdlog::set_default_logger(nullptr);
    EXPECT_FALSE(vlog::shouldLog(vlog::kCritical, "x.cpp"));
    vlog::logMessage(vlog::kCritical, "x.cpp", "dropped");  // must not crash
}

TEST_F(LogFacadeTest, OpenGateFormatsOnceAndForwardsWithMappedLevel) {
    int formats = 0;
    VORN_LOG(vlog::kWarn, "value={}", CountingArg{&formats});
    EXPECT_EQ(formats, 1);
    vlog::logMessage(vlog::kError, "x.cpp", "e");
    // Levels outside the scale count as info before the threshold is applied: -1 compared as it
    // stands would fall below kInfo and be dropped.
    vlog::logMessage(99, "x.cpp", "out of range");
    vlog::logMessage(-1, "x.cpp", "negative");
    EXPECT_EQ(output(), "warning|value=1\nerror|e\ninfo|out of range\ninfo|negative\n");
}

TEST_F(LogFacadeTest, FilteredMessageIsNotFormatted) {
    int formats = 0;
    // The key must equal this file's own base name, which the macro's call site supplies; after a
    // rename it would no longer match, and the warning would be formatted.
    vlog::setFileLevel("log_test.cpp", vlog::kError);
    VORN_LOG(vlog::kWarn, "{}", CountingArg{&formats});
    EXPECT_EQ(formats, 0);
    EXPECT_EQ(output(), "");
}

// Records what reaches it, in a "level|message" form like the console's,
// and the line numbers apart.
class RecordingSink : public vlog::Sink {
public:
    // Copies the message, because a string_view does not own its text. Nothing locks the vectors,
    // so the sink suits tests that log from one thread.
    void write(vlog::LogLevel level, const char* /*source_path*/, int line, std::string_view message) override {
        lines.push_back(std::to_string(level) + "|" + std::string(message));
        line_numbers.push_back(line);
    }
    void flush(std::chrono::milliseconds max_wait) override { flushes.push_back(max_wait); }

    std::vector<std::string> lines;
    std::vector<int> line_numbers;
    std::vector<std::chrono::milliseconds> flushes;
};

TEST_F(LogFacadeTest, InstalledSinkTakesTheLinesInsteadOfTheConsole) {
    RecordingSink sink;
    vlog::setSink(&sink);
    // Filters apply ahead of the sink too, so the info line below does not reach it.
    vlog::setDefaultLevel(vlog::kWarn);
    VORN_LOG(vlog::kInfo, "filtered");
    VORN_LOG(vlog::kWarn, "to the sink {}", 1);
    vlog::flush(std::chrono::milliseconds(7));
    vlog::setEnabled(false);
    VORN_LOG(vlog::kError, "gate closed");
    vlog::setEnabled(true);
    // The facade holds a pointer to a local object, so it must be taken back before the sink goes
    // out of scope. Later lines go to the console again.
    vlog::setSink(nullptr);
    VORN_LOG(vlog::kWarn, "console again");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"3|to the sink 1"}));
    EXPECT_EQ(sink.flushes, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(7)}));
    EXPECT_EQ(output(), "warning|console again\n");
}

TEST_F(LogFacadeTest, SinkGetsTheCallSiteLineOrZeroWithoutOne) {
    RecordingSink sink;
    vlog::setSink(&sink);
    // The macro call must stay on the very next line, or the expected number no longer fits.
    const int macro_line = __LINE__ + 1;
    VORN_LOG(vlog::kWarn, "from the macro");
    vlog::logMessage(vlog::kWarn, __FILE__, "without a line");
    vlog::setSink(nullptr);
    EXPECT_EQ(sink.line_numbers, (std::vector<int>{macro_line, 0}));
}

TEST_F(LogFacadeTest, SinkNeedsNoDefaultLogger) {
    RecordingSink sink;
    vlog::setSink(&sink);
    // Without a sink this would close the gate even for kCritical; with one installed, lines still
    // pass.
    spdlog::set_default_logger(nullptr);
    VORN_LOG(vlog::kInfo, "still routed");
    vlog::writeToConsole(vlog::kInfo, "nowhere to go");  // must not crash
    vlog::setSink(nullptr);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"2|still routed"}));
}

struct NumberCase {
    // Wider than int on purpose: the low 32 bits of 1LL << 40 are zero, so a value cut to int
    // would read as kTrace instead of kOff.
    long long number;
    std::optional<vlog::LogLevel> threshold;
};

class ThresholdFromNumberTest : public ::testing::TestWithParam<NumberCase> {};

// From 7 on, a number between two Python levels rounds up to the next one: 25 refuses INFO (20)
// but admits WARNING (30), so it gives kWarn. Above CRITICAL (50) nothing is left to admit, which
// gives kOff. Negative numbers have no threshold.
TEST_P(ThresholdFromNumberTest, OwnScaleUpToSixThenPythonNumbers) {
    EXPECT_EQ(vlog::thresholdFromNumber(GetParam().number), GetParam().threshold);
}

// A Python logger at N lets a record through when its level is >= N.
INSTANTIATE_TEST_SUITE_P(Levels, ThresholdFromNumberTest,
                         ::testing::Values(NumberCase{-1, std::nullopt}, NumberCase{0, vlog::kTrace},
                                           NumberCase{2, vlog::kInfo}, NumberCase{5, vlog::kCritical},
                                           NumberCase{6, vlog::kOff}, NumberCase{7, vlog::kTrace},
                                           NumberCase{9, vlog::kTrace}, NumberCase{10, vlog::kDebug},
                                           NumberCase{11, vlog::kInfo}, NumberCase{20, vlog::kInfo},
                                           NumberCase{25, vlog::kWarn}, NumberCase{30, vlog::kWarn},
                                           NumberCase{40, vlog::kError}, NumberCase{50, vlog::kCritical},
                                           NumberCase{51, vlog::kOff}, NumberCase{1LL << 40, vlog::kOff}));

struct NameCase {
    const char* name;
    std::optional<vlog::LogLevel> threshold;
};

class ThresholdFromNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThresholdFromNameTest, KnownNamesInAnyCase) {
    EXPECT_EQ(vlog::thresholdFromName(GetParam().name), GetParam().threshold);
}

// The whole name must match apart from case: a trailing space, a shortened or lengthened name, and
// digits given as text yield no threshold.
INSTANTIATE_TEST_SUITE_P(Names, ThresholdFromNameTest,
                         ::testing::Values(NameCase{"TRACE", vlog::kTrace}, NameCase{"notset", vlog::kTrace},
                                           NameCase{"Debug", vlog::kDebug}, NameCase{"info", vlog::kInfo},
                                           NameCase{"WARNING", vlog::kWarn}, NameCase{"warn", vlog::kWarn},
                                           NameCase{"ERROR", vlog::kError}, NameCase{"critical", vlog::kCritical},
                                           NameCase{"FATAL", vlog::kCritical}, NameCase{"Off", vlog::kOff},
                                           NameCase{"", std::nullopt}, NameCase{"INFO ", std::nullopt},
                                           NameCase{"20", std::nullopt}, NameCase{"ERR", std::nullopt},
                                           NameCase{"WARNINGS", std::nullopt}));

TEST(PythonLevel, EachLevelHasItsPythonNumberAndOthersReadAsInfo) {
    // Indexed by level, so the entries must follow the facade's order from kTrace = 0 to kCritical
    // = 5.
    const std::vector<int> expected = {9, 10, 20, 30, 40, 50};
    for (vlog::LogLevel level = vlog::kTrace; level <= vlog::kCritical; ++level) {
        EXPECT_EQ(vlog::pythonLevel(level), expected[static_cast<std::size_t>(level)]) << level;
    }
    // kOff is a threshold and not a level a record can have, so it falls back to info like the
    // numbers off the scale.
    for (const vlog::LogLevel outside : {vlog::kOff, -1, 99}) {
        EXPECT_EQ(vlog::pythonLevel(outside), vlog::kPythonInfo) << outside;
    }
}

// A record's Python level, given back as a threshold, means its own level:
// the numbers of Python's levels lie outside the facade's 0..6.
TEST(PythonLevel, ReadsBackAsTheSameThreshold) {
    for (vlog::LogLevel level = vlog::kTrace; level <= vlog::kCritical; ++level) {
        EXPECT_EQ(vlog::thresholdFromNumber(vlog::pythonLevel(level)), level) << level;
    }
}

vlog::QueuedRecord record(std::string message) {
    vlog::QueuedRecord r;
    r.logger = "vorn.test";
    r.message = std::move(message);
    return r;
}

std::vector<std::string> messages(const std::vector<vlog::QueuedRecord>& records) {
    std::vector<std::string> out;
    for (const vlog::QueuedRecord& r : records) {
        out.push_back(r.message);
    }
    return out;
}

using Push = vlog::RecordQueue::Push;

TEST(RecordQueue, FullQueueDropsNewLinesAndCountsThem) {
    vlog::RecordQueue queue(2);
    EXPECT_EQ(queue.push(record("a")), Push::kQueued);
    EXPECT_EQ(queue.push(record("b")), Push::kQueued);
    // A full queue keeps its oldest records and refuses the new one, so "a" and "b" survive while
    // "c" and "d" are counted.
    EXPECT_EQ(queue.push(record("c")), Push::kDropped);
    EXPECT_EQ(queue.push(record("d")), Push::kDropped);
    // Reading the count also resets it, so each loss is reported once.
    EXPECT_EQ(queue.takeDropped(), 2u);
    EXPECT_EQ(queue.takeDropped(), 0u);
    EXPECT_EQ(queue.pop()->message, "a");
    // Popping "a" makes room at once, although finished() has not been called: the capacity limits
    // waiting records, not those in hand.
    EXPECT_EQ(queue.push(record("e")), Push::kQueued);  // room again
    EXPECT_EQ(queue.pop()->message, "b");
    EXPECT_EQ(queue.pop()->message, "e");
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(RecordQueue, CloseHandsBackWaitingRecordsAndRefusesLaterOnes) {
    vlog::RecordQueue queue(8);
    queue.push(record("a"));
    queue.push(record("b"));
    EXPECT_EQ(messages(queue.close()), (std::vector<std::string>{"a", "b"}));
    // Reported as kClosed, not kDropped, so a caller can tell a closed queue from a full one.
    EXPECT_EQ(queue.push(record("late")), Push::kClosed);
    EXPECT_TRUE(queue.isClosed());
    EXPECT_FALSE(queue.waitForRecords());                     // returns at once
    EXPECT_TRUE(queue.drain(std::chrono::hours(1)).empty());  // likewise
}

// The consumer as the delivery thread runs it: wait, take, hand on.
void consume(vlog::RecordQueue& queue, std::vector<std::string>& handed_on) {
    // Blocks until records wait or the queue is closed; close() makes it return false, which ends
    // the thread.
    while (queue.waitForRecords()) {
        while (std::optional<vlog::QueuedRecord> r = queue.pop()) {
            handed_on.push_back(r->message);
            // Called after the record is handed on, because drain() also waits for records already
            // popped. Called earlier, it could let drain() return before the line is in handed_on.
            queue.finished();
        }
    }
}

TEST(RecordQueue, ConsumerWakesForRecordsFromOtherThreadsAndEndsOnClose) {
    vlog::RecordQueue queue(64);
    std::vector<std::string> handed_on;
    std::thread consumer(consume, std::ref(queue), std::ref(handed_on));
    std::thread producer([&queue] {
        for (int i = 0; i < 10; ++i) {
            queue.push(record(std::to_string(i)));
        }
    });
    // All ten pushes must be over before drain() starts, or it could find the queue empty and
    // return too early.
    producer.join();
    // Returns once all ten are handed on; a lost wake-up would hang here.
    EXPECT_TRUE(queue.drain(std::chrono::hours(1)).empty());
    EXPECT_TRUE(queue.close().empty());
    // handed_on has no lock; the join makes it safe to read here. One producer and one consumer
    // keep the order 0 to 9.
    consumer.join();
    EXPECT_EQ(handed_on, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(RecordQueue, DrainWithoutConsumerTakesTheWaitingRecordsOut) {
    vlog::RecordQueue queue(8);
    queue.push(record("a"));
    queue.push(record("b"));
    // With no consumer and no time to wait, drain() hands the records to its caller instead of
    // leaving them queued.
    EXPECT_EQ(messages(queue.drain(std::chrono::milliseconds(0))), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(queue.pop().has_value());
    EXPECT_TRUE(queue.drain(std::chrono::milliseconds(0)).empty());  // nothing owed any more
}

// The child of a fork must neither hang on a lock held across the fork nor
// hand on the parent's records a second time.
TEST(RecordQueue, ForkedChildStartsEmptyAndUnlocked) {
    vlog::RecordQueue queue(8);
    queue.push(record("parent's"));
    // Holding the lock across fork() keeps other threads from changing the queue while its memory
    // is copied. Afterwards the child calls resetInChild() and the parent unlockAfterFork().
    queue.lockForFork();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        queue.resetInChild();
        // The checks run in order, so the last pop() is dereferenced only after the push
        // succeeded.
        const bool ok = !queue.pop().has_value() && queue.push(record("child's")) == Push::kQueued &&
                        queue.pop()->message == "child's";
        // A failed expectation in the child would not reach the parent's test result, so the exit
        // status carries the verdict. _exit skips the exit handlers and buffered output inherited
        // from the parent.
        _exit(ok ? 0 : 1);
    }
    queue.unlockAfterFork();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child emptied its own copy; the parent's record must still be waiting.
    EXPECT_EQ(queue.pop()->message, "parent's");
}

}  // namespace
