/*
 * Checks a wheel-speed style controller through sequences of compute() calls, each taking a
 * reference, its acceleration, a measurement, a time step and a command limit. The command is the
 * sum of feedforward and PID terms, clamped to the limit. The integral, the previous measurement
 * and the filtered derivative persist between calls, so the order of calls within a test is part
 * of what it checks. integralOf() and probe() take the controller by value and read its state from
 * a copy, leaving the caller's object as it was.
 */
#include "libvorn/drive/velocity_controller.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace {

using libvorn::drive::VelocityController;
using libvorn::foundation::Feedforward;
using libvorn::foundation::PidGains;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The smallest positive double. It passes a check for dt > 0, yet dividing an ordinary number by
// it overflows to infinity.
constexpr double kSubnormal = std::numeric_limits<double>::denorm_min();  // seconds

// A velocity gain of 1 and nothing else, so with zero PID gains the unclamped command equals the
// reference.
const Feedforward kPassThrough{0.0, 1.0, 0.0};

// Reads the integral back: with only ki set and dt = 0, the command is ki x integral.
double integralOf(VelocityController controller) {
    // Every other term has to vanish for the readout: no feedforward, no proportional or
    // derivative gain, and zero reference. With dt = 0 the call adds nothing to the integral
    // before it is read.
    controller.setFeedforward(Feedforward{});
    controller.setGains(PidGains{0.0, 1.0, 0.0});
    return controller.compute(0.0, 0.0, 0.0, 0.0, kInf);
}

struct ClampCase {
    double w_ref;
    // Only the size counts: 5.0 against -2.0 gives 2.0. Infinity and NaN both leave the command
    // unlimited, and 0.0 forces it to zero.
    double u_max;
    double expected;
    bool saturated;
};

class PassThroughClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(PassThroughClampTest, DefaultAxisReturnsClampedReference) {
    VelocityController controller(PidGains{}, kPassThrough);
    // Starts as the opposite of the expected value, so a compute() that never writes the flag
    // fails.
    bool saturated = !GetParam().saturated;
    EXPECT_DOUBLE_EQ(controller.compute(GetParam().w_ref, 0.0, 0.3, 0.1, GetParam().u_max, &saturated),
                     GetParam().expected);
    EXPECT_EQ(saturated, GetParam().saturated);
    // With ki = 0 the error must not build up unseen, or it would act suddenly once a gain is set.
    EXPECT_EQ(integralOf(controller), 0.0);
}

// A command equal to the limit, 2.0 against 2.0, does not count as saturated; only one that was
// cut does.
INSTANTIATE_TEST_SUITE_P(Cases, PassThroughClampTest,
                         ::testing::Values(ClampCase{1.5, kInf, 1.5, false}, ClampCase{1e300, kInf, 1e300, false},
                                           ClampCase{5.0, 2.0, 2.0, true}, ClampCase{5.0, -2.0, 2.0, true},
                                           ClampCase{-5.0, -2.0, -2.0, true}, ClampCase{2.0, 2.0, 2.0, false},
                                           ClampCase{0.5, 0.0, 0.0, true}, ClampCase{0.0, 0.0, 0.0, false},
                                           ClampCase{1.0, kNaN, 1.0, false}));

TEST(VelocityControllerTest, FirstDerivativeIsAStepFromZero) {
    VelocityController controller(PidGains{0.0, 0.0, 1.0}, Feedforward{});
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 2.0, 0.1, kInf), -6.0);  // raw 20, filtered 6
    // Without the reset the second call would see no change in the measurement and return -4.2, 70
    // % of the filtered value.
    controller.reset();
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 2.0, 0.1, kInf), -6.0);
}

TEST(VelocityControllerTest, ZeroDtDecaysDerivativeAndStillStoresMeasurement) {
    VelocityController controller(PidGains{0.0, 0.0, 1.0}, Feedforward{});
    controller.compute(0.0, 0.0, 2.0, 0.1, kInf);                          // filtered 6
    // No time has passed, so the raw derivative counts as 0 and not as 1 / 0. The filter keeps 0.7
    // of its old value and takes 0.3 of the new one. Had the 3.0 not been stored, the next call
    // would see a step of 10 and return -5.94.
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 3.0, 0.0, kInf), -4.2);  // 70 % of 6
    // The measurement of the dt = 0 call is the new reference: no step here.
    EXPECT_NEAR(controller.compute(0.0, 0.0, 3.0, 0.1, kInf), -2.94, 1e-12);
}

struct StaticCase {
    double w_ref;
    double expected;
};

class StaticFrictionTest : public ::testing::TestWithParam<StaticCase> {};

TEST_P(StaticFrictionTest, TakesTheSignOfTheReference) {
    VelocityController controller(PidGains{}, Feedforward{0.5, 0.0, 0.0});
    EXPECT_EQ(controller.compute(GetParam().w_ref, 0.0, 0.0, 0.1, kInf), GetParam().expected);
}

// The full 0.5 applies to any nonzero reference, even 1e-300, as there is no dead band. Both zeros
// give no push, so a wheel at rest gets no command from this term.
INSTANTIATE_TEST_SUITE_P(Cases, StaticFrictionTest,
                         ::testing::Values(StaticCase{-3.0, -0.5}, StaticCase{3.0, 0.5}, StaticCase{0.0, 0.0},
                                           StaticCase{-0.0, 0.0}, StaticCase{1e-300, 0.5}));

TEST(VelocityControllerTest, SumsEveryTerm) {
    // kV*w_ref + kS + kA*a_ref + kp*e + ki*integral(0) - kd*filtered(0.3 x 1/0.5)
    VelocityController controller(PidGains{2.0, 1.0, 0.5}, Feedforward{0.1, 1.5, 0.25});
    // The integral term is still 0 because a sample is added only after its command is formed;
    // otherwise it would contribute 1 x 0.5. The derivative is 0.5 x 0.6 = 0.3, and the sum is
    // 5.8.
    EXPECT_NEAR(controller.compute(2.0, 4.0, 1.0, 0.5, kInf), 3.0 + 0.1 + 1.0 + 2.0 + 0.0 - 0.3, 1e-12);
}

struct WindupCase {
    double w_meas;    // error = 3 - w_meas
    double integral;  // afterwards
};

class AntiWindupTest : public ::testing::TestWithParam<WindupCase> {};

TEST_P(AntiWindupTest, IntegratesOnlyTowardTheInside) {
    VelocityController controller(PidGains{0.0, 1.0, 0.0}, kPassThrough);
    bool saturated = false;
    // The command of 3 is cut to 1, an excess of 2. An error of the same sign would deepen the
    // saturation and is not integrated; one of the opposite sign is, together with 0.4 times the
    // excess, which draws the integral back faster.
    EXPECT_EQ(controller.compute(3.0, 0.0, GetParam().w_meas, 0.1, 1.0, &saturated), 1.0);  // u = 3
    EXPECT_TRUE(saturated);
    EXPECT_NEAR(integralOf(controller), GetParam().integral, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Cases, AntiWindupTest,
                         ::testing::Values(WindupCase{2.5, 0.0},      // e = +0.5 pushes further out
                                           WindupCase{3.5, -0.13}));  // (-0.5 + 0.4 x -2) x 0.1

TEST(VelocityControllerTest, IntegratesPlainlyWhenUnclamped) {
    VelocityController controller(PidGains{0.0, 2.0, 0.0}, Feedforward{});
    controller.compute(1.0, 0.0, 0.5, 0.1, kInf);
    controller.compute(1.0, 0.0, 0.5, 0.1, kInf);
    // The integral holds error times time without ki: 2 x 0.5 x 0.1 = 0.1, although ki is 2.
    // Changing ki therefore rescales the whole stored sum at once.
    EXPECT_NEAR(integralOf(controller), 0.1, 1e-15);
}

TEST(VelocityControllerTest, NaNCommandIsSaturatedAndLeavesIntegral) {
    VelocityController controller(PidGains{0.0, 1.0, 0.0}, kPassThrough);
    controller.compute(1.0, 0.0, 0.0, 0.1, kInf);  // integral 0.1
    bool saturated = false;
    // NaN passes through to the caller, with the saturated flag as the warning. Adding it to the
    // integral would spoil every later command.
    EXPECT_TRUE(std::isnan(controller.compute(kNaN, 0.0, 0.0, 0.1, 5.0, &saturated)));
    EXPECT_TRUE(saturated);
    EXPECT_NEAR(integralOf(controller), 0.1, 1e-15);
}

TEST(VelocityControllerTest, NonPositiveKiFreezesIntegral) {
    VelocityController controller(PidGains{0.0, 1.0, 0.0}, kPassThrough);
    controller.compute(1.0, 0.0, 0.0, 0.1, kInf);  // integral 0.1
    controller.setGains(PidGains{0.0, -1.0, 0.0});
    // The stored 0.1 still enters with the new gain, giving 0.9, but the error of this sample is
    // not added; otherwise the readout below would be 0.2.
    EXPECT_NEAR(controller.compute(1.0, 0.0, 0.0, 0.1, kInf), 1.0 - 0.1, 1e-15);  // still summed
    EXPECT_NEAR(integralOf(controller), 0.1, 1e-15);
}

TEST(VelocityControllerTest, SetGainsKeepsStateAndResetClearsIt) {
    VelocityController controller(PidGains{0.0, 1.0, 1.0}, Feedforward{});
    controller.compute(1.0, 0.0, 0.5, 0.1, kInf);  // integral 0.05, filtered derivative 1.5
    controller.setGains(PidGains{0.0, 2.0, 1.0});
    // dt = 0: 2 x 0.05 - 1 x (0.7 x 1.5)
    EXPECT_NEAR(controller.compute(0.0, 0.0, 0.5, 0.0, kInf), 0.1 - 1.05, 1e-12);

    controller.reset();
    VelocityController fresh(PidGains{0.0, 2.0, 1.0}, Feedforward{});
    // Exact equality holds because both controllers do the same arithmetic from the same state. It
    // also shows that reset() leaves the gains set before it in place.
    EXPECT_EQ(controller.compute(0.7, 0.1, 0.2, 0.05, kInf), fresh.compute(0.7, 0.1, 0.2, 0.05, kInf));
}

// Every part of the state (integral, previous measurement, filtered derivative)
// enters these commands, so equal results mean equal state.
std::vector<double> probe(VelocityController controller) {
    // Elements of a braced list are evaluated from left to right, so the three calls run in the
    // order written, each on the state the one before left.
    return {controller.compute(1.0, 0.0, 0.2, 0.1, kInf), controller.compute(0.5, 0.0, 0.9, 0.05, kInf),
            controller.compute(0.5, 0.0, 0.9, 0.0, kInf)};
}

struct UnusableSampleCase {
    const char* name;
    double w_ref;
    double w_meas;
    double dt;
    // When false, the test asks only that the state stays finite, not that it is unchanged.
    bool changes_nothing;  // the whole update is skipped
};

class UnusableSampleTest : public ::testing::TestWithParam<UnusableSampleCase> {};

TEST_P(UnusableSampleTest, StateStaysFiniteAndTheNextSampleRecovers) {
    const UnusableSampleCase& c = GetParam();
    VelocityController controller(PidGains{1.0, 1.0, 1.0}, kPassThrough);
    // Two good samples give the integral, the stored measurement and the filtered derivative
    // nonzero values, so losing any of them would show.
    controller.compute(1.0, 0.0, 0.5, 0.1, kInf);
    controller.compute(1.0, 0.0, 0.5, 0.1, kInf);
    const VelocityController before = controller;
    {
        // Lives only in this block, so the second capture below sees the good samples alone.
        vorn::testing::LogCapture log;
        controller.compute(c.w_ref, 0.0, c.w_meas, c.dt, kInf);
        EXPECT_NE(log.text().find("warning VelocityController::compute skipped an unusable sample"), std::string::npos)
            << log.text();
    }
    if (c.changes_nothing) {
        EXPECT_EQ(probe(controller), probe(before));
    }
    vorn::testing::LogCapture log;
    for (int cycle = 0; cycle < 3; ++cycle) {
        // One good sample is not enough: a bad value kept in the state could surface a call later.
        EXPECT_TRUE(std::isfinite(controller.compute(1.0, 0.0, 0.5, 0.1, kInf))) << "cycle " << cycle;
    }
    EXPECT_TRUE(std::isfinite(integralOf(controller)));
    EXPECT_EQ(log.text(), "");  // good samples are not reported
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableSampleTest,
    ::testing::Values(UnusableSampleCase{"nan_measurement", 1.0, kNaN, 0.1, true},
                      UnusableSampleCase{"infinite_measurement", 1.0, kInf, 0.1, true},
                      UnusableSampleCase{"negative_infinite_measurement", 1.0, -kInf, 0.1, true},
                      UnusableSampleCase{"nan_measurement_zero_dt", 1.0, kNaN, 0.0, false},
                      UnusableSampleCase{"subnormal_dt", 1.0, 0.7, kSubnormal, false},  // quotient overflows
                      UnusableSampleCase{"infinite_reference", kInf, 0.5, 0.1, false},  // integral overflows
                      UnusableSampleCase{"infinite_dt", 1.0, 0.5, kInf, false}),
    [](const ::testing::TestParamInfo<UnusableSampleCase>& info) { return std::string(info.param.name); });

TEST(VelocityControllerTest, StepTooSmallToDivideByKeepsTheFilteredDerivative) {
    VelocityController controller(PidGains{0.0, 0.0, 1.0}, Feedforward{});
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 2.0, 0.1, kInf), -6.0);  // filtered 6
    // The command of this call uses the kept derivative; the measurement still becomes the reference.
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 3.0, kSubnormal, kInf), -6.0);
    // Proves that 3.0 was stored despite the unusable step. With 2.0 still in place the raw
    // derivative would be 10 and the result -7.2.
    EXPECT_DOUBLE_EQ(controller.compute(0.0, 0.0, 3.0, 0.1, kInf), -4.2);  // raw 0: 70 % of 6
}

}  // namespace
