/*
 * Exercises the localization service from outside, through scripted odometry sources that stand
 * where the robot's odometry would be. Most tests let the service's own worker tick every few
 * milliseconds and use the odometry's read count as their clock: set a pose, wait for further
 * reads, then look at the estimate. Where one exact tick matters, they use a period of ten seconds
 * or call tick() themselves. The later parts cover threads that call in concurrently or from
 * inside an odometry read, the status counters, and the sink that is told of each step. Estimates
 * carry random process noise, so most comparisons have tolerances; exact ones appear where a step
 * adds no noise or where two filters run in parallel.
 */
#include "libvorn/localization/localization.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/throws_with_message.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using loc::Localization;
using loc::LocalizationConfig;
using loc::Observation;
using vorn::testing::throwsWithMessage;
using namespace std::chrono_literals;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Settable odometry that counts its reads; can be told to throw or to stall.
class FakeOdometry : public libvorn::odometry::IOdometry {
public:
    explicit FakeOdometry(Pose pose = {})
        : pose_(pose) {}

    // The read is counted and stamped before it can throw or stall, so a failing or slow source
    // still shows progress to the tests. The pose is taken before the stall, so a setPose() made
    // during the stall shows up only in the next read.
    Pose getPose() override {
        std::chrono::milliseconds stall{};
        Pose pose;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++reads_;
            read_times_.push_back(std::chrono::steady_clock::now());
            if (throwing_) {
                throw std::runtime_error("odometry unavailable");
            }
            // The exchange clears the request, so that exactly one read stalls. A throwing read
            // leaves above this point and keeps the request for a later one.
            stall = std::exchange(stall_once_, {});
            pose = pose_;
        }
        // The sleep happens after the lock is released; otherwise reads() and the setters would
        // block for the whole stall.
        std::this_thread::sleep_for(stall);
        return pose;
    }

    void setPose(Pose pose) {
        std::lock_guard<std::mutex> lock(mutex_);
        pose_ = pose;
    }
    void setThrowing(bool throwing) {
        std::lock_guard<std::mutex> lock(mutex_);
        throwing_ = throwing;
    }
    void stallNextRead(std::chrono::milliseconds duration) {
        std::lock_guard<std::mutex> lock(mutex_);
        stall_once_ = duration;
    }
    long reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    std::vector<std::chrono::steady_clock::time_point> readTimes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return read_times_;
    }

    // Waits until `count` further reads have started; a tick whose read started
    // after the call has then finished (reads are one per tick, in order).
    void awaitReads(long count) { awaitTotalReads(reads() + count); }
    // The target counts from the construction of the fake, so this form works when the read may
    // already have happened: with a ten second period, awaitReads(1) could wait for a second tick
    // that is far away. It shows only that the read has started, not that its tick is finished.
    // The assertion returns from this helper alone, so a test goes on after a failure here.
    void awaitTotalReads(long target) {
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (reads() < target && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_GE(reads(), target) << "worker made no progress";
    }

private:
    std::mutex mutex_;
    Pose pose_;
    long reads_ = 0;
    bool throwing_ = false;
    std::chrono::milliseconds stall_once_{};
    std::vector<std::chrono::steady_clock::time_point> read_times_;
};

// Two milliseconds keep the waits short: twenty reads take about 40 ms on an idle machine.
LocalizationConfig fastTicks() {
    LocalizationConfig config;
    config.tick_period_ms = 2;
    return config;
}

}  // namespace

using StepKind = loc::OdometryStep::Kind;
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// The deltas are compared only when the kind is kMotion, so the zeros in the other rows check
// nothing.
struct StepCase {
    const char* name;
    Pose last, current;
    StepKind kind;
    float dx, dy, dheading;
};

class OdometryStepTest : public ::testing::TestWithParam<StepCase> {};

// The heading gets the wider tolerance because wrapping adds rounding. From 3.1 to -3.1 the raw
// difference is -6.2, and adding two pi, 6.2831853, gives the small forward turn of 0.0831853.
TEST_P(OdometryStepTest, ClassifiesTheReading) {
    const StepCase& c = GetParam();
    const loc::OdometryStep step = loc::odometryStep(c.last, c.current);
    EXPECT_EQ(step.kind, c.kind);
    if (c.kind == StepKind::kMotion) {
        EXPECT_NEAR(step.dx, c.dx, 1e-6f);
        EXPECT_NEAR(step.dy, c.dy, 1e-6f);
        EXPECT_NEAR(step.dheading, c.dheading, 1e-5f);
    }
}

// The rows pin down the limits from both sides. (0.3, 0.39) is about 0.49 m and still motion,
// (0.4, 0.4) is about 0.57 m and a jump, and 0.6 m in z alone is a jump too. The reset from (0.3,
// 0.2) covers only 0.36 m, so it is the reading of exact zeros that re-anchors there, not the
// distance; from 0.0005 m away the same zeros count as motion. In the last row the heading
// difference is 6e38, beyond the largest float, and becomes infinite.
INSTANTIATE_TEST_SUITE_P(
    Service, OdometryStepTest,
    ::testing::Values(
        StepCase{"motion", {1, 1, 0, 0.5f}, {1.1f, 0.9f, 0, 0.6f}, StepKind::kMotion, 0.1f, -0.1f, 0.1f},
        StepCase{"headingWrapsForward", {0, 0, 0, 3.1f}, {0, 0, 0, -3.1f}, StepKind::kMotion, 0, 0, 0.0831853f},
        StepCase{"resetToZero", {0.3f, 0.2f, 0, 0}, {0, 0, 0, 0}, StepKind::kReAnchor, 0, 0, 0},
        StepCase{"resetFromTurnedOnly", {0, 0, 0, 0.002f}, {0, 0, 0, 0}, StepKind::kReAnchor, 0, 0, 0},
        StepCase{"stillAtZero", {0, 0, 0, 0}, {0, 0, 0, 0}, StepKind::kMotion, 0, 0, 0},
        StepCase{"nearZeroStaysMotion", {0.0005f, 0, 0, 0}, {0, 0, 0, 0}, StepKind::kMotion, -0.0005f, 0, 0},
        StepCase{"jump", {0, 0, 0, 0}, {0.4f, 0.4f, 0, 0}, StepKind::kReAnchor, 0, 0, 0},
        StepCase{"jumpInZ", {1, 1, 0, 0}, {1, 1, 0.6f, 0}, StepKind::kReAnchor, 0, 0, 0},
        StepCase{"justBelowJump", {0, 0, 0, 0}, {0.3f, 0.39f, 0, 0}, StepKind::kMotion, 0.3f, 0.39f, 0},
        StepCase{"nanHeadingIsIgnored", {1, 1, 0, 0}, {1, 1, 0, kNaNf}, StepKind::kIgnore, 0, 0, 0},
        StepCase{"nanXIsIgnored", {1, 1, 0, 0}, {kNaNf, 1, 0, 0}, StepKind::kIgnore, 0, 0, 0},
        StepCase{"infiniteZIsIgnored", {1, 1, 0, 0}, {1, 1, kInff, 0}, StepKind::kIgnore, 0, 0, 0},
        StepCase{"nanReferenceReAnchors", {kNaNf, 0, 0, 0}, {1, 1, 0, 0}, StepKind::kReAnchor, 0, 0, 0},
        StepCase{
            "overflowingHeadingDeltaReAnchors", {1, 1, 0, -3e38f}, {1, 1, 0, 3e38f}, StepKind::kReAnchor, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Localization, FirstTickAnchorsOnTheOdometryPose) {
    const Pose p{1.25f, -0.5f, 0.1f, 0.75f};
    auto odo = std::make_shared<FakeOdometry>(p);
    Localization service(odo, fastTicks());
    // The second read can start only after the first tick has ended, so the cloud is seeded by the
    // time the estimate is taken.
    odo->awaitReads(2);
    Pose estimate = service.getPose();
    // Either exactly P (first tick only) or P plus averaged process noise.
    EXPECT_NEAR(estimate.x, p.x, 0.002f);
    EXPECT_NEAR(estimate.heading, p.heading, 0.01f);
    // The exact comparison holds the service to leaving z out of the process noise.
    EXPECT_EQ(estimate.z, p.z);

    // Noise adds up from tick to tick even when the robot stands still, hence the wider tolerances
    // after twenty more reads.
    odo->awaitReads(20);
    estimate = service.getPose();
    EXPECT_NEAR(estimate.x, p.x, 0.01f);
    EXPECT_NEAR(estimate.y, p.y, 0.01f);
    EXPECT_NEAR(estimate.heading, p.heading, 0.05f);
}

TEST(Localization, FirstTickEstimateIsExactlyTheReading) {
    const Pose p{0.5f, 0.25f, 0.0f, -1.0f};
    auto odo = std::make_shared<FakeOdometry>(p);
    LocalizationConfig slow;
    slow.tick_period_ms = 10000;  // one tick, then a long sleep
    Localization service(odo, slow);
    odo->awaitTotalReads(1);
    // The read has started, but seeding the cloud comes after it; the pause gives the tick time to
    // finish.
    std::this_thread::sleep_for(20ms);
    const Pose estimate = service.getPose();
    EXPECT_EQ(estimate.x, p.x);
    EXPECT_EQ(estimate.y, p.y);
    EXPECT_EQ(estimate.heading, p.heading);
    service.stop();  // the sleep ends on the stop request
}

// Each pair of awaited reads has its purpose: the first sees the new pose, and the start of the
// second shows that the first one's tick is over. The estimate goes 0.2, then 0.4 after 0.2 m of
// motion, stays there through the reset, gains 0.1 to reach 0.5, and ignores the jump. Odometry
// and estimate are 0.4 apart from the reset on, so the test compares with the sum of the steps,
// not with the reading.
TEST(Localization, TracksMotionButNotResetsOrJumps) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.2f, 0.2f, 0, 0});
    Localization service(odo, fastTicks());
    odo->awaitReads(2);

    odo->setPose({0.4f, 0.2f, 0, 0});  // motion
    odo->awaitReads(2);
    EXPECT_NEAR(service.getPose().x, 0.4f, 0.02f);

    // From (0.4, 0.2) to the origin is about 0.45 m, short of a jump. Taken as motion it would
    // pull the estimate back to zero.
    odo->setPose({0, 0, 0, 0});  // odometry reset
    odo->awaitReads(2);
    EXPECT_NEAR(service.getPose().x, 0.4f, 0.02f);

    odo->setPose({0.1f, 0, 0, 0});  // tracked from the new zero
    odo->awaitReads(2);
    EXPECT_NEAR(service.getPose().x, 0.5f, 0.02f);

    odo->setPose({0.8f, 0, 0, 0});  // 0.7 m in one tick: a jump
    odo->awaitReads(2);
    EXPECT_NEAR(service.getPose().x, 0.5f, 0.02f);
}

TEST(Localization, WithoutOdometryObservationsSeedTheirOwnCloud) {
    Localization service(nullptr, fastTicks());
    std::this_thread::sleep_for(10ms);
    // Before anything has seeded the cloud, getPose() answers with a zero pose instead of failing.
    const Pose zero = service.getPose();
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.heading, 0.0f);

    Observation o;
    o.pose = {1.0f, 2.0f, 0.3f, 0.5f};
    // The infinite sigma means that the heading was not measured. A cloud seeded by this
    // observation still takes its heading of 0.5 from the observation's pose, which the last check
    // holds to a narrow tolerance.
    o.sigma = {0.01, 0.01, kInf};
    service.observe(o);
    const Pose estimate = service.getPose();
    EXPECT_NEAR(estimate.x, 1.0f, 0.01f);
    EXPECT_NEAR(estimate.y, 2.0f, 0.01f);
    EXPECT_NEAR(estimate.heading, 0.5f, 0.0001f);
}

// If observe() left the reference at 0.1, the restarted worker would see 0.2 m of motion and push
// the estimate from 1.0 to 1.2. The test also relies on stop() and start() keeping the cloud and
// the reference.
TEST(Localization, ObserveAbsorbsOdometryMotionSinceTheLastTick) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.1f, 0.1f, 0, 0});
    LocalizationConfig slow;
    slow.tick_period_ms = 10000;
    Localization service(odo, slow);
    odo->awaitTotalReads(1);
    odo->setPose({0.3f, 0.1f, 0, 0});
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0};
    o.sigma = {0.01, 0.01, 0.01};
    service.observe(o);  // reads (0.3, 0.1) as the new reference
    service.stop();
    service.start();          // a new worker: its first tick sees no motion
    odo->awaitTotalReads(3);  // first tick, observe, restarted tick
    // The third read has only started at this point; its tick needs a moment to apply the step.
    std::this_thread::sleep_for(10ms);
    EXPECT_NEAR(service.getPose().x, 1.0f, 0.02f);
}

// The cloud starts at zero, so an estimate above 0.2 can come only from the observation. The bound
// is loose because the test asks whether the update took place, not how far one observation pulls
// the cloud.
TEST(Localization, ObserveReportsAFailingOdometryAfterUpdating) {
    auto odo = std::make_shared<FakeOdometry>();
    LocalizationConfig slow;
    slow.tick_period_ms = 10000;
    Localization service(odo, slow);
    odo->awaitTotalReads(1);
    odo->setThrowing(true);
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0};
    o.sigma = {0.01, 0.01, 0.01};
    EXPECT_THROW(service.observe(o), std::runtime_error);
    EXPECT_GT(service.getPose().x, 0.2f);  // the update was applied, the lock released
    odo->setThrowing(false);
    odo->setPose({0.5f, 0, 0, 0});
    // A filter lock still held after the exception would block this call, and an odometry that has
    // recovered must not make it throw.
    service.observe(o);
}

TEST(Localization, AThrowingOdometryDoesNotEndTheWorker) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.3f, 0, 0, 0});
    odo->setThrowing(true);
    Localization service(odo, fastTicks());
    // Failed reads count as well, so five of them show that the worker outlived at least the first
    // four exceptions.
    odo->awaitReads(5);
    odo->setThrowing(false);
    odo->awaitReads(2);
    EXPECT_NEAR(service.getPose().x, 0.3f, 0.01f);
}

TEST(Localization, AHugeCloudThatCannotBeAllocatedDoesNotEndTheWorker) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.3f, 0, 0, 0});
    LocalizationConfig huge = fastTicks();
    huge.particle_count = std::numeric_limits<std::int32_t>::max();  // ~50 GB of particles
    Localization service(odo, huge);
    odo->awaitReads(3);
    EXPECT_EQ(service.getPose().x, 0.0f);  // never seeded
    service.stop();
    const loc::LocalizationStatus status = service.status();
    // The service is stopped first, so no tick is between its read and its failure count and the
    // two numbers can be compared exactly. The reads themselves succeeded, which is why the
    // failures appear as failed ticks and not as odometry errors.
    EXPECT_EQ(status.failed_ticks, static_cast<std::uint64_t>(odo->reads()));
    EXPECT_EQ(status.odometry_errors, 0u);
}

// The constructor has already started a worker, so the explicit start() meets a running one.
TEST(Localization, StartAndStopAreIdempotentAndRestartable) {
    auto odo = std::make_shared<FakeOdometry>();
    Localization service(odo, fastTicks());
    service.start();  // still one worker: one stop ends all reading
    odo->awaitReads(2);
    service.stop();
    service.stop();
    // The count is taken after stop() has returned; a worker that was still running would raise it
    // within the next 20 ms, which is ten tick periods.
    const long after_stop = odo->reads();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(odo->reads(), after_stop);

    odo->setPose({0.2f, 0, 0, 0});
    service.start();
    odo->awaitReads(2);
    // The pose changed while no worker ran. The restarted one measures from the old reference, 0,
    // and applies the 0.2 m as ordinary motion; a fresh reference would leave the estimate at 0.
    EXPECT_NEAR(service.getPose().x, 0.2f, 0.02f);
}

TEST(Localization, DestructionJoinsTheWorker) {
    auto odo = std::make_shared<FakeOdometry>();
    {
        Localization service(odo, fastTicks());
        odo->awaitReads(2);
    }
    const long after = odo->reads();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(odo->reads(), after);
    // With both the service and its worker gone, the test's own pointer is the only owner left. A
    // larger count would mean that a share of the odometry was leaked.
    EXPECT_EQ(odo.use_count(), 1);
}

// Load on the machine only ever delays a tick, so the counts are bounded from
// above by the time that actually passed (a schedule that catches up on missed
// ticks exceeds the bound) and only loosely from below.
TEST(Localization, TicksAtTheConfiguredRateWithoutCatchUp) {
    constexpr auto kPeriod = 100ms;
    auto odo = std::make_shared<FakeOdometry>();
    LocalizationConfig config;
    config.tick_period_ms = static_cast<std::int32_t>(kPeriod.count());
    const auto started = std::chrono::steady_clock::now();
    Localization service(odo, config);
    std::this_thread::sleep_for(10 * kPeriod);
    service.stop();
    // Dividing two durations yields a whole number, rounded down: 1.05 s gives 10 periods and so
    // at most 11 reads. The time is taken after stop(), so the time spent stopping counts in the
    // bound's favour.
    const auto periods = (std::chrono::steady_clock::now() - started) / kPeriod;
    EXPECT_LE(odo->reads(), periods + 1);  // one at the start, at most one per period after it
    EXPECT_GE(odo->reads(), 2);

    // A tick that overruns by several periods is followed by the schedule going
    // on from its end: the missed ticks are not made up in a burst.
    constexpr auto kStall = 6 * kPeriod;
    constexpr auto kWindow = 4 * kPeriod;
    odo->stallNextRead(kStall);
    // No worker is running here, so the number of reads so far is also the index of the read that
    // is going to stall.
    const std::size_t stalled = odo->readTimes().size();
    service.start();
    odo->awaitTotalReads(static_cast<long>(stalled) + 2);
    // The extra period makes sure that the whole window has passed before the worker is stopped,
    // so a burst could not be cut off unseen.
    std::this_thread::sleep_for(kWindow + kPeriod);
    service.stop();
    const auto times = odo->readTimes();
    ASSERT_GE(times.size(), stalled + 2);
    const auto after_stall = times[stalled + 1];
    // Reads are stamped as they start, so the gap between the two stamps includes the full stall.
    EXPECT_GE(after_stall - times[stalled], kStall);
    // Counting begins with the read after the stall, which opens the window itself. In 400 ms at
    // 100 ms per tick there can be that one and four more, hence the limit of five.
    const auto in_window = std::count_if(times.begin() + static_cast<std::ptrdiff_t>(stalled) + 1, times.end(),
                                         [&](auto t) { return t < after_stall + kWindow; });
    EXPECT_LE(in_window, kWindow / kPeriod + 1);  // catching up would add the six missed ticks
}

// One is the largest count that is refused; a later test runs the service with two. No odometry is
// given, so the refusal rests on the configuration alone.
class TooFewParticles : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(TooFewParticles, AreRefusedAtConstruction) {
    LocalizationConfig config;
    config.particle_count = GetParam();
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { Localization service(nullptr, config); },
                                                         "Localization: particle_count must be at least 2"));
}

INSTANTIATE_TEST_SUITE_P(Service, TooFewParticles, ::testing::Values(1, 0, -5));

// Each case changes one field of a default configuration, so the expected message can name that
// field and no other check can be the one that fired.
struct MeaninglessSetting {
    const char* name;
    std::function<void(LocalizationConfig&)> set;
    const char* message;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe a parameter.
// Without it, the report would show the raw bytes of the struct.
void PrintTo(const MeaninglessSetting& c, std::ostream* out) { *out << c.name; }

class MeaninglessSettings : public ::testing::TestWithParam<MeaninglessSetting> {};

// Refused before any worker starts; the record itself holds them without complaint.
TEST_P(MeaninglessSettings, AreRefusedAtConstruction) {
    LocalizationConfig config;
    GetParam().set(config);
    auto odo = std::make_shared<FakeOdometry>();
    EXPECT_TRUE(
        throwsWithMessage<std::invalid_argument>([&] { Localization service(odo, config); }, GetParam().message));
    EXPECT_EQ(odo->reads(), 0);
}

// NaN has cases of its own because it compares false with everything: a check written as "below 0
// or above 1" would let it through. The resampling ratio is asked only to be finite, so no
// out-of-range value is listed for it.
INSTANTIATE_TEST_SUITE_P(
    Service, MeaninglessSettings,
    ::testing::Values(
        MeaninglessSetting{"ZeroTickPeriod", [](LocalizationConfig& c) { c.tick_period_ms = 0; },
                           "Localization: tick_period_ms must be at least 1 (milliseconds)"},
        MeaninglessSetting{"NegativeNoise", [](LocalizationConfig& c) { c.process_heading_noise_per_rad = -0.01; },
                           "Localization: process_heading_noise_per_rad must be a finite number >= 0"},
        MeaninglessSetting{"InfiniteNoise", [](LocalizationConfig& c) { c.process_translation_noise_m = kInf; },
                           "Localization: process_translation_noise_m must be a finite number >= 0"},
        MeaninglessSetting{"InjectionAboveOne", [](LocalizationConfig& c) { c.observation_injection_ratio = 1.5; },
                           "Localization: observation_injection_ratio must be between 0 and 1"},
        MeaninglessSetting{"InjectionNaN", [](LocalizationConfig& c) { c.observation_injection_ratio = std::nan(""); },
                           "Localization: observation_injection_ratio must be between 0 and 1"},
        MeaninglessSetting{"ResamplingNaN",
                           [](LocalizationConfig& c) { c.resample_effective_sample_ratio = std::nan(""); },
                           "Localization: resample_effective_sample_ratio must be a finite number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Localization, TwoParticlesFollowAnObservation) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.5f, 0.5f, 0, 0});
    LocalizationConfig config;
    config.particle_count = 2;  // one particle is redrawn around each observation
    config.tick_period_ms = 10000;
    Localization service(odo, config);
    odo->awaitTotalReads(1);  // seeded on the odometry
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0};
    o.sigma = {0.01, 0.01, 0.01};
    service.observe(o);
    // The particle seeded at 0.5 is 50 sigma away from the observation on both axes, so the
    // redrawn one must carry nearly all the weight. A plain average of the two would give 0.75.
    EXPECT_NEAR(service.getPose().x, 1.0f, 0.05f);
}

// The estimate is seeded at 0.2 and holds there through the glitch. The reading of 0.4 only sets
// the reference, then the step to 0.5 adds 0.1, which gives 0.3. Had the move during the glitch
// been applied, the result would be 0.5.
TEST(Localization, ANonFiniteReadingMovesNothingAndTheNextFiniteOneReAnchors) {
    constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
    auto odo = std::make_shared<FakeOdometry>(Pose{kNaNf, 0, 0, 0});
    Localization service(odo, fastTicks());
    odo->awaitReads(3);
    EXPECT_TRUE(service.getParticles().empty());  // a non-finite first reading seeds nothing

    odo->setPose({0.2f, 0.2f, 0, 0.1f});
    odo->awaitReads(3);
    odo->setPose({0.2f, 0.2f, 0, kNaNf});
    odo->awaitReads(3);
    odo->setPose({0.4f, 0.2f, 0, 0.1f});  // moved during the glitch: taken as the new reference
    odo->awaitReads(3);
    odo->setPose({0.5f, 0.2f, 0, 0.1f});  // tracked from there
    odo->awaitReads(3);
    const Pose estimate = service.getPose();
    EXPECT_NEAR(estimate.x, 0.3f, 0.02f);
    EXPECT_NEAR(estimate.heading, 0.1f, 0.05f);
    for (const loc::Particle& p : service.getParticles()) {
        ASSERT_TRUE(std::isfinite(p.pose.x) && std::isfinite(p.pose.heading));
    }
}

// A finite first reading normally seeds the cloud at its own pose. Here the observation has
// already placed the cloud at 1.0, so the reading of 0.3 may set only the reference; seeding again
// would throw the observation away.
TEST(Localization, AnObservationWithANonFiniteReadingKeepsItsCloud) {
    constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
    auto odo = std::make_shared<FakeOdometry>(Pose{kNaNf, 0, 0, 0});
    LocalizationConfig slow;
    slow.tick_period_ms = 10000;
    Localization service(odo, slow);
    odo->awaitTotalReads(1);
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0.5f};
    o.sigma = {0.01, 0.01, 0.01};
    service.observe(o);  // its reading is NaN too: no reference yet
    odo->setPose({0.3f, 0, 0, 0});
    service.stop();
    service.start();  // the new worker's first tick takes the reference, seeding nothing
    odo->awaitTotalReads(3);
    std::this_thread::sleep_for(10ms);
    EXPECT_NEAR(service.getPose().x, 1.0f, 0.02f);
}

// Odometry may report a heading that has turned past a full circle. The seeded estimate has to be
// brought back into one turn: 7.0 less two pi is about 0.717.
TEST(Localization, FirstEstimateHeadingIsWrapped) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.5f, 0.5f, 0, 7.0f});  // cumulative heading
    LocalizationConfig slow;
    slow.tick_period_ms = 10000;
    Localization service(odo, slow);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    // The particles are polled rather than the reads, because a started read does not yet mean a
    // seeded cloud.
    while (service.getParticles().empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);  // the first tick seeds, then the worker sleeps
    }
    EXPECT_NEAR(service.getPose().heading, 7.0f - 2 * std::numbers::pi_v<float>, 1e-5f);
}

// --- threads ---------------------------------------------------------------------

namespace {

// Runs `work` on its own thread and fails the whole run if it has not
// finished within `limit`: a deadlock must fail, not hang the suite.
void finishesWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& work) {
    // The runner holds its own share of the promise, so the promise outlives the set_value() call
    // whichever thread goes on first. The work itself can be captured by reference, because this
    // function either joins the runner or ends the process.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread runner([&work, done] {
        work();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish within %lld s (deadlock?)\n", what,
                     static_cast<long long>(limit.count()));
        // Returning or exiting normally would run destructors while the stuck thread still uses
        // the objects, and destroying the unjoined runner would call std::terminate. _Exit skips
        // them all.
        std::_Exit(1);
    }
    runner.join();
}

// Odometry moving along x; calls `on_read` (on the reading thread) after each read.
class CallbackOdometry : public libvorn::odometry::IOdometry {
public:
    // Nothing guards this member, so it has to be set before a service starts reading on another
    // thread.
    std::function<void(long read)> on_read;

    Pose getPose() override {
        const long read = ++reads;
        if (on_read) {
            on_read(read);
        }
        // x climbs by 0.1 mm per read and falls back to 0 at every thousandth. That step back is
        // about 0.1 m, below the jump limit, and y stays at 0.25, so no reading looks like a reset
        // to zero.
        return {0.0001f * static_cast<float>(read % 1000), 0.25f, 0, 0.5f};
    }
    std::atomic<long> reads{0};
};

// Returns once two samples 30 ms apart agree, which is fifteen periods of the fast ticks. It has
// no time limit of its own; the caller has to provide one.
long settledReads(const std::atomic<long>& reads) {
    long before = reads.load();
    for (;;) {
        std::this_thread::sleep_for(30ms);
        const long now = reads.load();
        if (now == before) {
            return now;
        }
        before = now;
    }
}

}  // namespace

// The callback asks for the estimate from within the read, both on the worker's thread and on the
// one that calls observe(). A service that held its filter lock while reading the odometry would
// block itself here.
TEST(Localization, AnOdometryMayCallBackIntoItsService) {
    auto odo = std::make_shared<CallbackOdometry>();
    std::atomic<Localization*> target{nullptr};
    std::atomic<long> callbacks{0};
    odo->on_read = [&](long) {
        if (Localization* service = target.load()) {
            (void)service->getPose();
            (void)service->getParticles();
            ++callbacks;
        }
    };
    finishesWithin(20s, "observe with a calling-back odometry", [&] {
        Localization service(odo, fastTicks());
        target = &service;
        Observation o;
        o.pose = {1.0f, 1.0f, 0, 0};
        for (int i = 0; i < 20; ++i) {
            service.observe(o);
        }
        // The twenty observe() calls make one callback each, so the count reaches 40 only with the
        // help of the worker's ticks. Both ways into the callback are therefore used.
        while (callbacks < 40) {
            std::this_thread::sleep_for(1ms);
        }
        // The pointer is cleared while the service still exists, so that a read which starts
        // during its destruction finds null and makes no call into it.
        target = nullptr;
    });
}

TEST(Localization, StartStopObserveAndGetPoseFromManyThreads) {
    auto odo = std::make_shared<CallbackOdometry>();
    LocalizationConfig config;
    config.tick_period_ms = 1;
    finishesWithin(60s, "concurrent start/stop/observe/getPose", [&] {
        Localization service(odo, config);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&service, t] {
                Observation o;
                o.pose = {1.0f, 1.0f, 0, 0.5f};
                o.sigma = {0.05, 0.05, 0.1};
                for (int i = 0; i < 200; ++i) {
                    // The thread number shifts the sequence, so at the same index the four threads
                    // make different calls. Over 200 rounds each thread makes every call 40 times.
                    switch ((i + t) % 5) {
                        case 0:
                            service.start();
                            break;
                        case 1:
                            service.stop();
                            break;
                        case 2:
                            service.observe(o);
                            break;
                        case 3:
                            ASSERT_TRUE(std::isfinite(service.getPose().x));
                            break;
                        default:
                            // Only an upper limit is checked, since the cloud may still be empty
                            // when this runs.
                            ASSERT_LE(service.getParticles().size(), 128u);
                            break;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The threads may leave the service running or stopped. Starting and stopping it once more
        // gives a known end, and any second worker left by a race would go on reading and raise
        // the count.
        service.start();
        service.stop();
        const long after_stop = odo->reads.load();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(odo->reads.load(), after_stop) << "a worker outlived the final stop()";
    });
}

// The worker's own thread stops or destroys its service (as an odometry
// implemented in Python can, or the cyclic GC running inside it).
enum class OwnThreadAction { kStop, kRequestStop, kDestroy };

class ServiceEndedByItsWorker : public ::testing::TestWithParam<OwnThreadAction> {};

TEST_P(ServiceEndedByItsWorker, EndsWithoutWaitingForItself) {
    auto odo = std::make_shared<CallbackOdometry>();
    // Atomic because the worker starts inside the constructor and can run the callback before the
    // new pointer has been stored here.
    std::atomic<Localization*> service{nullptr};
    std::atomic<long> acted_at{0};  // the read whose callback acted; 0 until then
    // Installed before the worker exists (it reads the callback from its first
    // tick on); acts once, on the first read from the fifth on that finds the
    // service published.
    odo->on_read = [&](long read) {
        Localization* const target = service.load();
        // The last condition keeps the callback quiet after the service is started again; without
        // it the resumed worker would be stopped once more.
        if (read < 5 || target == nullptr || acted_at.load() != 0) {
            return;
        }
        switch (GetParam()) {
            case OwnThreadAction::kStop:
                target->stop();
                break;
            case OwnThreadAction::kRequestStop:
                target->requestStop();
                break;
            case OwnThreadAction::kDestroy:
                // Cleared before the deletion, so the waiting thread cannot pick up a pointer to a
                // service that is gone.
                service = nullptr;
                delete target;
                break;
        }
        // Stored last, so a waiting thread that sees a value other than 0 knows that the action is
        // complete. After a deletion the callback uses only the test's own variables, not the
        // service.
        acted_at = read;
    };
    service = new Localization(odo, fastTicks());
    finishesWithin(20s, "a worker ending its own service", [&] {
        while (acted_at == 0) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(settledReads(odo->reads), acted_at.load());  // the tick in progress finished, no other followed
        if (Localization* alive = service.load()) {
            const long resumed_at = odo->reads.load();
            alive->start();  // resumes; the callback does not act again
            // Two further reads show that the new worker keeps ticking and did not stop after one.
            while (odo->reads < resumed_at + 2) {
                std::this_thread::sleep_for(1ms);
            }
            service = nullptr;
            delete alive;
        }
        // The finished worker let go of the odometry; the manager joins it.
        while (odo.use_count() > 1) {
            std::this_thread::sleep_for(1ms);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceEndedByItsWorker,
                         ::testing::Values(OwnThreadAction::kStop, OwnThreadAction::kRequestStop,
                                           OwnThreadAction::kDestroy));

// --- ticks from the caller, readiness and status ---------------------------------

namespace {

// One answer of a scripted odometry read.
struct Answer {
    enum class Kind { kPose, kThrow } kind = Kind::kPose;
    Pose pose{};
};
Answer at(float x, float y = 0.0f, float heading = 0.0f) { return {Answer::Kind::kPose, {x, y, 0.0f, heading}}; }
const Answer kThrows{Answer::Kind::kThrow, {}};
const Answer kNaNReading{Answer::Kind::kPose, {kNaNf, 0.0f, 0.0f, 0.0f}};

// Answers the script in order, then repeats its last answer.
class ScriptedOdometry : public libvorn::odometry::IOdometry {
public:
    // The script needs at least one answer, because the lookup goes by its last element.
    explicit ScriptedOdometry(std::vector<Answer> script)
        : script_(std::move(script)) {}
    Pose getPose() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // With two answers, successive reads use the indices 0, 1, 1, 1. The position advances
        // before a throw, so a failing answer is used up like any other.
        const Answer& answer = script_[std::min(next_, script_.size() - 1)];
        ++next_;
        if (answer.kind == Answer::Kind::kThrow) {
            throw std::runtime_error("odometry unavailable");
        }
        return answer.pose;
    }

private:
    std::mutex mutex_;
    std::vector<Answer> script_;
    std::size_t next_ = 0;
};

// Compares the bytes, which is stricter than ==: 0 and -0 differ, while two NaNs with the same
// bits agree.
bool sameBits(const Pose& a, const Pose& b) { return std::memcmp(&a, &b, sizeof(Pose)) == 0; }

}  // namespace

TEST(CallerTicks, NothingReadsTheOdometryUntilTheCallerTicks) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.4f, 0.2f, 0, 0.1f});
    Localization service(odo, fastTicks(), std::nullopt, loc::TickSource::kCaller);
    EXPECT_EQ(odo->reads(), 0);  // no worker exists
    EXPECT_FALSE(service.initialized());
    EXPECT_FALSE(service.status().worker_running);

    service.tick();
    EXPECT_EQ(odo->reads(), 1);
    EXPECT_TRUE(service.initialized());
    // The first tick seeds the cloud without adding noise, so the estimate must equal the reading
    // bit for bit.
    EXPECT_TRUE(sameBits(service.getPose(), Pose{0.4f, 0.2f, 0, 0.1f}));

    service.start();  // a worker later, as with the default
    EXPECT_TRUE(service.status().worker_running);
    // Only one source may tick at a time. While the worker runs, a tick from the caller is
    // refused, and stop() gives the right back.
    EXPECT_THROW(service.tick(), std::logic_error);
    odo->awaitReads(2);
    service.stop();
    service.tick();  // by the caller again
}

// The service and a bare tracker get the same readings and must agree bit for bit after each one.
// That includes the random noise, so a single extra draw or a change in the order of the steps in
// the service would make the two drift apart.
TEST(CallerTicks, AreTheTrackersArithmeticStepForStep) {
    // Motion, an observation, a reset to zero, a jump, a non-finite glitch.
    const std::vector<Answer> readings{
        at(0.5f, 0.5f), at(0.52f, 0.5f, 0.02f), at(0.55f, 0.51f, 0.03f), at(0.0f), at(0.01f), at(0.9f), kNaNReading,
        at(0.91f),      at(0.93f, 0.01f)};
    Observation o;
    o.pose = {0.56f, 0.5f, 0, 0.03f};
    o.sigma = {0.01, 0.01, kInf};

    auto odo = std::make_shared<ScriptedOdometry>(readings);
    Localization service(odo, LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
    // A named empty map: GCC warns (falsely) of an uninitialised read when the
    // sanitizer build inlines the move of a temporary std::nullopt here.
    const std::optional<libvorn::map::WorldMap> no_map;
    loc::PoseTracker tracker(LocalizationConfig{}, no_map);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        service.tick();
        tracker.applyReading(readings[i].pose);
        // The third tick uses up answer 2 and observe() answer 3, the reset to zero, so the
        // tracker is handed that reading explicitly. The extra increment keeps the index in line
        // with the script.
        if (i == 2) {
            service.observe(o);  // reads the next scripted answer too
            tracker.applyObservation(o, readings[3].pose);
            ++i;
        }
        ASSERT_TRUE(sameBits(service.getPose(), tracker.estimate())) << "after reading " << i;
    }
}

TEST(Readiness, WaitTimesOutWhileTheOdometryFailsAndReturnsOnceSeeded) {
    auto odo = std::make_shared<FakeOdometry>(Pose{0.3f, 0, 0, 0});
    odo->setThrowing(true);
    Localization service(odo, fastTicks());
    // Around fifteen ticks fit into this wait, and all of their reads throw. None of them may
    // count as seeding.
    EXPECT_FALSE(service.waitUntilInitialized(30ms));
    EXPECT_FALSE(service.initialized());
    odo->setThrowing(false);
    EXPECT_TRUE(service.waitUntilInitialized(10s));  // returns at the seeding, not after the timeout
    EXPECT_TRUE(service.initialized());
}

TEST(Readiness, AnObservationSeedsAServiceWithoutOdometry) {
    Localization service(nullptr, fastTicks(), std::nullopt, loc::TickSource::kCaller);
    service.tick();  // nothing to read
    // A timeout of zero turns the wait into a plain query.
    EXPECT_FALSE(service.waitUntilInitialized(0ms));
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0};
    service.observe(o);
    EXPECT_TRUE(service.waitUntilInitialized(0ms));
}

// ticks_run is how often the test calls tick(); the counters after it are what the status must
// then show.
struct StatusCase {
    const char* name;
    std::vector<Answer> script;
    int ticks_run;
    std::uint64_t ticks, errors, non_finite;
    bool initialized;
};

class StatusCounters : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusCounters, CountWhatTheOdometryAnswered) {
    const StatusCase& c = GetParam();
    Localization service(std::make_shared<ScriptedOdometry>(c.script), LocalizationConfig{}, std::nullopt,
                         loc::TickSource::kCaller);
    for (int i = 0; i < c.ticks_run; ++i) {
        try {
            // Ticks made by the caller let the odometry's exception through, so the loop has to
            // catch it to get through the rest of the script.
            service.tick();
        } catch (const std::runtime_error&) {
            // a throwing read reaches the caller
        }
    }
    const loc::LocalizationStatus s = service.status();
    EXPECT_EQ(s.ticks, c.ticks);
    EXPECT_EQ(s.odometry_errors, c.errors);
    EXPECT_EQ(s.odometry_non_finite, c.non_finite);
    EXPECT_EQ(s.initialized, c.initialized);
    // Only a tick with a finite reading sets the time of the last tick, so without one there is no
    // value.
    EXPECT_EQ(s.seconds_since_last_tick.has_value(), c.ticks > 0);
    // Each call ends in exactly one of the three counters. In the mixed case, two finite readings,
    // one throw and two NaN readings add up to the five calls.
    EXPECT_EQ(s.ticks + s.odometry_errors + s.odometry_non_finite, static_cast<std::uint64_t>(c.ticks_run));
    EXPECT_EQ(s.observations, 0u);
    EXPECT_FALSE(s.worker_running);
}

INSTANTIATE_TEST_SUITE_P(
    Service, StatusCounters,
    ::testing::Values(StatusCase{"finite", {at(0.1f), at(0.2f)}, 3, 3, 0, 0, true},
                      StatusCase{"alwaysThrows", {kThrows}, 4, 0, 4, 0, false},
                      StatusCase{"neverFinite", {kNaNReading}, 2, 0, 0, 2, false},
                      StatusCase{"mixed", {kNaNReading, at(0.1f), kThrows, at(0.2f), kNaNReading}, 5, 2, 1, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first call throws, yet its observation has been applied and counted, so the total is 2.
// observe() reads the odometry without adding to the ticks, which stay at 0.
TEST(StatusCounters, ObserveCountsItsOdometryRead) {
    Localization service(std::make_shared<ScriptedOdometry>(std::vector<Answer>{kThrows, kNaNReading}),
                         LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
    Observation o;
    o.pose = {1.0f, 1.0f, 0, 0};
    EXPECT_THROW(service.observe(o), std::runtime_error);
    service.observe(o);
    const loc::LocalizationStatus s = service.status();
    EXPECT_EQ(s.observations, 2u);
    EXPECT_EQ(s.odometry_errors, 1u);
    EXPECT_EQ(s.odometry_non_finite, 1u);
    EXPECT_EQ(s.ticks, 0u);
    EXPECT_TRUE(s.initialized);
}

namespace {

// Takes note of every step the service tells; can be told that it failed.
class NotingSink : public loc::IStepSink {
public:
    // Observations and seeds are both noted with tick set to false. The reading is empty when the
    // service had none to pass on.
    struct Step {
        bool tick = true;  // or an observation
        std::optional<Pose> reading;
        Pose estimate{};
        double time_s = 0.0;
    };

    void addTick(const Pose& reading, const Pose& estimate, double time_s) override {
        steps_.push_back({true, reading, estimate, time_s});
    }
    void addObservation(const Observation&, const std::optional<Pose>& reading, const Pose& estimate, bool /*forced*/,
                        double time_s) override {
        steps_.push_back({false, reading, estimate, time_s});
    }
    void addSeed(const loc::SeedRequest&, const std::optional<Pose>& reading, const Pose& estimate,
                 double time_s) override {
        steps_.push_back({false, reading, estimate, time_s});
    }
    std::optional<std::string> failure() const override { return failure_; }

    // Returns the list itself without a lock, which works because the tests that use this sink
    // make all their calls from one thread.
    const std::vector<Step>& steps() const { return steps_; }
    void fail(std::string why) { failure_ = std::move(why); }

private:
    std::vector<Step> steps_;  // written under the service's filter lock
    std::optional<std::string> failure_;
};

}  // namespace

TEST(StepSink, AttachesToAFreshServiceAndHearsEveryStepWithItsEstimate) {
    using Slot = Localization::StepSinkSlot;
    Localization service(std::make_shared<ScriptedOdometry>(std::vector<Answer>{at(0.3f), kThrows, at(0.31f)}),
                         LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
    auto sink = std::make_shared<NotingSink>();
    EXPECT_EQ(service.stepSinkSlot(), Slot::kFree);
    // The answer is the state that the call found: kFree means that the sink is now attached, the
    // other values that it was turned away.
    ASSERT_EQ(service.attachStepSink(sink), Slot::kFree);
    EXPECT_EQ(service.attachStepSink(std::make_shared<NotingSink>()), Slot::kTaken);
    EXPECT_EQ(service.stepSink(), sink);

    service.tick();
    const Pose after_tick = service.getPose();
    EXPECT_THROW(service.tick(), std::runtime_error);  // a failed read is no step
    Observation fix;
    fix.pose = {0.32f, 0.0f, 0.0f, 0.0f};
    // This call reads the script's third answer, 0.31, which is the reading the second noted step
    // must carry.
    service.observe(fix);
    ASSERT_EQ(sink->steps().size(), 2u);
    EXPECT_TRUE(sink->steps()[0].tick && sameBits(*sink->steps()[0].reading, Pose{0.3f, 0, 0, 0}));
    EXPECT_TRUE(sameBits(sink->steps()[0].estimate, after_tick));
    EXPECT_FALSE(sink->steps()[1].tick);
    EXPECT_TRUE(sameBits(*sink->steps()[1].reading, Pose{0.31f, 0, 0, 0}));
    EXPECT_TRUE(sameBits(sink->steps()[1].estimate, service.getPose()));

    EXPECT_EQ(service.status().recording_error, std::nullopt);
    sink->fail("cannot write run.jsonl: No space left on device");
    // The status asks the attached sink for its failure, so the message appears here without a
    // further step and disappears again once the sink is detached.
    EXPECT_EQ(service.status().recording_error, "cannot write run.jsonl: No space left on device");

    // The temporary sink lives until the end of the full expression, so its address cannot
    // coincide with that of the attached one. The mismatch leaves the attached sink in place.
    EXPECT_EQ(service.detachStepSink(std::make_shared<NotingSink>().get()), nullptr);  // only that one
    EXPECT_EQ(service.detachStepSink(sink.get()), sink);
    EXPECT_EQ(service.status().recording_error, std::nullopt);
    service.tick();
    EXPECT_EQ(sink->steps().size(), 2u);  // detached: hears nothing more
    // The slot is empty again, but the service has already taken steps. A sink attached now would
    // miss the beginning, so it is refused.
    EXPECT_EQ(service.attachStepSink(sink), Slot::kNotFresh);
    EXPECT_EQ(service.stepSink(), nullptr);
}

// Each step carries the program's time when it passes one, else the steady
// clock since the service was constructed; a time that is not finite is
// refused before anything changes.
TEST(StepSink, HearsEachStepsTime) {
    auto odometry = std::make_shared<ScriptedOdometry>(std::vector<Answer>{at(0.3f), at(0.31f), at(0.32f), at(0.33f)});
    Localization service(odometry, LocalizationConfig{}, std::nullopt, loc::TickSource::kCaller);
    auto sink = std::make_shared<NotingSink>();
    ASSERT_EQ(service.attachStepSink(sink), Localization::StepSinkSlot::kFree);
    // Taken before the first step without a given time, and elapsed_s after the last one, so the
    // distance between those two steps cannot exceed it.
    const auto started = std::chrono::steady_clock::now();
    service.tick();
    service.tick(12.5);
    Observation fix;
    fix.pose = {0.32f, 0.0f, 0.0f, 0.0f};
    service.observe(fix, false, 12.51);
    EXPECT_THROW(service.tick(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(service.observe(fix, false, std::numeric_limits<double>::infinity()), std::invalid_argument);
    service.seed(Pose{0.33f, 0.0f, 0.0f, 0.0f}, {0.01, 0.01, 0.01});
    const double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const auto& steps = sink->steps();
    ASSERT_EQ(steps.size(), 4u);  // the refused calls are no steps
    EXPECT_GE(steps[0].time_s, 0.0);
    EXPECT_EQ(steps[1].time_s, 12.5);
    EXPECT_EQ(steps[2].time_s, 12.51);
    // Steps 0 and 3 carry the steady clock and can be compared with each other. The times of steps
    // 1 and 2 came from the caller and have no relation to it, so they are left out.
    EXPECT_GE(steps[3].time_s, steps[0].time_s);
    EXPECT_LE(steps[3].time_s - steps[0].time_s, elapsed_s);
}
