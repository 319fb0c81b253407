/*
 * Runs MotorCalibration::validate() over a table of calibrations and checks that it either accepts
 * the row or throws std::invalid_argument with the expected text. Rows with several bad fields pin
 * the order of the checks: ticks_to_rad first, then vel_lpf_alpha, then the pid gains. The finite
 * check on the gains depends on the trailing bool of the initializer.
 */
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "libvorn/hal/motor/IMotor.h"
#include "support/throws_with_message.h"

using libvorn::hal::motor::MotorCalibration;
using vorn::testing::throwsWithMessage;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr const char* kTicks = "MotorCalibration: ticks_to_rad must be > 0";
constexpr const char* kAlpha = "MotorCalibration: vel_lpf_alpha must be in [0, 1]";
constexpr const char* kGains = "MotorCalibration: pid gains must be finite";

struct ValidateCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    MotorCalibration calibration;
    const char* message;  // nullptr: valid
};

class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

// Comparing the message, not just the exception type, is what tells the three checks apart, since
// they throw the same type.
TEST_P(ValidateTest, FirstFailingCheckDecides) {
    const ValidateCase& c = GetParam();
    if (c.message == nullptr) {
        EXPECT_NO_THROW(c.calibration.validate());
        return;
    }
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { c.calibration.validate(); }, c.message));
}

// In ticks_zero_before_alpha the ticks (0.0), alpha (2.0) and the gains (infinite) are all bad,
// and the ticks text must win. infinite_gains_unused holds infinities and a NaN but passes because
// its last field is false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTest,
    ::testing::Values(ValidateCase{"defaults", MotorCalibration{}, nullptr},
                      ValidateCase{"alpha_zero", {0.01, 0.0}, nullptr}, ValidateCase{"alpha_one", {0.01, 1.0}, nullptr},
                      ValidateCase{"ticks_zero_before_alpha", {0.0, 2.0, kInf, kInf, kInf, true}, kTicks},
                      ValidateCase{"ticks_negative", {-0.1, 0.5}, kTicks},
                      ValidateCase{"ticks_nan", {kNaN, 0.5}, kTicks},
                      ValidateCase{"ticks_infinite", {kInf, 0.5}, kTicks},
                      ValidateCase{"ticks_largest_finite", {std::numeric_limits<double>::max(), 0.5}, nullptr},
                      ValidateCase{"alpha_above_before_gains", {0.01, 1.0001, kNaN, 0, 0, true}, kAlpha},
                      ValidateCase{"alpha_negative", {0.01, -0.0001}, kAlpha},
                      ValidateCase{"alpha_nan", {0.01, kNaN}, kAlpha},
                      ValidateCase{"infinite_gains_unused", {0.01, 0.5, kInf, kNaN, -kInf, false}, nullptr},
                      ValidateCase{"infinite_kp", {0.01, 0.5, kInf, 0, 0, true}, kGains},
                      ValidateCase{"nan_ki", {0.01, 0.5, 0, kNaN, 0, true}, kGains},
                      ValidateCase{"neg_infinite_kd", {0.01, 0.5, 0, 0, -kInf, true}, kGains},
                      ValidateCase{"finite_gains", {0.01, 0.5, 1.5, -2, 0, true}, nullptr}),
    [](const ::testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

}  // namespace
