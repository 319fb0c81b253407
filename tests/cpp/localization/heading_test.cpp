#include "libvorn/localization/heading.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace loc = libvorn::localization;

namespace {

constexpr double kPi = std::numbers::pi;

TEST(WrapHeading, MapsIntoHalfOpenRange) {
    struct Case {
        float in;
        double out;
    };
    for (const Case& c : {Case{0.0f, 0.0}, Case{3.0f, 3.0}, Case{-3.0f, -3.0}, Case{4.0f, 4.0 - 2 * kPi},
                          Case{-4.0f, -4.0 + 2 * kPi}, Case{7.0f, 7.0 - 2 * kPi}, Case{-20.0f, -20.0 + 6 * kPi}}) {
        EXPECT_NEAR(loc::wrapHeading(c.in), c.out, 2e-6) << c.in;
    }
    EXPECT_LT(loc::wrapHeading(static_cast<float>(kPi)), 0.0f);  // +pi maps to -pi
    // Inputs whose wrap lands within a float's rounding of +pi or -pi: the result
    // is still inside the range compared exactly, not float(pi) or float(-pi).
    const float pi_f = static_cast<float>(kPi);
    for (const float in : {-9.42477798f, pi_f, -pi_f, 3 * pi_f, -3 * pi_f, std::nextafter(pi_f, 0.0f),
                           std::nextafter(-pi_f, 0.0f), std::nextafter(pi_f, 4.0f)}) {
        const double out = loc::wrapHeading(in);
        EXPECT_GE(out, -kPi) << in;
        EXPECT_LT(out, kPi) << in;
        EXPECT_NEAR(std::cos(out), std::cos(static_cast<double>(in)), 1e-6) << in;
    }
}

TEST(WrapHeading, RoundingOntoEitherEndGivesTheSmallestHeading) {
    // The double wraps of these lie within half a float step of +pi and of
    // -pi: rounded to float they would leave the range at either end.
    EXPECT_EQ(loc::wrapHeading(-9.42477798f), loc::kMinHeading);
    EXPECT_EQ(loc::wrapHeading(9.42477798f), loc::kMinHeading);
    EXPECT_EQ(loc::wrapHeading(loc::kMinHeading), loc::kMinHeading);
    EXPECT_EQ(loc::wrapHeading(loc::kMaxHeading), loc::kMaxHeading);
    EXPECT_TRUE(std::isnan(loc::wrapHeading(std::numeric_limits<float>::infinity())));
}

}  // namespace
