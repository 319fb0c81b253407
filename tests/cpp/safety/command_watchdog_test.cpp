/*
 * Tests a command watchdog that brakes a set of motors when no feed has arrived for longer than
 * its timeout. Nearly every test follows one path: enable with raw motor pointers, feed a chosen
 * time, then pass a later time to pollWatchdogs, so stalls are simulated without sleeping. Polling
 * takes no watchdog argument and reaches whichever ones are registered, so each test must
 * unregister its own before the motors die. Results are read from the expiry count, the mock port
 * registers and the captured log. The last test swaps simulated time for a real polling thread, to
 * race checks against registration and destruction.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/safety/command_watchdog.h"
#include "support/log_capture.h"
#include "support/throws_with_message.h"

namespace mock = libvorn::hal::mock;
namespace safety = libvorn::safety;
using libvorn::hal::motor::IMotor;
using libvorn::hal::motor::Motor;
using safety::CommandWatchdog;
using safety::pollWatchdogs;
using vorn::testing::throwsWithMessage;

namespace {

constexpr std::int64_t kMs = 1'000'000;  // ns
constexpr double kTimeout_s = 0.1;
// The same 100 ms as kTimeout_s, in the clock's unit: 100 * 1,000,000 ns. The two must change
// together, as must the figures in the expected warning text below.
constexpr std::int64_t kTimeoutNs = 100 * kMs;
constexpr const char* kWarning150 =
    "warning Drive watchdog: no update for 150 ms (timeout 100 ms) \u2014 motors braked";

// A brake that fails, as a motor whose controller stopped answering would.
struct StuckMotor : Motor {
    using Motor::Motor;
    // The exception's text matters: it reappears at the end of the error line that the
    // throwing-brake test expects.
    void brake() override { throw std::runtime_error("no answer"); }
};

// Four platform motors driven forward, the platform's log lines captured, and
// a time base well ahead of the steady clock: were a guard's watcher polling
// in this process, it would see every feed of these tests as fresh.
class CommandWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        mock::setPlatformLogging(true, libvorn::foundation::log::kInfo);
        for (int port = 0; port < 4; ++port) {
            motors_.push_back(std::make_unique<Motor>(port));
        }
        // Leaves every port with a nonzero command, so a later braked reading can only come from a
        // brake. The log is cleared afterwards because tests compare its whole content.
        driveAll();
        log_.clear();
    }
    void TearDown() override {
        // The watchdog holds raw pointers to the motors, so it must let go of them before they are
        // destroyed.
        watchdog_.disable();
        motors_.clear();
        mock::setPlatformLogging(false, libvorn::foundation::log::kInfo);
    }

    // Non-owning pointers in port order, which is also the order in which the brake lines are
    // expected in the log.
    std::vector<IMotor*> motorPointers() const {
        std::vector<IMotor*> pointers;
        for (const auto& motor : motors_) {
            pointers.push_back(motor.get());
        }
        return pointers;
    }
    void driveAll() {
        for (const auto& motor : motors_) {
            motor->setVelocity(25);
        }
    }
    // Ports whose registers read braked (direction 0, magnitude 0).
    static int brakedPorts() {
        int braked = 0;
        for (int port = 0; port < 4; ++port) {
            const mock::PortRegisters r = mock::portRegisters(port);
            braked += r.direction == 0 && r.magnitude == 0 ? 1 : 0;
        }
        return braked;
    }
    std::vector<std::string> lines() const { return log_.lines(); }
    // Enabled with kTimeout_s, last fed at t0_.
    void enableAtT0() {
        // The feed must come second: it replaces real time with t0_ as the moment that stalls are
        // measured from.
        watchdog_.enable(kTimeout_s, motorPointers());
        watchdog_.feed(t0_);
    }

    // 3,600,000 ms, so one hour ahead of the watchdog clock.
    const std::int64_t t0_ = safety::watchdogClockNs() + 3600'000 * kMs;
    vorn::testing::LogCapture log_;
    std::vector<std::unique_ptr<Motor>> motors_;
    CommandWatchdog watchdog_;
};

TEST_F(CommandWatchdogTest, FiresOncePerStallBrakingEveryMotorWithOneWarning) {
    enableAtT0();
    pollWatchdogs(t0_ + kTimeoutNs);  // exactly the timeout: not yet longer
    EXPECT_EQ(watchdog_.expiries(), 0u);
    EXPECT_EQ(brakedPorts(), 0);

    pollWatchdogs(t0_ + 150 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 1u);
    EXPECT_EQ(brakedPorts(), 4);
    const std::vector<std::string> expected = {"info Mock Motor port=0 brake", "info Mock Motor port=1 brake",
                                               "info Mock Motor port=2 brake", "info Mock Motor port=3 brake",
                                               kWarning150};
    EXPECT_EQ(lines(), expected);

    // Still the same stall: nothing more, however long it lasts.
    driveAll();
    // Polls from 200 ms to 4.9 s after the only feed. The motors were driven again without
    // feeding, so a second firing would show up as braked ports.
    for (int i = 2; i < 50; ++i) {
        pollWatchdogs(t0_ + i * kTimeoutNs);
    }
    EXPECT_EQ(watchdog_.expiries(), 1u);
    EXPECT_EQ(brakedPorts(), 0);
    EXPECT_EQ(lines().size(), expected.size());
}

TEST_F(CommandWatchdogTest, HealthyLoopNeverFires) {
    enableAtT0();
    // 1000 periods, 100 s of simulated time. Each feed is polled at ages of 50 ms and exactly 100
    // ms, the oldest age that still counts as healthy.
    for (std::int64_t t = t0_; t < t0_ + 1000 * kTimeoutNs; t += kTimeoutNs) {
        watchdog_.feed(t);
        pollWatchdogs(t + kTimeoutNs / 2);
        pollWatchdogs(t + kTimeoutNs);
    }
    EXPECT_EQ(watchdog_.expiries(), 0u);
    EXPECT_EQ(brakedPorts(), 0);
    EXPECT_EQ(log_.text(), "");
}

TEST_F(CommandWatchdogTest, AFeedEndsTheStallAndTheNextStallFiresAgain) {
    enableAtT0();
    pollWatchdogs(t0_ + 150 * kMs);
    ASSERT_EQ(watchdog_.expiries(), 1u);

    const std::int64_t t1 = t0_ + 300 * kMs;
    // The first expiry braked all the ports, so they must be driven again for the zero count below
    // to mean anything.
    driveAll();
    watchdog_.feed(t1);
    pollWatchdogs(t1 + kTimeoutNs);
    EXPECT_EQ(watchdog_.expiries(), 1u);
    EXPECT_EQ(brakedPorts(), 0);

    // One nanosecond past the limit: together with the poll before it, this pins the comparison as
    // strictly greater.
    pollWatchdogs(t1 + kTimeoutNs + 1);
    EXPECT_EQ(watchdog_.expiries(), 2u);
    EXPECT_EQ(brakedPorts(), 4);
}

TEST_F(CommandWatchdogTest, AFeedNewerThanThePollIsNoStall) {
    enableAtT0();
    watchdog_.feed(t0_ + 500 * kMs);  // the loop ran after the watcher read the clock
    // The age here is 200 - 500 = -300 ms. It has to be treated as fresh; taken as unsigned it
    // would wrap to a huge stall.
    pollWatchdogs(t0_ + 200 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 0u);
}

TEST_F(CommandWatchdogTest, DisabledOrDestroyedWatchdogsAreNotChecked) {
    enableAtT0();
    EXPECT_EQ(watchdog_.timeout(), kTimeout_s);
    watchdog_.disable();
    EXPECT_EQ(watchdog_.timeout(), std::nullopt);
    {
        // Goes out of scope while still enabled, so the destructor alone has to unregister it. Its
        // own count is gone by then; the port registers would reveal a leftover.
        CommandWatchdog destroyed;
        destroyed.enable(kTimeout_s, motorPointers());
        destroyed.feed(t0_);
    }
    pollWatchdogs(t0_ + 1000 * kTimeoutNs);
    EXPECT_EQ(watchdog_.expiries(), 0u);
    EXPECT_EQ(brakedPorts(), 0);

    // Enabled again, it watches from that moment on with the new settings.
    watchdog_.enable(0.5, motorPointers());
    watchdog_.feed(t0_);
    // 400 ms would already have fired under the earlier 100 ms timeout, so silence here shows that
    // 0.5 s is in force.
    pollWatchdogs(t0_ + 400 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 0u);
    pollWatchdogs(t0_ + 600 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 1u);
}

TEST_F(CommandWatchdogTest, ABrakeThatThrowsStopsNeitherTheOthersNorTheCount) {
    std::vector<IMotor*> motors = motorPointers();
    StuckMotor stuck(7);  // a port outside the registers
    // Second in the list, so the motors of ports 1 to 3 come after the failure and must still be
    // braked.
    motors.insert(motors.begin() + 1, &stuck);
    watchdog_.enable(kTimeout_s, motors);
    watchdog_.feed(t0_);

    pollWatchdogs(t0_ + 150 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 1u);
    EXPECT_EQ(brakedPorts(), 4);
    const std::vector<std::string> log = lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "error Drive watchdog: 1 of 5 motors failed to brake: no answer");
    // The stuck motor is a local that dies before TearDown runs, so the watchdog must drop its
    // pointer here.
    watchdog_.disable();
}

struct RefusedTimeout {
    const char* name;
    double timeout_s;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const RefusedTimeout& c, std::ostream* out) { *out << c.name; }

class CommandWatchdogRefusalTest : public CommandWatchdogTest, public ::testing::WithParamInterface<RefusedTimeout> {};

// A refused setting leaves the watchdog as it was.
TEST_P(CommandWatchdogRefusalTest, RefusesATimeoutThatIsNotFiniteAndAtLeastAMillisecond) {
    enableAtT0();
    EXPECT_TRUE(
        throwsWithMessage<std::invalid_argument>([&] { watchdog_.enable(GetParam().timeout_s, motorPointers()); },
                                                 "Watchdog timeout must be a finite number of seconds >= 0.001"));
    EXPECT_EQ(watchdog_.timeout(), kTimeout_s);
    pollWatchdogs(t0_ + 150 * kMs);
    EXPECT_EQ(watchdog_.expiries(), 1u);
}

// NaN compares false with everything, so a plain "less than the minimum" check would let it
// through. The nextafter case is the largest double below the bound.
INSTANTIATE_TEST_SUITE_P(Timeouts, CommandWatchdogRefusalTest,
                         ::testing::Values(RefusedTimeout{"Zero", 0.0}, RefusedTimeout{"Negative", -0.1},
                                           RefusedTimeout{"OneNanosecond", 1e-9},
                                           RefusedTimeout{"JustBelowTheBound",
                                                          std::nextafter(safety::kMinWatchdogTimeout_s, 0.0)},
                                           RefusedTimeout{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                           RefusedTimeout{"Infinite", std::numeric_limits<double>::infinity()},
                                           RefusedTimeout{"MinusInfinite", -std::numeric_limits<double>::infinity()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandWatchdogTest, RefusesANullMotor) {
    std::vector<IMotor*> motors = motorPointers();
    // Placed last, after four valid motors: the refusal must leave nothing enabled, even though
    // the list starts well.
    motors.push_back(nullptr);
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { watchdog_.enable(kTimeout_s, motors); },
                                                         "Watchdog motors cannot be null"));
    EXPECT_EQ(watchdog_.timeout(), std::nullopt);
}

TEST_F(CommandWatchdogTest, ExtremeTimeoutsStayUsable) {
    watchdog_.enable(safety::kMinWatchdogTimeout_s, motorPointers());
    watchdog_.feed(t0_);
    pollWatchdogs(t0_ + kMs);
    EXPECT_EQ(watchdog_.expiries(), 0u);
    pollWatchdogs(t0_ + kMs + 1);
    EXPECT_EQ(watchdog_.expiries(), 1u);

    // Far beyond the clock's range: held as the longest span there is.
    watchdog_.enable(1e300, motorPointers());
    watchdog_.feed(std::numeric_limits<std::int64_t>::min() / 2);
    // The age is (2^62 - 1) - (-2^62) = 2^63 - 1, the largest int64 value, so the subtraction just
    // fits. It equals the capped timeout without exceeding it, and the count stays at the 1 from
    // before.
    pollWatchdogs(std::numeric_limits<std::int64_t>::max() / 2);
    EXPECT_EQ(watchdog_.expiries(), 1u);
}

// The watcher checks while the loop's thread enables, disables and destroys
// watchdogs together with their motors: once disable or the destructor has
// returned, no check may touch either (a sanitizer build sees any slip), and
// afterwards none of them is left to brake a motor driven later.
TEST(CommandWatchdogConcurrencyTest, ChecksNeverOutliveTheRegistration) {
    std::atomic<bool> stop{false};
    std::thread watcher([&stop] {
        while (!stop.load()) {
            pollWatchdogs(std::numeric_limits<std::int64_t>::max() / 2);  // every feed is stale
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto motor = std::make_unique<Motor>(i % 4);
        auto watchdog = std::make_unique<CommandWatchdog>();
        watchdog->enable(safety::kMinWatchdogTimeout_s, {motor.get()});
        // Even rounds unregister through disable, odd ones through the destructor alone, so both
        // paths race the watcher.
        if (i % 2 == 0) {
            watchdog->disable();
        }
        // The watchdog goes before its motor, since a check may use the motor pointer for as long
        // as the registration lasts.
        watchdog.reset();
        motor.reset();
    }
    stop.store(true);
    // Joined before the final check, so the poll below is the only one that could brake the newly
    // driven motor.
    watcher.join();

    Motor driven(0);
    driven.setVelocity(25);
    pollWatchdogs(std::numeric_limits<std::int64_t>::max() / 2);
    EXPECT_EQ(mock::portRegisters(0).direction, mock::kDirectionForward);
}

}  // namespace
