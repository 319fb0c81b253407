#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/drive/drive.h"
#include "libvorn/safety/command_watchdog.h"
#include "support/fake_motor.h"
#include "support/throws_with_message.h"

namespace {

using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::Drive;
using libvorn::foundation::ChassisVelocity;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::IMotor;
using libvorn::kinematics::IKinematics;
using libvorn::kinematics::KinematicsMatrices;
using libvorn::kinematics::MotorCommands;
using vorn::testing::FakeMotor;
using vorn::testing::throwsWithMessage;
namespace safety = libvorn::safety;

// The drive's feeds read the steady clock, so the tests place their checks far
// from it: a healthy loop is checked half a timeout after "now", a stall twice
// a timeout after it, with a timeout long enough that no scheduling delay
// of the test's thread can blur the two.
constexpr double kTimeout_s = 1000.0;
constexpr std::int64_t kTimeoutNs = 1000LL * 1'000'000'000;

void pollHealthy() { safety::pollWatchdogs(safety::watchdogClockNs() + kTimeoutNs / 2); }
void pollStalled() { safety::pollWatchdogs(safety::watchdogClockNs() + 2 * kTimeoutNs); }

// A model over fake motors that counts how often it is asked for them.
struct MotorModel : IKinematics {
    std::size_t wheelCount() const override { return motors.size(); }
    MotorCommands applyCommand(const ChassisVelocity&, double) override { return {}; }
    ChassisVelocity estimateState() const override { return {}; }
    void hardStop() override {}
    bool supportsLateralMotion() const override { return true; }
    void resetEncoders() override {}
    double getWheelRadius() const override { return 0.04; }
    std::vector<IMotor*> getMotors() const override {
        ++motor_queries;
        return motors;
    }
    KinematicsMatrices getKinematicsMatrices() const override { return {}; }
    void applyPowerCommand(const ChassisVelocity&, int) override {}

    std::vector<IMotor*> motors;
    mutable int motor_queries = 0;
};

class DriveWatchdogTest : public ::testing::Test {
protected:
    DriveWatchdogTest() {
        for (FakeMotor& motor : motors_) {
            model_->motors.push_back(&motor);
        }
    }
    std::vector<int> brakes() const {
        std::vector<int> counts;
        for (const FakeMotor& motor : motors_) {
            counts.push_back(motor.brakes);
        }
        return counts;
    }

    FakeMotor motors_[4] = {FakeMotor(0), FakeMotor(1), FakeMotor(2), FakeMotor(3)};
    std::shared_ptr<MotorModel> model_ = std::make_shared<MotorModel>();
    IMU imu_;
    Drive drive_{model_, ChassisVelocityControlConfig{}, &imu_};
};

const std::vector<int> kNone = {0, 0, 0, 0};
const std::vector<int> kOnce = {1, 1, 1, 1};
const std::vector<int> kTwice = {2, 2, 2, 2};

struct Feed {
    const char* name;
    std::function<void(Drive&)> command;
};

void PrintTo(const Feed& feed, std::ostream* out) { *out << feed.name; }

class DriveWatchdogFeedTest : public DriveWatchdogTest, public ::testing::WithParamInterface<Feed> {};

// One stall, one brake of every motor; the loop's next command ends it, and
// the stall after that fires again.
TEST_P(DriveWatchdogFeedTest, BrakesOncePerStallAndRearmsOnTheNextCommand) {
    drive_.enableWatchdog(kTimeout_s);
    for (int cycle = 0; cycle < 10; ++cycle) {
        GetParam().command(drive_);
        pollHealthy();
    }
    EXPECT_EQ(brakes(), kNone);

    pollStalled();
    pollStalled();
    EXPECT_EQ(brakes(), kOnce);
    EXPECT_EQ(drive_.getWatchdogExpiries(), 1u);

    GetParam().command(drive_);
    pollHealthy();
    EXPECT_EQ(brakes(), kOnce);
    pollStalled();
    EXPECT_EQ(brakes(), kTwice);
    EXPECT_EQ(drive_.getWatchdogExpiries(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, DriveWatchdogFeedTest,
    ::testing::Values(Feed{"Update", [](Drive& d) { d.update(0.01); }},
                      Feed{"PowerCommand", [](Drive& d) { d.applyPowerCommand(ChassisVelocity{1.0, 0.0, 0.0}, 30); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveWatchdogTest, OffUntilEnabledAndAfterDisable) {
    EXPECT_EQ(drive_.getWatchdogTimeout(), std::nullopt);
    drive_.update(0.01);
    pollStalled();
    EXPECT_EQ(brakes(), kNone);

    drive_.enableWatchdog();
    EXPECT_EQ(drive_.getWatchdogTimeout(), safety::kDefaultWatchdogTimeout_s);
    drive_.enableWatchdog(kTimeout_s);  // replaces the timeout
    EXPECT_EQ(drive_.getWatchdogTimeout(), kTimeout_s);

    drive_.disableWatchdog();
    EXPECT_EQ(drive_.getWatchdogTimeout(), std::nullopt);
    pollStalled();
    EXPECT_EQ(brakes(), kNone);
    EXPECT_EQ(drive_.getWatchdogExpiries(), 0u);
}

TEST_F(DriveWatchdogTest, EnablingReadsTheModelsMotorsAgain) {
    FakeMotor replacement(9);
    drive_.enableWatchdog(kTimeout_s);
    model_->motors = {&replacement};
    pollStalled();
    EXPECT_EQ(brakes(), kOnce);  // the motors of the enable
    EXPECT_EQ(replacement.brakes, 0);

    drive_.enableWatchdog(kTimeout_s);
    pollStalled();
    EXPECT_EQ(brakes(), kOnce);
    EXPECT_EQ(replacement.brakes, 1);
}

TEST_F(DriveWatchdogTest, ADestroyedDriveIsNotChecked) {
    {
        Drive doomed(model_, ChassisVelocityControlConfig{}, &imu_);
        doomed.enableWatchdog(kTimeout_s);
    }
    pollStalled();
    EXPECT_EQ(brakes(), kNone);
}

// A model that owns its motor and, as it dies, lets the watcher look once more:
// a watch still on at that moment would brake a motor about to be freed.
struct OwningModel : MotorModel {
    explicit OwningModel(int& brakes_at_death)
        : brakes_at_death(brakes_at_death) {
        motors = {&owned};
    }
    ~OwningModel() override {
        pollStalled();
        brakes_at_death = owned.brakes;
    }
    FakeMotor owned;
    int& brakes_at_death;
};

struct Ending {
    const char* name;
    std::function<void(std::optional<Drive>& watched, Drive& other)> end;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class DriveWatchdogEndingTest : public DriveWatchdogTest, public ::testing::WithParamInterface<Ending> {};

// However the drive lets go of the model it alone holds, the watch ends first.
TEST_P(DriveWatchdogEndingTest, TheWatchEndsBeforeTheModelGoes) {
    int brakes_at_death = -1;
    std::optional<Drive> watched;
    watched.emplace(std::make_shared<OwningModel>(brakes_at_death), ChassisVelocityControlConfig{}, &imu_);
    watched->enableWatchdog(kTimeout_s);
    GetParam().end(watched, drive_);
    EXPECT_EQ(brakes_at_death, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DriveWatchdogEndingTest,
    ::testing::Values(Ending{"Destroyed", [](std::optional<Drive>& watched, Drive&) { watched.reset(); }},
                      Ending{"MovedOnto",
                             [](std::optional<Drive>& watched, Drive& other) { *watched = std::move(other); }},
                      Ending{"CopiedOnto", [](std::optional<Drive>& watched, Drive& other) { *watched = other; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The handle of whoever owns the motors is held exactly while they are watched.
TEST_F(DriveWatchdogTest, HoldsTheMotorKeeperHandleWhileWatching) {
    std::vector<IMotor*> handed;
    std::vector<std::weak_ptr<const void>> handles;
    const auto keeper = [&](const std::vector<IMotor*>& motors) {
        handed = motors;
        auto handle = std::make_shared<const int>(0);
        handles.emplace_back(handle);
        return std::shared_ptr<const void>(handle);
    };
    {
        Drive drive(model_, ChassisVelocityControlConfig{}, &imu_);
        drive.enableWatchdog(kTimeout_s, keeper);
        EXPECT_EQ(handed, model_->motors);
        drive.enableWatchdog(kTimeout_s, keeper);
        EXPECT_TRUE(handles[0].expired());  // the motors of the first enable are no longer watched
        EXPECT_FALSE(handles[1].expired());
        drive.disableWatchdog();
        EXPECT_TRUE(handles[1].expired());
        drive.enableWatchdog(kTimeout_s, keeper);
        EXPECT_FALSE(handles[2].expired());
    }
    EXPECT_TRUE(handles[2].expired());  // released with the drive
}

TEST_F(DriveWatchdogTest, ACopyStartsWithoutTheWatchdogAndAMoveTakesItAlong) {
    drive_.enableWatchdog(kTimeout_s);
    Drive copy(drive_);
    EXPECT_EQ(copy.getWatchdogTimeout(), std::nullopt);

    Drive moved(std::move(drive_));
    EXPECT_EQ(moved.getWatchdogTimeout(), kTimeout_s);
    moved = copy;  // assignment ends the target's watch
    pollStalled();
    EXPECT_EQ(brakes(), kNone);
}

struct BadTimeout {
    const char* name;
    double timeout_s;
};

void PrintTo(const BadTimeout& c, std::ostream* out) { *out << c.name; }

class DriveWatchdogRefusalTest : public DriveWatchdogTest, public ::testing::WithParamInterface<BadTimeout> {};

// Refused before the model is asked for its motors; a running watch stays as it was.
TEST_P(DriveWatchdogRefusalTest, RefusesBadTimeouts) {
    drive_.enableWatchdog(kTimeout_s);
    const int queries = model_->motor_queries;
    EXPECT_TRUE(
        throwsWithMessage<std::invalid_argument>([&] { drive_.enableWatchdog(GetParam().timeout_s); },
                                                 "Watchdog timeout must be a finite number of seconds >= 0.001"));
    EXPECT_EQ(model_->motor_queries, queries);
    EXPECT_EQ(drive_.getWatchdogTimeout(), kTimeout_s);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, DriveWatchdogRefusalTest,
                         ::testing::Values(BadTimeout{"Zero", 0.0}, BadTimeout{"Negative", -1.0},
                                           BadTimeout{"OneNanosecond", 1e-9},
                                           BadTimeout{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                           BadTimeout{"Infinite", std::numeric_limits<double>::infinity()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveWatchdogTest, RefusesAModelWithANullMotor) {
    model_->motors.push_back(nullptr);
    EXPECT_THROW(drive_.enableWatchdog(kTimeout_s), std::invalid_argument);
    EXPECT_EQ(drive_.getWatchdogTimeout(), std::nullopt);
}

}  // namespace
