/*
 * Drives MecanumKinematics with four fake motors and reads back what each motor was told. A
 * velocity command normally goes out as ticks per command period; in speed mode it goes out as
 * percentages relative to the fastest wheel, and power commands use percentages too. The estimate
 * runs the other way, from encoder movement to body velocity, and needs two command cycles first.
 * The remaining tests cover constructor checks, the port-indexed matrices, braking and the
 * accessors. Wheels are ordered front-left, front-right, back-left, back-right throughout.
 */
#include "libvorn/kinematics/mecanum/mecanum_kinematics.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_motor.h"
#include "support/log_capture.h"
#include "support/speed_mode_on.h"
#include "support/throws_with_message.h"

namespace {

using libvorn::foundation::ChassisVelocity;
using libvorn::hal::motor::kVelocityCommandRateHz;
using libvorn::kinematics::KinematicsMatrices;
using libvorn::kinematics::MotorCommands;
using libvorn::kinematics::mecanum::MecanumKinematics;
using vorn::testing::FakeMotor;
using vorn::testing::LogCapture;
using vorn::testing::SpeedModeOn;
using vorn::testing::throwsWithMessage;

constexpr double kWheelbase = 0.2;   // metres
constexpr double kTrackWidth = 0.3;  // metres: k = 0.25
constexpr double kRadius = 0.05;     // metres
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Owns the motors, while the model gets plain pointers to them. The fixture outlives the models
// that the tests build, so those pointers stay valid.
class MecanumTest : public ::testing::Test {
protected:
    MecanumTest() {
        for (int i = 0; i < 4; ++i) {
            // Port equals wheel index by default; the matrix tests change this before they call
            // build().
            motors_[i].port = i;
        }
    }
    std::unique_ptr<MecanumKinematics> build() {
        return std::make_unique<MecanumKinematics>(&motors_[0], &motors_[1], &motors_[2], &motors_[3], kWheelbase,
                                                   kTrackWidth, kRadius);
    }
    // The last percentage sent to each motor. A motor that got none fails the test and counts as
    // 0, because back() on an empty vector is undefined. ASSERT_ macros cannot be used here, as
    // they return void.
    std::array<int, 4> lastSpeeds() const {
        std::array<int, 4> speeds{};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(motors_[i].speeds.empty());
            speeds[i] = motors_[i].speeds.empty() ? 0 : motors_[i].speeds.back();
        }
        return speeds;
    }

    std::array<FakeMotor, 4> motors_;
};

TEST_F(MecanumTest, InverseKinematicsCommandsEveryWheel) {
    auto model = build();
    // (vx + vy - k wz) / r etc. with k = 0.25, r = 0.05
    const MotorCommands result = model->applyCommand(ChassisVelocity{0.5, 0.2, 1.0}, 0.01);
    // Comes to 9, 11, 1 and 19 rad/s, four different values, so swapped wheels or a wrong sign
    // would show.
    const std::array<double, 4> expected = {(0.5 + 0.2 - 0.25) / kRadius, (0.5 - 0.2 + 0.25) / kRadius,
                                            (0.5 - 0.2 - 0.25) / kRadius, (0.5 + 0.2 + 0.25) / kRadius};
    ASSERT_EQ(result.wheel_velocities.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(result.wheel_velocities[i], expected[i]);
        ASSERT_EQ(motors_[i].velocities.size(), 1u);
        const double ticks_to_rad = motors_[i].calibration.ticks_to_rad;
        // Motors take whole ticks per command period: rad/s divided by radians per tick and by
        // periods per second, rounded to nearest.
        EXPECT_EQ(motors_[i].velocities[0], std::lround(expected[i] / (ticks_to_rad * kVelocityCommandRateHz)));
    }
    EXPECT_FALSE(result.saturated);
    EXPECT_EQ(result.aux, 0);
}

TEST_F(MecanumTest, ZeroCommandSendsZeroVelocities) {
    auto model = build();
    const MotorCommands result = model->applyCommand(ChassisVelocity{}, 0.01);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result.wheel_velocities[i], 0.0);
        // Exactly one command of 0 per motor: standing still is sent, not skipped, so a moving
        // wheel is told to stop.
        EXPECT_EQ(motors_[i].velocities, std::vector<int>{0});
    }
    EXPECT_FALSE(result.saturated);
}

struct DesaturationCase {
    double max_wheel_speed;  // rad/s
    double vx;               // m/s; the largest wheel turns at vx / r
    bool saturated;
    // Factor expected on each wheel, limit / largest when scaled and 1 otherwise.
    double scale;
};

class DesaturationTest : public MecanumTest, public ::testing::WithParamInterface<DesaturationCase> {};

TEST_P(DesaturationTest, ScalesOnlyStrictlyAboveTheLimit) {
    auto model = build();
    model->setMaxWheelSpeed(GetParam().max_wheel_speed);
    // vx plus a little yaw so that the wheels differ and ratios can be checked.
    const ChassisVelocity cmd{GetParam().vx - 0.25 * 0.02, 0.0, 0.02};
    const double largest = GetParam().vx / kRadius;
    const MotorCommands result = model->applyCommand(cmd, 0.01);
    EXPECT_EQ(result.saturated, GetParam().saturated);
    // Wheel 3 is back-right, one of the two fastest. Wheel 0 below is front-left, one of the two
    // slowest; both must shrink by the same factor.
    EXPECT_NEAR(result.wheel_velocities[3], largest * GetParam().scale, 1e-12);
    const double slow = (cmd.vx - 0.25 * cmd.wz) / kRadius;
    EXPECT_NEAR(result.wheel_velocities[0], slow * GetParam().scale, 1e-12);
}

// In the second row 0.525 / 0.05 = 10.5 rad/s exceeds 10, so the scale is 10 / 10.5. The last two
// rows ask for 1000 rad/s, and a limit of zero or below leaves that alone.
INSTANTIATE_TEST_SUITE_P(Cases, DesaturationTest,
                         ::testing::Values(DesaturationCase{10.0, 0.5, false, 1.0},  // exactly at the limit
                                           DesaturationCase{10.0, 0.525, true, 10.0 / 10.5},
                                           DesaturationCase{0.0, 50.0, false, 1.0},
                                           DesaturationCase{-1.0, 50.0, false, 1.0}));

TEST_F(MecanumTest, EstimateInvertsTheCommand) {
    for (FakeMotor& motor : motors_) {
        motor.calibration.ticks_to_rad = 1e-6;  // fine resolution keeps rounding small
        motor.integrate_steps = 2;              // dt = 10 ms of commanded motion per cycle
    }
    auto model = build();
    const ChassisVelocity cmd{0.3, -0.2, 0.8};
    model->applyCommand(cmd, 0.01);  // baselines
    // The first cycle has no earlier encoder reading to compare with; this one gives the movement
    // over 0.01 s that the estimate needs.
    model->applyCommand(cmd, 0.01);
    const ChassisVelocity state = model->estimateState();
    EXPECT_NEAR(state.vx, cmd.vx, 1e-6);
    EXPECT_NEAR(state.vy, cmd.vy, 1e-6);
    // The tolerance is wider than for vx and vy because yaw divides the wheel sum by k = 0.25 as
    // well, which makes the tick rounding error four times larger.
    EXPECT_NEAR(state.wz, cmd.wz, 1e-5);

    // The estimate must drop to zero at once, without another command cycle.
    model->resetEncoders();
    const ChassisVelocity cleared = model->estimateState();
    EXPECT_EQ(cleared.vx, 0.0);
    EXPECT_EQ(cleared.wz, 0.0);
}

struct PercentCase {
    ChassisVelocity cmd;
    double max_wheel_speed;
    // Percent of full power per wheel, in wheel order.
    std::array<int, 4> expected;
};

class PercentagePathTest : public MecanumTest, public ::testing::WithParamInterface<PercentCase> {};

TEST_P(PercentagePathTest, FastestWheelRunsAtFullPower) {
    auto model = build();
    model->setMaxWheelSpeed(GetParam().max_wheel_speed);
    // Stays alive to the end of the test, so the command below takes the percentage path. The same
    // call without it fills velocities instead.
    SpeedModeOn speed_mode;
    const MotorCommands result = model->applyCommand(GetParam().cmd, 0.01);
    EXPECT_EQ(lastSpeeds(), GetParam().expected);
    // Wheel speed limits are not reported on this path, even in the row whose limit is exceeded.
    EXPECT_FALSE(result.saturated);
    for (const FakeMotor& motor : motors_) {
        EXPECT_TRUE(motor.velocities.empty());
        // This path works without encoder reads or velocity commands.
        EXPECT_EQ(motor.position_reads, 0);
    }
}

// For {0.2, 0.1, 0} the wheels need 0.3 / 0.05 = 6 and 0.1 / 0.05 = 2 rad/s; 6 becomes 100 and 2
// becomes 33. Just the ratios count: 0.001 m/s also gives full power, and a limit of 1.0 changes
// nothing. A NaN command sends zeros to the motors.
INSTANTIATE_TEST_SUITE_P(Cases, PercentagePathTest,
                         ::testing::Values(PercentCase{{0.001, 0.0, 0.0}, 0.0, {100, 100, 100, 100}},
                                           PercentCase{{0.0, 0.1, 0.0}, 0.0, {100, -100, -100, 100}},
                                           PercentCase{{0.2, 0.1, 0.0}, 0.0, {100, 33, 33, 100}},
                                           PercentCase{{-0.3, 0.1, 0.0}, 0.0, {-50, -100, -100, -50}},
                                           PercentCase{
                                               {0.2, 0.1, 0.0}, 1.0, {100, 33, 33, 100}},    // desaturated, not flagged
                                           PercentCase{{0.0, 0.0, 0.0}, 0.0, {0, 0, 0, 0}},  // still sent
                                           PercentCase{{kNaN, 0.0, 0.0}, 0.0, {0, 0, 0, 0}}));

struct PowerCase {
    ChassisVelocity direction;
    int power_percent;
    std::array<int, 4> expected;
};

class PowerCommandTest : public MecanumTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerCommandTest, ScalesDirectionToPower) {
    auto model = build();
    model->setMaxWheelSpeed(0.001);  // not applied to power commands
    // The direction gives the wheel ratios, its length drops out, and the fastest wheel gets
    // power_percent.
    model->applyPowerCommand(GetParam().direction, GetParam().power_percent);
    EXPECT_EQ(lastSpeeds(), GetParam().expected);
}

// For {1.0, 0.6, 0} the wheels are in the ratio 1.6 to 0.4, so at 10 percent the slower pair gets
// 2.5, rounded away from zero to 3, or to -3 at -10 percent. The last row shows that 150 is passed
// on without clamping.
INSTANTIATE_TEST_SUITE_P(Cases, PowerCommandTest,
                         ::testing::Values(PowerCase{{1.0, 0.0, 0.0}, 50, {50, 50, 50, 50}},
                                           PowerCase{{0.0, 1.0, 0.0}, 50, {50, -50, -50, 50}},
                                           PowerCase{{0.0, 0.0, 4.0}, 30, {-30, 30, -30, 30}},
                                           PowerCase{{1.0, 0.6, 0.0}, 10, {10, 3, 3, 10}},  // 2.5 -> 3
                                           PowerCase{{1.0, 0.6, 0.0}, -10, {-10, -3, -3, -10}},
                                           PowerCase{{1.0, 0.0, 0.0}, 150, {150, 150, 150, 150}}));

// Unlike a zero velocity command, which sends zeros, a power command without a usable direction
// leaves the motors untouched. There is no fastest wheel to scale by when the direction is zero,
// nearly zero (1e-10) or NaN.
TEST_F(MecanumTest, PowerCommandWithoutDirectionSendsNothing) {
    auto model = build();
    model->applyPowerCommand(ChassisVelocity{0.0, 0.0, 0.0}, 50);
    model->applyPowerCommand(ChassisVelocity{1e-10, 0.0, 0.0}, 50);
    model->applyPowerCommand(ChassisVelocity{kNaN, kNaN, kNaN}, 50);
    for (const FakeMotor& motor : motors_) {
        EXPECT_TRUE(motor.speeds.empty());
    }
}

struct ConstructionCase {
    int null_motor;  // wheel index, or -1
    double wheelbase;
    double track_width;
    double wheel_radius;
    const char* message;
};

class ConstructionTest : public MecanumTest, public ::testing::WithParamInterface<ConstructionCase> {};

// The checks run in a fixed order: motors in wheel order, then wheelbase, track width and wheel
// radius. Rows with two faults prove it: a null back-right motor is reported ahead of a wheelbase
// of -1.0, and wheelbase 0.0 ahead of track width -1.0.
TEST_P(ConstructionTest, ReportsFirstViolation) {
    std::array<libvorn::hal::motor::IMotor*, 4> pointers = {&motors_[0], &motors_[1], &motors_[2], &motors_[3]};
    if (GetParam().null_motor >= 0) {
        pointers[GetParam().null_motor] = nullptr;
    }
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>(
        [&] {
            MecanumKinematics model(pointers[0], pointers[1], pointers[2], pointers[3], GetParam().wheelbase,
                                    GetParam().track_width, GetParam().wheel_radius);
        },
        GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstructionTest,
                         ::testing::Values(ConstructionCase{0, 0.2, 0.2, 0.05, "front_left_motor cannot be null"},
                                           ConstructionCase{1, 0.2, 0.2, 0.05, "front_right_motor cannot be null"},
                                           ConstructionCase{2, 0.2, 0.2, 0.05, "back_left_motor cannot be null"},
                                           ConstructionCase{3, -1.0, 0.2, 0.05, "back_right_motor cannot be null"},
                                           ConstructionCase{-1, 0.0, -1.0, 0.05, "wheelbase must be positive"},
                                           ConstructionCase{-1, 0.2, 0.0, -1.0, "trackWidth must be positive"},
                                           ConstructionCase{-1, 0.2, 0.2, 0.0, "wheelRadius must be positive"},
                                           // NaN and infinity are no lengths; the order of the checks stays.
                                           ConstructionCase{-1, kNaN, kNaN, kNaN, "wheelbase must be positive"},
                                           ConstructionCase{-1, kInf, 0.2, 0.05, "wheelbase must be positive"},
                                           ConstructionCase{-1, 0.2, kNaN, kInf, "trackWidth must be positive"},
                                           ConstructionCase{-1, 0.2, -kInf, 0.05, "trackWidth must be positive"},
                                           ConstructionCase{-1, 0.2, 0.2, kNaN, "wheelRadius must be positive"},
                                           ConstructionCase{-1, 0.2, 0.2, kInf, "wheelRadius must be positive"}));

TEST_F(MecanumTest, NullMotorWarnsBeforeRefusing) {
    // Has to exist before the constructor runs, or the warning would be missed.
    LogCapture log;
    EXPECT_THROW(MecanumKinematics(&motors_[0], nullptr, &motors_[2], &motors_[3], kWheelbase, kTrackWidth, kRadius),
                 std::invalid_argument);
    // The adapter's warning must appear although the constructor then throws.
    EXPECT_NE(log.text().find("MotorAdapter constructed with null motor pointer"), std::string::npos);
}

// The forward matrix has one column per port, with rows vx, vy, wz and radians per tick. The
// inverse has one row per port, with columns vx, vy, wz.
TEST_F(MecanumTest, MatricesAreIndexedByPort) {
    for (int i = 0; i < 4; ++i) {
        // Reversed, so no wheel's port equals its index; a matrix indexed by wheel instead of port
        // would fail. The calibrations differ as well, 0.001 to 0.004, so each column can be
        // traced to its motor.
        motors_[i].port = 3 - i;
        motors_[i].calibration.ticks_to_rad = 0.001 * (i + 1);
    }
    motors_[1].inverted = true;  // front-right, port 2
    const KinematicsMatrices m = build()->getKinematicsMatrices();
    const float r = kRadius;
    const double k = 0.25;
    // front-left on port 3
    EXPECT_FLOAT_EQ(m.forward[0][3], r / 4);
    EXPECT_FLOAT_EQ(m.forward[1][3], r / 4);
    // Yaw per wheel speed is r / (4 k) = 0.05 / 1 = 0.05, negative for the left wheels.
    EXPECT_FLOAT_EQ(m.forward[2][3], static_cast<float>(-kRadius / (4 * k)));
    EXPECT_FLOAT_EQ(m.forward[3][3], 0.001f);
    EXPECT_FLOAT_EQ(m.inverse[3][2], static_cast<float>(-k / kRadius));
    // front-right on port 2, inverted
    EXPECT_FLOAT_EQ(m.forward[1][2], -r / 4);
    // Inversion flips the sign of the radians-per-tick entry. The -r/4 above and the -1/r below
    // are front-right's normal strafe terms, the same without inversion.
    EXPECT_FLOAT_EQ(m.forward[3][2], -0.002f);
    EXPECT_FLOAT_EQ(m.inverse[2][1], static_cast<float>(-1.0 / kRadius));
    // back-left on port 1, back-right on port 0
    EXPECT_FLOAT_EQ(m.forward[2][1], static_cast<float>(-kRadius / (4 * k)));
    EXPECT_FLOAT_EQ(m.inverse[0][2], static_cast<float>(k / kRadius));
    EXPECT_FLOAT_EQ(m.forward[3][0], 0.004f);
}

TEST_F(MecanumTest, MatricesSkipPortsOutOfRangeAndLastMotorWinsAPort) {
    // Ports 7 and -1 have no column in the matrix. These motors must be left out and not written
    // past its bounds.
    motors_[0].port = 7;
    motors_[1].port = -1;
    motors_[2].port = 0;
    motors_[3].port = 0;  // back-right overwrites back-left
    const KinematicsMatrices m = build()->getKinematicsMatrices();
    // The sign tells the two rear motors apart: back-left would have left -r/4 here and -k/r in
    // the inverse entry.
    EXPECT_FLOAT_EQ(m.forward[1][0], static_cast<float>(kRadius / 4));  // back-right's +r/4
    EXPECT_FLOAT_EQ(m.inverse[0][2], static_cast<float>(0.25 / kRadius));
    // No motor uses ports 1 to 3, so their columns keep the value zero.
    for (int port = 1; port < 4; ++port) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(m.forward[row][port], 0.0f);
        }
    }
}

TEST_F(MecanumTest, HardStopBrakesAndAccessorsAnswer) {
    auto model = build();
    model->hardStop();
    for (const FakeMotor& motor : motors_) {
        EXPECT_EQ(motor.brakes, 1);
    }
    EXPECT_EQ(model->wheelCount(), 4u);
    EXPECT_TRUE(model->supportsLateralMotion());
    EXPECT_EQ(model->getWheelRadius(), kRadius);
    // A new model starts with 0.0, which means no limit.
    EXPECT_EQ(model->getMaxWheelSpeed(), 0.0);
    const auto listed = model->getMotors();
    for (int i = 0; i < 4; ++i) {
        // The same addresses that were passed in, still in wheel order.
        EXPECT_EQ(listed[i], &motors_[i]);
    }
}

}  // namespace
