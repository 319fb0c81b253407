/*
 * Checks that wrapAngle brings an angle into the interval from -pi, included, to +pi, excluded,
 * and turns infinity into NaN.
 */
#include "libvorn/foundation/angles.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace {

using libvorn::foundation::wrapAngle;

constexpr double kPi = std::numbers::pi;

double deg(double degrees) { return degrees * kPi / 180.0; }

TEST(WrapAngleTest, WrapsToHalfOpenInterval) {
    struct Case {
        double angle;
        double wrapped;
    };
    // 3 pi is expected as -pi, since +pi lies outside the interval; 358 degrees becomes -2
    // degrees.
    for (const Case& c : {Case{0.0, 0.0}, Case{kPi, -kPi}, Case{-kPi, -kPi}, Case{3.0 * kPi, -kPi},
                          Case{2.0 * kPi + 0.5, 0.5}, Case{-2.0 * kPi - 0.5, -0.5}, Case{deg(358.0), deg(-2.0)},
                          // Just below -pi the textbook sum rounds to +pi.
                          Case{std::nextafter(-kPi, -4.0), -kPi}}) {
        EXPECT_NEAR(wrapAngle(c.angle), c.wrapped, 1e-12) << c.angle;
        EXPECT_LT(wrapAngle(c.angle), kPi) << c.angle;
    }
    // Infinity has no remainder modulo 2 pi.
    EXPECT_TRUE(std::isnan(wrapAngle(std::numeric_limits<double>::infinity())));
}

}  // namespace
