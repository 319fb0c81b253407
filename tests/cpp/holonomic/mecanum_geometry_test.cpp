/*
 * Checks the mecanum wheel equations as plain arithmetic, without motors. Each motion row is used
 * in both directions: body velocity to wheel speeds, and the same wheel speeds back to the body
 * velocity. The second half checks desaturate(), which scales four wheel speeds in place and
 * reports whether it did.
 */
#include "libvorn/kinematics/mecanum/mecanum_geometry.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using libvorn::foundation::ChassisVelocity;
using libvorn::kinematics::mecanum::desaturate;
using libvorn::kinematics::mecanum::MecanumGeometry;
using libvorn::kinematics::mecanum::WheelSpeeds;

// k = (0.2 + 0.3) / 2 = 0.25 m, r = 0.05 m.
constexpr MecanumGeometry kGeometry{0.2, 0.3, 0.05};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct MotionCase {
    const char* name;
    ChassisVelocity body;  // m/s, m/s, rad/s
    WheelSpeeds wheels;    // rad/s: front-left, front-right, back-left, back-right
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class MecanumGeometryTest : public ::testing::TestWithParam<MotionCase> {};

TEST_P(MecanumGeometryTest, WheelsAndBodyMapOntoEachOther) {
    const MotionCase& c = GetParam();
    const WheelSpeeds wheels = kGeometry.toWheels(c.body);
    const WheelSpeeds rim = kGeometry.toRimSpeeds(c.body);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(wheels[i], c.wheels[i], 1e-12) << "wheel " << i;
        // Rim speed is in m/s, the wheel's angular speed times its radius: 10 rad/s at 0.05 m
        // gives 0.5 m/s.
        EXPECT_NEAR(rim[i], c.wheels[i] * kGeometry.wheel_radius_m, 1e-12) << "wheel " << i;
    }
    // Starts from the table's wheel speeds and not from the computed ones, so an error in
    // toWheels() cannot cancel out here.
    const ChassisVelocity body = kGeometry.toChassis(c.wheels);
    EXPECT_NEAR(body.vx, c.body.vx, 1e-12);
    EXPECT_NEAR(body.vy, c.body.vy, 1e-12);
    EXPECT_NEAR(body.wz, c.body.wz, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Motions, MecanumGeometryTest,
                         ::testing::Values(MotionCase{"forward", {0.5, 0.0, 0.0}, {10.0, 10.0, 10.0, 10.0}},
                                           MotionCase{"strafeLeft", {0.0, 0.5, 0.0}, {10.0, -10.0, -10.0, 10.0}},
                                           // Counter-clockwise: left wheels backwards, right wheels forwards.
                                           MotionCase{"turnLeft", {0.0, 0.0, 2.0}, {-10.0, 10.0, -10.0, 10.0}},
                                           MotionCase{"mixed", {0.5, 0.2, 1.0}, {9.0, 11.0, 1.0, 19.0}}),
                         [](const ::testing::TestParamInfo<MotionCase>& info) { return std::string(info.param.name); });

struct DesaturateCase {
    const char* name;
    WheelSpeeds wheels;  // rad/s
    // In rad/s; zero, a negative value or NaN means no limit.
    double max_wheel_speed;
    bool scaled;
    WheelSpeeds expected;
};

void PrintTo(const DesaturateCase& c, std::ostream* os) { *os << c.name; }

class DesaturateTest : public ::testing::TestWithParam<DesaturateCase> {};

TEST_P(DesaturateTest, ScalesOnlyStrictlyAboveAPositiveLimit) {
    const DesaturateCase& c = GetParam();
    // A copy, because desaturate() changes its argument and the row is const.
    WheelSpeeds wheels = c.wheels;
    EXPECT_EQ(desaturate(wheels, c.max_wheel_speed), c.scaled);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(wheels[i], c.expected[i]) << "wheel " << i;
    }
}

// In aboveTheLimit the largest magnitude is 20 against a limit of 10, so each wheel is halved: 4
// to 2, -20 to -10, 10 to 5. In atTheLimit the largest equals the limit and nothing changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesaturateTest,
    ::testing::Values(DesaturateCase{"atTheLimit", {10.0, -5.0, 2.0, 0.0}, 10.0, false, {10.0, -5.0, 2.0, 0.0}},
                      // The largest magnitude may be negative; ratios stay.
                      DesaturateCase{"aboveTheLimit", {4.0, -20.0, 10.0, 0.0}, 10.0, true, {2.0, -10.0, 5.0, 0.0}},
                      DesaturateCase{"zeroLimitDisables", {400.0, 1.0, 1.0, 1.0}, 0.0, false, {400.0, 1.0, 1.0, 1.0}},
                      DesaturateCase{
                          "negativeLimitDisables", {400.0, 1.0, 1.0, 1.0}, -1.0, false, {400.0, 1.0, 1.0, 1.0}},
                      DesaturateCase{"nanLimitDisables", {400.0, 1.0, 1.0, 1.0}, kNaN, false, {400.0, 1.0, 1.0, 1.0}}),
    [](const ::testing::TestParamInfo<DesaturateCase>& info) { return std::string(info.param.name); });

}  // namespace
