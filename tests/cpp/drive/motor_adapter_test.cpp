/*
 * Drives MotorAdapter on a recording motor and checks both directions of its work: rad/s commands
 * turned into motor units, and encoder positions turned into a velocity estimate. Most estimate
 * tests follow one sequence: an update that seeds the baseline, an encoder move made by hand, then
 * an update that measures the difference. Warnings are part of the contract, so tests that expect
 * one hold a LogCapture while the adapter runs and search its text. The log facade and the speed
 * mode are process-wide, which is why both are switched through scoped objects.
 */
#include "libvorn/drive/motor_adapter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "libvorn/foundation/int_conversion.h"
#include "support/fake_motor.h"
#include "support/log_capture.h"
#include "support/speed_mode_on.h"

namespace {

using libvorn::drive::MotorAdapter;
using libvorn::foundation::roundToInt32;
using vorn::testing::FakeMotor;
using vorn::testing::LogCapture;
using vorn::testing::SpeedModeOn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Smallest positive double: it passes a dt > 0 check, yet dividing an ordinary angle by it
// overflows to infinity.
constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();  // seconds
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct RoundCase {
    double value;
    std::int32_t expected;
};

class RoundToInt32Test : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundToInt32Test, HalvesAwayFromZeroNaNToZeroSaturating) {
    EXPECT_EQ(roundToInt32(GetParam().value), GetParam().expected);
}

// 2147483647.4 lies above kMax but still rounds to it, so the range check and the rounding have to
// agree at the edge; 1e12 is plainly outside and saturates.
INSTANTIATE_TEST_SUITE_P(Cases, RoundToInt32Test,
                         ::testing::Values(RoundCase{2.5, 3}, RoundCase{-2.5, -3}, RoundCase{2.49, 2},
                                           RoundCase{kNaN, 0}, RoundCase{1e12, kMax}, RoundCase{-1e12, kMin},
                                           RoundCase{kInf, kMax}, RoundCase{2147483647.4, kMax},
                                           RoundCase{-2147483648.4, kMin}));

// The expected value is w_ref / ticks_to_rad x 0.005 s: 1.0 rad/s at 0.001 rad per tick is 1000
// ticks/s, hence 5 ticks per period.
struct CommandCase {
    double w_ref;  // rad/s
    double ticks_to_rad;
    int expected;  // ticks per 5 ms
};

class VelocityCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(VelocityCommandTest, ConvertsRadPerSecondToMotorUnits) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = GetParam().ticks_to_rad;
    MotorAdapter adapter(&motor);
    // The dt of 0.01 does not enter the expected command, which is stated per 5 ms whatever the
    // length of the control cycle.
    adapter.setVelocity(GetParam().w_ref, 0.01);
    ASSERT_EQ(motor.velocities.size(), 1u);
    EXPECT_EQ(motor.velocities[0], GetParam().expected);
}

// A zero or negative factor gives no usable conversion and commands 0, as does a NaN reference.
// 1e30 rad/s would be 5e30 ticks per period, so it saturates instead of overflowing the int.
INSTANTIATE_TEST_SUITE_P(Cases, VelocityCommandTest,
                         ::testing::Values(CommandCase{1.0, 0.001, 5}, CommandCase{-1.0, 0.001, -5},
                                           CommandCase{1.0, 0.0, 0}, CommandCase{1.0, -0.5, 0},
                                           CommandCase{0.5, 0.001, 3},    // 2.5 rounds away from zero
                                           CommandCase{-0.5, 0.001, -3},  // -2.5 likewise
                                           CommandCase{kNaN, 0.001, 0}, CommandCase{1e30, 0.001, kMax},
                                           CommandCase{-1e30, 0.001, kMin}));

// Captures a baseline at 0 ticks, then moves the encoder by `delta` and updates.
double estimateAfterOneMove(FakeMotor& motor, MotorAdapter& adapter, long long delta, double dt) {
    // The adapter must be new or reset here; otherwise this first call already measures a
    // movement. The result is the filtered estimate, so it equals delta x ticks_to_rad / dt only
    // when alpha is 1.
    adapter.updateEncoderVelocity(dt);
    motor.position += delta;
    adapter.updateEncoderVelocity(dt);
    return adapter.getVelocity();
}

TEST(MotorAdapterTest, FirstUpdateOnlyCapturesTheBaseline) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = 0.01;
    // A start away from zero shows that the first position is not taken as movement: 1000 ticks
    // would otherwise read as 1000 x 0.01 / 0.1 = 100 rad/s.
    motor.position = 1000;
    MotorAdapter adapter(&motor);
    adapter.updateEncoderVelocity(0.1);
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    motor.position = 1010;
    adapter.updateEncoderVelocity(0.1);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), 1.0);  // 10 ticks x 0.01 rad / 0.1 s
}

// One encoder jump, and whether it may count as real movement. At 0.1 rad per tick, 314 ticks
// (31.4 rad) pass and 315 (31.5 rad) do not, in either direction.
struct BoundCase {
    double ticks_to_rad;
    long long delta;
    bool accepted;
};

class PlausibilityBoundTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(PlausibilityBoundTest, DeltaEqualToTheBoundIsAccepted) {
    FakeMotor motor(2);
    motor.calibration.ticks_to_rad = GetParam().ticks_to_rad;
    MotorAdapter adapter(&motor);
    LogCapture log;
    const double estimate = estimateAfterOneMove(motor, adapter, GetParam().delta, 1.0);
    const bool warned = log.text().find("implausible delta") != std::string::npos;
    EXPECT_EQ(warned, !GetParam().accepted);
    // An accepted case is told apart by the missing warning, not by its estimate: with
    // ticks_to_rad 0 even 500000 accepted ticks come out as 0 rad/s.
    if (!GetParam().accepted) {
        EXPECT_EQ(estimate, 0.0);
    }
}

// With a factor of 0 no bound in ticks can be derived from an angle, so a fixed 500000 applies.
// With 1e-300 the derived bound is too large for a 64-bit integer, and converting it unchecked
// would be undefined behaviour.
INSTANTIATE_TEST_SUITE_P(Cases, PlausibilityBoundTest,
                         ::testing::Values(BoundCase{0.1, 314, true}, BoundCase{0.1, 315, false},
                                           BoundCase{0.1, -314, true}, BoundCase{0.1, -315, false},
                                           BoundCase{0.0, 500000, true},  // fallback bound
                                           BoundCase{0.0, 500001, false},
                                           BoundCase{1e-300, 2000000000, true}));  // bound beyond int64

// Follows the baseline through 0, 100, 415 and 425. If it stayed at 100 after the refusal, the
// last step would be 325 ticks and be refused again; measured from 415 it is 10 x 0.1 / 1.0 = 1
// rad/s.
TEST(MotorAdapterTest, RefusedDeltaWarnsZeroesEstimateAndResyncs) {
    FakeMotor motor(2);
    motor.calibration.ticks_to_rad = 0.1;
    MotorAdapter adapter(&motor);
    LogCapture log;
    EXPECT_GT(estimateAfterOneMove(motor, adapter, 100, 1.0), 0.0);
    motor.position += 315;  // at 415
    adapter.updateEncoderVelocity(1.0);
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    EXPECT_NE(log.text().find("warning MotorAdapter::updateEncoderVelocity port=2 implausible delta 315 ticks "
                              "(prev=100, cur=415) — resyncing baseline"),
              std::string::npos)
        << log.text();
    motor.position += 10;  // measured from the refused position
    adapter.updateEncoderVelocity(1.0);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), 1.0);
}

// The positions are 2147483642 and -2147483643, a difference of -4294967285. It has to be taken in
// more than 32 bits: wrapped to an int it would be 11 ticks and pass as a small forward move.
TEST(MotorAdapterTest, EncoderWrapIsImplausible) {
    FakeMotor motor;
    motor.position = std::numeric_limits<int>::max() - 5;
    MotorAdapter adapter(&motor);
    adapter.updateEncoderVelocity(0.1);
    motor.position = std::numeric_limits<int>::min() + 5;
    adapter.updateEncoderVelocity(0.1);
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    motor.position += 10;
    adapter.updateEncoderVelocity(0.1);
    EXPECT_NE(adapter.getVelocity(), 0.0);
}

struct AlphaCase {
    double alpha;
    double expected;  // after a 1.0 rad/s step from an estimate of 0.5
};

class FilterAlphaTest : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(FilterAlphaTest, AlphaIsClampedToUnitInterval) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = 0.01;
    MotorAdapter adapter(&motor);
    estimateAfterOneMove(motor, adapter, 5, 0.1);  // alpha 1: estimate 0.5 rad/s
    ASSERT_DOUBLE_EQ(adapter.getVelocity(), 0.5);
    motor.calibration.vel_lpf_alpha = GetParam().alpha;  // read afresh on every update
    motor.position += 10;
    adapter.updateEncoderVelocity(0.1);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), GetParam().expected);
}

// The new estimate is 0.5 + alpha x (1.0 - 0.5), so alpha 0.5 gives 0.75. Values above 1 act as 1
// and take the sample whole; values below 0 act as 0 and hold the old estimate.
INSTANTIATE_TEST_SUITE_P(Cases, FilterAlphaTest,
                         ::testing::Values(AlphaCase{1.0, 1.0}, AlphaCase{1.5, 1.0}, AlphaCase{0.0, 0.5},
                                           AlphaCase{-0.2, 0.5}, AlphaCase{0.5, 0.75}));

TEST(MotorAdapterTest, NonPositiveDtChangesNothing) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = 0.01;
    MotorAdapter adapter(&motor);
    adapter.updateEncoderVelocity(0.0);
    adapter.updateEncoderVelocity(-1.0);
    // No read means no baseline was stored. Had the calls above seeded one at 0, the move to 50
    // would show as 50 x 0.01 / 0.1 = 5 rad/s in the next update.
    EXPECT_EQ(motor.position_reads, 0);
    motor.position = 50;
    adapter.updateEncoderVelocity(0.1);  // first real update: baseline only
    EXPECT_EQ(adapter.getVelocity(), 0.0);

    adapter.setVelocity(1.0, 0.0);  // still commands, skips the update
    EXPECT_EQ(motor.velocities.size(), 1u);
    EXPECT_EQ(motor.position_reads, 1);
}

TEST(MotorAdapterTest, ResetForgetsBaselineAndEstimate) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = 0.01;
    MotorAdapter adapter(&motor);
    estimateAfterOneMove(motor, adapter, 10, 0.1);
    ASSERT_NE(adapter.getVelocity(), 0.0);
    // Both parts must go. With the estimate cleared but the old baseline kept, the next 10 ticks
    // would at once read as 1 rad/s instead of seeding.
    adapter.resetEncoderTracking();
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    motor.position += 10;
    adapter.updateEncoderVelocity(0.1);  // re-seeds only
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    motor.position += 10;
    adapter.updateEncoderVelocity(0.1);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), 1.0);
}

// Encoder reads stand in for estimate updates. In speed mode the second command still reaches the
// motor, but the read count stays at 1.
TEST(MotorAdapterTest, SetVelocityUpdatesEstimateOnlyOutsideSpeedMode) {
    FakeMotor motor;
    MotorAdapter adapter(&motor);
    adapter.setVelocity(1.0, 0.1);
    EXPECT_EQ(motor.position_reads, 1);
    {
        SpeedModeOn speed_mode;
        adapter.setVelocity(2.0, 0.1);
    }
    EXPECT_EQ(motor.velocities.size(), 2u);
    EXPECT_EQ(motor.position_reads, 1);
}

TEST(MotorAdapterTest, NullMotorWarnsAndDoesNothing) {
    // Installed before the adapter, because the warning comes from the constructor.
    LogCapture log;
    MotorAdapter adapter(nullptr);
    EXPECT_NE(log.text().find("warning MotorAdapter constructed with null motor pointer"), std::string::npos);
    adapter.setVelocity(1.0, 0.1);
    adapter.updateEncoderVelocity(0.1);
    adapter.brake();
    adapter.resetEncoderTracking();
    EXPECT_EQ(adapter.getVelocity(), 0.0);
    EXPECT_EQ(adapter.getMotor(), nullptr);
}

TEST(MotorAdapterTest, BrakeLeavesTrackingAlone) {
    FakeMotor motor;
    motor.calibration.ticks_to_rad = 0.01;
    MotorAdapter adapter(&motor);
    // Leaves an estimate of 10 x 0.01 / 0.1 = 1 rad/s, which braking must neither zero nor
    // refresh.
    estimateAfterOneMove(motor, adapter, 10, 0.1);
    adapter.brake();
    EXPECT_EQ(motor.brakes, 1);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), 1.0);
}

struct UnusableSampleCase {
    const char* name;
    double ticks_to_rad;  // during the bad sample
    long long delta;      // ticks
    double dt;            // seconds
};

// Samples whose velocity cannot be computed as a finite number. Unlike an implausible delta, which
// zeroes the estimate, these leave it as it was; both kinds move the baseline.
class UnusableEncoderSampleTest : public ::testing::TestWithParam<UnusableSampleCase> {};

TEST_P(UnusableEncoderSampleTest, KeepsTheEstimateAndMovesTheBaseline) {
    const UnusableSampleCase& c = GetParam();
    FakeMotor motor(3);
    // Order is ticks_to_rad, then vel_lpf_alpha. With alpha 0.5 a polluted estimate would show,
    // since a NaN or infinity blended into the filter stays there.
    motor.calibration = {0.01, 0.5};
    MotorAdapter adapter(&motor);
    ASSERT_DOUBLE_EQ(estimateAfterOneMove(motor, adapter, 10, 0.1), 0.5);  // half of 1 rad/s
    {
        LogCapture log;
        motor.calibration.ticks_to_rad = c.ticks_to_rad;
        motor.position += c.delta;
        adapter.updateEncoderVelocity(c.dt);
        EXPECT_EQ(adapter.getVelocity(), 0.5);
        EXPECT_NE(log.text().find("warning MotorAdapter::updateEncoderVelocity port=3 unusable sample"),
                  std::string::npos)
            << log.text();
    }
    // The factor must be usable again before the next update. That sample is 10 x 0.01 / 0.1 = 1
    // rad/s, so the filter goes from 0.5 to 0.75; with the old baseline, the cases that moved
    // would give a higher value.
    motor.calibration.ticks_to_rad = 0.01;
    motor.position += 10;  // measured from the bad sample's position
    adapter.updateEncoderVelocity(0.1);
    EXPECT_DOUBLE_EQ(adapter.getVelocity(), 0.75);
}

// In the last case 300 ticks x 0.1 = 30 rad is within the plausible range, but 30 / 1e-307 = 3e308
// exceeds the largest double, about 1.8e308. So finite inputs alone do not guarantee a finite
// quotient.
INSTANTIATE_TEST_SUITE_P(Cases, UnusableEncoderSampleTest,
                         ::testing::Values(UnusableSampleCase{"still_wheel_infinite_factor", kInf, 0, 0.1},  // 0 x inf
                                           UnusableSampleCase{"subnormal_dt", 0.01, 10, kSubnormal},
                                           UnusableSampleCase{"subnormal_dt_still_wheel", 0.01, 0, kSubnormal},
                                           UnusableSampleCase{"quotient_overflows", 0.1, 300, 1e-307}),
                         [](const ::testing::TestParamInfo<UnusableSampleCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
