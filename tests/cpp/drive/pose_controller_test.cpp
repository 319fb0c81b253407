/*
 * Closes the loop around PoseController and WaypointFollower with a simulated robot: each cycle
 * passes the current pose to update(), and the body-frame command it returns is integrated into
 * the next pose. The table-frame form of the same command is read back after update() and compared
 * with the configured speed, acceleration and braking limits. Further tests cover settling and its
 * hysteresis, a robot with lag, and goals changed on the move. The rest feed in bad
 * configurations, goals, poses and time steps, and check what state survives. Most bounds come
 * from the default PoseControllerConfig, so changing the defaults moves them too.
 */
#include "libvorn/drive/pose_controller.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/drive/waypoint_follower.h"
#include "libvorn/foundation/angles.h"
#include "support/log_capture.h"
#include "support/throws_with_message.h"
#include "velkor/body_motion.h"

namespace {

using libvorn::drive::PoseController;
using libvorn::drive::PoseControllerConfig;
using libvorn::drive::WaypointFollower;
using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::Pose;
using libvorn::foundation::wrapAngle;
using velkor::sim::integrateBodyMotion;
using velkor::sim::PlanarPose;
using vorn::testing::throwsWithMessage;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDt = 0.01;     // s
constexpr double kSlack = 1e-9;  // rounding allowance on limit checks

double deg(double degrees) { return degrees * kPi / 180.0; }

// Compares exactly, because a settled controller has to command zero and not just something small.
// A negative zero passes; a NaN in any component fails.
bool isZero(const ChassisVelocity& v) { return v.vx == 0.0 && v.vy == 0.0 && v.wz == 0.0; }

// A robot that moves exactly as commanded, by the simulated table's body
// motion: the world's model, not the controller's own idea of it.
Pose integrate(const Pose& pose, const ChassisVelocity& body, double dt) {
    // The step is computed in double, but Pose holds floats, so each cycle rounds the position a
    // little. Checks on poses need more room than checks on commands.
    const PlanarPose next = integrateBodyMotion({pose.x, pose.y, pose.heading}, body, dt);
    return {static_cast<float>(next.x), static_cast<float>(next.y), pose.z, static_cast<float>(next.heading)};
}

double distance(const Pose& a, const Pose& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// ---------------------------------------------------------------------------
// Profile limits, cycle by cycle, on an ideal robot.

struct Move {
    const char* name;
    Pose start;
    Pose goal;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Move& move, std::ostream* os) { *os << move.name; }

class ProfileLimitsTest : public ::testing::TestWithParam<Move> {};

// Every limit is checked against the pose the controller was given, so the distances left are
// taken before update() and the robot is moved at the end of the cycle.
TEST_P(ProfileLimitsTest, StaysWithinLimitsOnTheStraightLineAndStops) {
    const PoseControllerConfig config;
    PoseController controller(config);
    const Move& move = GetParam();
    controller.setGoal(move.goal);
    Pose pose = move.start;
    ChassisVelocity previous{};  // table frame
    const double line_x = move.goal.x - move.start.x;
    const double line_y = move.goal.y - move.start.y;
    const double line_length = std::hypot(line_x, line_y);
    double peak_speed = 0.0;
    int cycles = 0;
    // atGoal() is still false before the first update, so the loop is entered. The cap of 2000
    // cycles is 20 s of simulated time and turns a controller that never settles into a failure
    // instead of a hang.
    for (; cycles < 2000 && !controller.atGoal(); ++cycles) {
        const double remaining = distance(pose, move.goal);
        const double heading_left = std::fabs(wrapAngle(move.goal.heading - pose.heading));
        const ChassisVelocity body = controller.update(pose, kDt);
        const ChassisVelocity table = controller.getTableVelocity();
        const double speed = std::hypot(table.vx, table.vy);
        peak_speed = std::max(peak_speed, speed);

        EXPECT_NEAR(std::hypot(body.vx, body.vy), speed, 1e-12);  // a rotation keeps the length
        EXPECT_LE(speed, config.max_speed + kSlack);
        // The change per cycle is divided by 0.01 s, which magnifies rounding a hundredfold; hence
        // the wider allowance than kSlack.
        EXPECT_LE(std::hypot(table.vx - previous.vx, table.vy - previous.vy) / kDt, config.max_acceleration + 1e-6);
        // The highest speed from which the robot can still stop in the distance left, v = sqrt(2 a
        // d). With 1 m/s² and 0.02 m to go that would be sqrt(0.04) = 0.2 m/s.
        EXPECT_LE(speed, std::sqrt(2.0 * config.max_acceleration * remaining) + kSlack);
        EXPECT_LE(std::fabs(table.wz), config.max_yaw_rate + kSlack);
        EXPECT_LE(std::fabs(table.wz - previous.wz) / kDt, config.max_yaw_acceleration + 1e-6);
        // The same braking rule for the turn, with the wrapped heading error as the distance left.
        EXPECT_LE(std::fabs(table.wz), std::sqrt(2.0 * config.max_yaw_acceleration * heading_left) + kSlack);
        // A pure turn has no line, and the division by its length would be 0 / 0. Otherwise the
        // cross product of the line and the robot's offset, divided by the length, is the sideways
        // distance.
        if (line_length > 0.0) {
            // Coordinated x/y: the robot never leaves the line from start to goal.
            const double off_line =
                std::fabs(line_x * (pose.y - move.start.y) - line_y * (pose.x - move.start.x)) / line_length;
            EXPECT_LT(off_line, 1e-5) << "cycle " << cycles;
        }
        previous = table;
        pose = integrate(pose, body, kDt);
        // Ends the test at the first bad cycle, since one broken limit would otherwise repeat its
        // message for many cycles.
        if (::testing::Test::HasFailure()) {
            FAIL() << move.name << ": limit broken at cycle " << cycles;
        }
    }
    ASSERT_TRUE(controller.atGoal()) << move.name;
    EXPECT_LE(distance(pose, move.goal), config.position_tolerance);
    EXPECT_LE(std::fabs(wrapAngle(move.goal.heading - pose.heading)), config.heading_tolerance);
    // Long enough to accelerate, cruise and brake. The 0.06 m strafe has to brake before it gets
    // there and is left out, as is the pure turn.
    if (line_length > 0.5) {
        EXPECT_DOUBLE_EQ(peak_speed, config.max_speed) << "cruise reached on a long move";
    }
    // Settled: exactly zero from now on.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(isZero(controller.update(pose, kDt)));
    }
}

// The turn through pi goes from 2.8 to -2.6 rad: the plain difference is -5.4, the wrapped one
// about 0.88, so the braking check on heading holds only if the controller wraps too.
INSTANTIATE_TEST_SUITE_P(
    Moves, ProfileLimitsTest,
    ::testing::Values(Move{"long forward", {0.2f, 0.3f, 0.0f, 0.0f}, {1.2f, 0.3f, 0.0f, 0.0f}},
                      Move{"short strafe (no cruise)", {0.2f, 0.3f, 0.0f, 0.0f}, {0.2f, 0.36f, 0.0f, 0.0f}},
                      Move{"diagonal with turn", {0.2f, 0.3f, 0.0f, 0.3f}, {0.9f, 0.8f, 0.0f, 2.5f}},
                      Move{"turn through pi", {0.5f, 0.5f, 0.0f, 2.8f}, {0.5f, 0.5f, 0.0f, -2.6f}},
                      Move{"goal behind while turning", {1.0f, 0.5f, 0.0f, 0.0f}, {0.4f, 0.5f, 0.0f, -1.5f}}),
    [](const ::testing::TestParamInfo<Move>& info) {
        // Test names may hold only letters, digits and underscores, so "short strafe (no cruise)"
        // becomes "short_strafe__no_cruise_". The cast matters because isalnum is undefined for
        // negative char values.
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

// ---------------------------------------------------------------------------
// Heading wrap and frame rotation.

TEST(PoseControllerTest, TurnsTheShortWayAcrossPi) {
    struct Case {
        double start_deg;
        double goal_deg;
        double sign;  // of the yaw rate
    };
    // From -179 to 179 degrees the plain difference is 358 but the short way is -2; from 170 to
    // -100 it is -270 against +90. The sign column is that of the short way.
    for (const Case& c : {Case{-179.0, 179.0, -1.0}, Case{179.0, -179.0, 1.0}, Case{170.0, -100.0, 1.0}}) {
        PoseController controller;
        const Pose goal{0.5f, 0.5f, 0.0f, static_cast<float>(deg(c.goal_deg))};
        Pose pose{0.5f, 0.5f, 0.0f, static_cast<float>(deg(c.start_deg))};
        controller.setGoal(goal);
        double turned = 0.0;  // rad, signed
        for (int i = 0; i < 500 && !controller.atGoal(); ++i) {
            const ChassisVelocity body = controller.update(pose, kDt);
            // Zero is allowed, as the rate is zero once the heading has settled.
            EXPECT_GE(body.wz * c.sign, 0.0) << c.start_deg << " -> " << c.goal_deg;
            // Sums the commanded turn without wrapping. The final heading looks the same after -2
            // or +358 degrees; this sum tells them apart.
            turned += body.wz * kDt;
            pose = integrate(pose, body, kDt);
        }
        EXPECT_TRUE(controller.atGoal());
        const double short_way = wrapAngle(deg(c.goal_deg) - deg(c.start_deg));
        EXPECT_NEAR(turned, short_way, PoseControllerConfig{}.heading_tolerance) << c.start_deg;
    }
}

TEST(PoseControllerTest, RotatesTheTableCommandIntoTheBodyFrame) {
    struct Case {
        double heading_deg;
        double body_vx;  // unit direction expected in the body frame
        double body_vy;
    };
    // Goal straight ahead along the table's +y, heading kept.
    for (const Case& c : {Case{90.0, 1.0, 0.0}, Case{0.0, 0.0, 1.0}, Case{180.0, 0.0, -1.0}, Case{-90.0, -1.0, 0.0},
                          Case{45.0, std::sqrt(0.5), std::sqrt(0.5)}}) {
        PoseController controller;
        const float heading = static_cast<float>(deg(c.heading_deg));
        controller.setGoal({0.5f, 1.0f, 0.0f, heading});
        // One cycle from rest is enough: acceleration limits the length of the command but not its
        // direction, so the components are compared after dividing by the speed.
        const ChassisVelocity body = controller.update({0.5f, 0.5f, 0.0f, heading}, kDt);
        const double speed = std::hypot(body.vx, body.vy);
        ASSERT_GT(speed, 0.0);
        EXPECT_NEAR(body.vx / speed, c.body_vx, 1e-6) << c.heading_deg;
        EXPECT_NEAR(body.vy / speed, c.body_vy, 1e-6) << c.heading_deg;
        // Exact, because pose and goal share the same float heading and the error is therefore
        // zero without rounding.
        EXPECT_EQ(body.wz, 0.0);
        const ChassisVelocity table = controller.getTableVelocity();
        EXPECT_NEAR(table.vx, 0.0, 1e-12);
        EXPECT_NEAR(table.vy, speed, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// Settling, hysteresis.

TEST(PoseControllerTest, GoalWithinToleranceCommandsExactlyZero) {
    const PoseControllerConfig config;
    PoseController controller(config);
    const Pose pose{0.5f, 0.5f, 0.0f, 1.0f};
    // Both axes are off at once, each by 0.7 of its tolerance, which leaves room for float
    // rounding. The first update has to settle without any movement.
    controller.setGoal({0.5f + 0.7f * static_cast<float>(config.position_tolerance), 0.5f, 0.0f,
                        1.0f + 0.7f * static_cast<float>(config.heading_tolerance)});
    EXPECT_TRUE(isZero(controller.update(pose, kDt)));
    EXPECT_TRUE(controller.atGoal());
}

TEST(PoseControllerTest, SettledAxisIgnoresErrorsInsideTheBandAndReengagesBeyondIt) {
    const PoseControllerConfig config;  // band: reengage_factor x tolerance
    const float tol = static_cast<float>(config.position_tolerance);
    const float head_tol = static_cast<float>(config.heading_tolerance);
    const Pose goal{0.5f, 0.5f, 0.0f, 0.0f};
    PoseController controller(config);
    controller.setGoal(goal);
    // The band applies to an axis that has already settled, so the test settles at the goal before
    // adding any jitter.
    ASSERT_TRUE(isZero(controller.update(goal, kDt)));
    ASSERT_TRUE(controller.atGoal());

    // Estimate jitter between inside and just outside the tolerance: no chatter.
    for (int i = 0; i < 200; ++i) {
        // Gives -1.9, 0.4, 1.9, -0.4, 1.9, 0.4 and repeats: both signs, inside and outside the
        // tolerance. The default reengage_factor must lie between this 1.9 and the 2.2 used for
        // the pushes below.
        const float wobble = (i % 2 == 0 ? 1.9f : 0.4f) * (i % 3 == 0 ? -1.0f : 1.0f);
        const Pose jittered{goal.x + wobble * tol, goal.y, 0.0f, wobble * head_tol};
        ASSERT_TRUE(isZero(controller.update(jittered, kDt))) << i;
        ASSERT_TRUE(controller.atGoal());
    }

    struct Case {
        const char* name;
        Pose pushed;
    };
    for (const Case& c : {Case{"position", {goal.x, goal.y - 2.2f * tol, 0.0f, 0.0f}},
                          Case{"heading", {goal.x, goal.y, 0.0f, -2.2f * head_tol}}}) {
        // Clears the settled state but not the goal, so the update at the goal settles afresh and
        // each push starts from the same state.
        controller.reset();
        ASSERT_TRUE(isZero(controller.update(goal, kDt)));
        Pose pose = c.pushed;
        ChassisVelocity body = controller.update(pose, kDt);
        EXPECT_FALSE(isZero(body)) << c.name;
        EXPECT_FALSE(controller.atGoal()) << c.name;
        // It drives back, settles again, and stays settled.
        for (int i = 0; i < 300 && !controller.atGoal(); ++i) {
            // Moves with the command of the previous update before asking for a new one, so the
            // push is answered from the first cycle on.
            pose = integrate(pose, body, kDt);
            body = controller.update(pose, kDt);
        }
        EXPECT_TRUE(controller.atGoal()) << c.name;
        EXPECT_LE(distance(pose, goal), config.position_tolerance) << c.name;
    }
}

TEST(PoseControllerTest, LaggingRobotApproachesWithoutOvershoot) {
    // Wheels answer a command with a first-order lag. With gain x lag <= 1/4
    // the final approach is damped; the braking curve alone would be far too
    // steep a loop near the goal for any lag.
    struct Case {
        double lag_s;
        double gain;  // 1/s, position and heading
        Pose goal;
    };
    // All four cases sit at the edge: 5 x 0.05 and 2.5 x 0.1 are both 1/4. The loop lag x s² + s +
    // gain = 0 is then critically damped, and any higher product would begin to oscillate.
    for (const Case& c : {Case{0.05, 5.0, {0.8f, 0.3f, 0.0f, 0.0f}}, Case{0.05, 5.0, {0.3f, 0.3f, 0.0f, 1.5f}},
                          Case{0.1, 2.5, {0.8f, 0.3f, 0.0f, 0.0f}}, Case{0.1, 2.5, {0.3f, 0.3f, 0.0f, 1.5f}}}) {
        PoseControllerConfig config;
        // Tightened so that the end of the approach is really followed: a wider tolerance would
        // settle early and hide an overshoot.
        config.position_tolerance = 0.0005;
        config.heading_tolerance = 0.001;
        config.position_gain = c.gain;
        config.heading_gain = c.gain;
        PoseController controller(config);
        controller.setGoal(c.goal);
        Pose pose{0.3f, 0.3f, 0.0f, 0.0f};
        ChassisVelocity actual{};  // body frame
        double overshoot = 0.0;    // m or rad past the goal, along the move
        int settles = 0;
        bool was_settled = false;
        // Runs the full 6 s without stopping at the goal, so that a robot coasting out of the band
        // and engaging again is noticed.
        for (int i = 0; i < 600; ++i) {
            const ChassisVelocity command = controller.update(pose, kDt);
            // Share of the remaining difference closed per cycle: 0.01 / 0.05 = 0.2 for the
            // shorter lag, 0.1 for the longer.
            const double follow = kDt / c.lag_s;
            actual = {actual.vx + (command.vx - actual.vx) * follow, actual.vy + (command.vy - actual.vy) * follow,
                      actual.wz + (command.wz - actual.wz) * follow};
            pose = integrate(pose, actual, kDt);
            // Works because the moves go towards +x or a positive heading: a positive difference
            // means past the goal. The axis that does not move contributes nothing but its own
            // drift.
            overshoot = std::max({overshoot, static_cast<double>(pose.x - c.goal.x),
                                  static_cast<double>(pose.heading - c.goal.heading)});
            // Counts changes from unsettled to settled. Chatter around the goal would give more
            // than one.
            settles += controller.atGoal() && !was_settled ? 1 : 0;
            was_settled = controller.atGoal();
        }
        EXPECT_TRUE(controller.atGoal()) << c.lag_s << " " << c.goal.heading;
        EXPECT_EQ(settles, 1) << c.lag_s << " " << c.goal.heading;
        EXPECT_LE(overshoot, 2 * config.position_tolerance) << c.lag_s << " " << c.goal.heading;
    }
}

TEST(PoseControllerTest, NewGoalWhileMovingKeepsTheVelocity) {
    const PoseControllerConfig config;
    PoseController controller(config);
    Pose pose{0.2f, 0.2f, 0.0f, 0.0f};
    controller.setGoal({1.2f, 0.2f, 0.0f, 0.0f});
    // One second is enough to reach cruise, while the goal 1 m away is still too far for braking
    // to have begun.
    for (int i = 0; i < 100; ++i) {
        pose = integrate(pose, controller.update(pose, kDt), kDt);
    }
    const ChassisVelocity before = controller.getTableVelocity();
    ASSERT_NEAR(before.vx, config.max_speed, 1e-12);
    controller.setGoal({pose.x, 1.2f, 0.0f, 0.0f});  // now a right angle to the left
    controller.update(pose, kDt);
    const ChassisVelocity after = controller.getTableVelocity();
    // The velocity turns from its old value by one cycle's worth of acceleration. Starting the new
    // profile from rest would drop the whole cruise speed in a single step.
    EXPECT_NEAR(std::hypot(after.vx - before.vx, after.vy - before.vy), config.max_acceleration * kDt, 1e-9);
    EXPECT_GT(after.vx, 0.0);
}

// ---------------------------------------------------------------------------
// Bad input.

TEST(PoseControllerTest, RefusesInvalidConfigurationsWithTheFieldName) {
    using Field = double PoseControllerConfig::*;
    struct Case {
        Field field;
        const char* name;
    };
    for (const Case& c : {Case{&PoseControllerConfig::max_speed, "max_speed"},
                          Case{&PoseControllerConfig::max_acceleration, "max_acceleration"},
                          Case{&PoseControllerConfig::max_yaw_rate, "max_yaw_rate"},
                          Case{&PoseControllerConfig::max_yaw_acceleration, "max_yaw_acceleration"},
                          Case{&PoseControllerConfig::position_gain, "position_gain"},
                          Case{&PoseControllerConfig::heading_gain, "heading_gain"},
                          Case{&PoseControllerConfig::position_tolerance, "position_tolerance"},
                          Case{&PoseControllerConfig::heading_tolerance, "heading_tolerance"}}) {
        for (double bad : {0.0, -1.0, kNaN, kInf}) {
            PoseControllerConfig config;
            config.*c.field = bad;
            const std::string message = std::string("PoseControllerConfig: ") + c.name + " must be finite and > 0";
            EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { PoseController controller(config); }, message))
                << c.name << " = " << bad;
            // Checks the second way in: a refused setConfig() must leave the running configuration
            // as it was, here the default one.
            PoseController controller;
            EXPECT_THROW(controller.setConfig(config), std::invalid_argument);
            EXPECT_EQ(controller.getConfig().*c.field, PoseControllerConfig{}.*c.field) << "kept";
        }
    }
    // Below 1 the band would be narrower than the tolerance, and an axis could settle and
    // re-engage at the same error. Exactly 1 is allowed and means no hysteresis.
    for (double bad : {0.99, kNaN, kInf}) {
        PoseControllerConfig config;
        config.reengage_factor = bad;
        EXPECT_TRUE(throwsWithMessage<std::invalid_argument>(
            [&] { config.validate(); }, "PoseControllerConfig: reengage_factor must be finite and >= 1"))
            << "reengage_factor = " << bad;
    }
    PoseControllerConfig no_band;
    no_band.reengage_factor = 1.0;
    EXPECT_NO_THROW(PoseController{no_band});
}

TEST(PoseControllerTest, RefusesANonFiniteGoalAndKeepsThePreviousOne) {
    PoseController controller;
    const Pose good{1.0f, 0.5f, 0.0f, 0.2f};
    controller.setGoal(good);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One bad component per pose, the others finite. The goal has to be checked as a whole before
    // it is stored, or a refused one could leave a mix of old and new values.
    for (const Pose& bad : {Pose{nan, 0.0f, 0.0f, 0.0f}, Pose{0.0f, inf, 0.0f, 0.0f}, Pose{0.0f, 0.0f, 0.0f, -inf}}) {
        EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { controller.setGoal(bad); },
                                                             "PoseController::setGoal: goal must be finite"));
        EXPECT_EQ(controller.getGoal().x, good.x);
        EXPECT_EQ(controller.getGoal().heading, good.heading);
    }
    // Must not throw: an exception escaping here would fail the test.
    controller.setGoal({1.0f, 0.5f, nan, 0.2f});  // z is not used
}

TEST(PoseControllerTest, NonFiniteInputStopsAndRestartsTheProfile) {
    const PoseControllerConfig config;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Pose pose;
        double dt;
    };
    for (const Case& c :
         {Case{"NaN x", {nan, 0.3f, 0.0f, 0.0f}, kDt},
          Case{"infinite heading", {0.3f, 0.3f, 0.0f, std::numeric_limits<float>::infinity()}, kDt},
          Case{"NaN dt", {0.3f, 0.3f, 0.0f, 0.0f}, kNaN}, Case{"infinite dt", {0.3f, 0.3f, 0.0f, 0.0f}, kInf}}) {
        // Created anew for each case, so a warning from an earlier case cannot satisfy the search.
        vorn::testing::LogCapture log;
        PoseController controller(config);
        controller.setGoal({1.5f, 1.0f, 0.0f, 1.0f});
        Pose pose{0.3f, 0.3f, 0.0f, 0.0f};
        // Brings the robot up to speed in x, y and heading, so that a stop is visible and a
        // restart differs from carrying on.
        for (int i = 0; i < 100; ++i) {
            pose = integrate(pose, controller.update(pose, kDt), kDt);
        }
        ASSERT_FALSE(isZero(controller.getTableVelocity()));
        EXPECT_TRUE(isZero(controller.update(c.pose, c.dt))) << c.name;
        EXPECT_TRUE(isZero(controller.getTableVelocity())) << c.name;
        EXPECT_NE(log.text().find("non-finite"), std::string::npos) << c.name;
        // The next good cycle starts again from rest.
        const ChassisVelocity next = controller.update(pose, kDt);
        // From rest, one cycle can add no more than acceleration x dt. A profile resumed at its
        // old speed would exceed this.
        EXPECT_LE(std::hypot(next.vx, next.vy), config.max_acceleration * kDt + kSlack) << c.name;
        EXPECT_LE(std::fabs(next.wz), config.max_yaw_acceleration * kDt + kSlack) << c.name;
    }
}

// The command is planned to be held for dt: held for 1e300 s any speed would
// overshoot, so it is zero, through the profile, with the settled state kept;
// an infinite dt is a glitch that resets it.
TEST(PoseControllerTest, AHugeTimeStepCommandsZeroWithoutTheResetOfANonFiniteOne) {
    const PoseControllerConfig config;
    const Pose goal{0.5f, 0.5f, 0.0f, 0.0f};
    // Outside the tolerance but inside the band, so the answer shows the state: a settled
    // controller stays at zero here, one that has been reset starts to move.
    const Pose inside_band{goal.x + 1.5f * static_cast<float>(config.position_tolerance), goal.y, 0.0f, 0.0f};
    PoseController controller(config);
    controller.setGoal(goal);
    ASSERT_TRUE(isZero(controller.update(goal, kDt)));
    ASSERT_TRUE(controller.atGoal());
    {
        vorn::testing::LogCapture log;
        EXPECT_TRUE(isZero(controller.update(inside_band, 1e300)));
        EXPECT_TRUE(controller.atGoal());  // still settled
        EXPECT_EQ(log.text(), "");
    }
    // The reset shows in the next line: the same pose and dt that would have left a settled
    // controller at rest now give a command.
    EXPECT_TRUE(isZero(controller.update(inside_band, kInf)));
    EXPECT_FALSE(isZero(controller.update(inside_band, kDt)));  // tracking again from rest
    EXPECT_FALSE(controller.atGoal());

    // The same huge step for a controller that is under way: over 1e300 s the acceleration limit
    // permits any change, so the command may fall to zero in one cycle.
    PoseController moving(config);
    moving.setGoal({2.0f, 0.5f, 0.0f, 1.0f});
    for (int i = 0; i < 50; ++i) {
        ASSERT_FALSE(isZero(moving.update({0.5f, 0.5f, 0.0f, 0.0f}, kDt)));
    }
    EXPECT_TRUE(isZero(moving.update({0.5f, 0.5f, 0.0f, 0.0f}, 1e300)));
}

TEST(PoseControllerTest, NoTimeStepHoldsTheCommandAndNoGoalCommandsZero) {
    PoseController controller;
    const Pose pose{0.3f, 0.3f, 0.0f, 0.0f};
    // Standing still for lack of a goal is not the same as having arrived, so atGoal() stays
    // false.
    EXPECT_TRUE(isZero(controller.update(pose, kDt)));  // no goal yet
    EXPECT_FALSE(controller.atGoal());
    controller.setGoal({1.0f, 0.3f, 0.0f, 0.0f});
    const ChassisVelocity first = controller.update(pose, kDt);
    // With no time elapsed there is nothing to plan, and the last command is repeated. Zeroing it
    // would make the robot jerk whenever two cycles carry the same time stamp.
    for (double dt : {0.0, -0.5}) {
        const ChassisVelocity held = controller.update(pose, dt);
        EXPECT_EQ(held.vx, first.vx) << dt;
        EXPECT_EQ(held.vy, first.vy) << dt;
    }
    // A huge step is finite too.
    const ChassisVelocity big = controller.update(pose, 1e300);
    EXPECT_TRUE(std::isfinite(big.vx) && std::isfinite(big.vy) && std::isfinite(big.wz));
    controller.clearGoal();
    EXPECT_TRUE(isZero(controller.update(pose, kDt)));
}

// ---------------------------------------------------------------------------
// Waypoints on the ideal robot.

struct CourseRun {
    std::vector<std::size_t> reached;    // in the order reported
    std::vector<double> pass_speeds;     // m/s, table-frame command when reported
    std::vector<double> pass_distances;  // m, from the waypoint when reported
    Pose end;
    bool finished = false;
};

// Drives until the follower is finished or 50 s have passed; the caller has to check finished to
// know which. The follower is changed by the run, and tests go on to query it.
CourseRun driveCourse(WaypointFollower& follower, Pose pose) {
    CourseRun run;
    for (int i = 0; i < 5000 && !follower.finished(); ++i) {
        const ChassisVelocity body = follower.update(pose, kDt);
        // Has to be read between two updates, as a report covers just the latest one. The distance
        // is taken before the robot moves, from the pose on which the follower decided.
        if (const std::optional<std::size_t> reached = follower.getJustReached()) {
            const ChassisVelocity table = follower.getController().getTableVelocity();
            run.reached.push_back(*reached);
            run.pass_speeds.push_back(std::hypot(table.vx, table.vy));
            run.pass_distances.push_back(distance(pose, follower.getWaypoints()[*reached]));
        }
        pose = integrate(pose, body, kDt);
    }
    run.end = pose;
    run.finished = follower.finished();
    return run;
}

// Legs of 0.5, 0.4, 0.4 and 0.3 m with a right-angle corner at each intermediate waypoint. The
// last heading change, 3.1 to -1.57 rad, crosses pi: the short way is about +1.61.
const std::vector<Pose> kCourse = {
    {0.8f, 0.3f, 0.0f, 0.0f}, {0.8f, 0.7f, 0.0f, 1.57f}, {0.4f, 0.7f, 0.0f, 3.1f}, {0.4f, 0.4f, 0.0f, -1.57f}};
const Pose kCourseStart{0.3f, 0.3f, 0.0f, 0.0f};

TEST(WaypointFollowerTest, BlendsThroughIntermediateWaypointsAndStopsAtTheLast) {
    const PoseControllerConfig config;
    const double blend = 0.05;  // m
    WaypointFollower follower(config, blend);
    follower.setWaypoints(kCourse);
    const CourseRun run = driveCourse(follower, kCourseStart);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.reached, (std::vector<std::size_t>{0, 1, 2, 3}));
    // One past the last index marks a completed course, so it must not be used to look up a
    // waypoint.
    EXPECT_EQ(follower.getCurrentIndex(), kCourse.size());
    // Leaves out the last waypoint, where the robot has to stop. Writing i + 1 < size avoids the
    // unsigned wrap of size - 1 on an empty course.
    for (std::size_t i = 0; i + 1 < kCourse.size(); ++i) {
        EXPECT_LE(run.pass_distances[i], blend) << i;
        EXPECT_GT(run.pass_speeds[i], 0.5 * config.max_speed) << "no stop at " << i;
    }
    // Blending does not apply at the end: the last waypoint is reported once the controller has
    // settled, with a command of exactly zero.
    EXPECT_EQ(run.pass_speeds.back(), 0.0);
    EXPECT_LE(distance(run.end, kCourse.back()), config.position_tolerance);
    EXPECT_TRUE(follower.getController().atGoal());
    EXPECT_TRUE(isZero(follower.update(run.end, kDt)));
    EXPECT_FALSE(follower.getJustReached());
}

TEST(WaypointFollowerTest, WithoutBlendingSettlesAtEveryWaypoint) {
    const PoseControllerConfig config;
    // Without a radius the follower does not blend, so each waypoint is held to the controller's
    // own tolerance and passed at zero speed.
    WaypointFollower follower(config);
    follower.setWaypoints(kCourse);
    const CourseRun run = driveCourse(follower, kCourseStart);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.reached, (std::vector<std::size_t>{0, 1, 2, 3}));
    for (std::size_t i = 0; i < kCourse.size(); ++i) {
        EXPECT_EQ(run.pass_speeds[i], 0.0) << i;
        EXPECT_LE(run.pass_distances[i], config.position_tolerance) << i;
    }
}

TEST(WaypointFollowerTest, BadInputAndEmptyCourse) {
    EXPECT_TRUE(
        throwsWithMessage<std::invalid_argument>([] { WaypointFollower follower(PoseControllerConfig{}, -0.1); },
                                                 "WaypointFollower: blend_radius must be finite and >= 0"));
    WaypointFollower follower;
    EXPECT_THROW(follower.setBlendRadius(kNaN), std::invalid_argument);
    follower.setWaypoints(kCourse);
    // A single bad coordinate in the middle is enough to refuse the whole list.
    std::vector<Pose> bad = kCourse;
    bad[2].y = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { follower.setWaypoints(bad); },
                                                         "WaypointFollower::setWaypoints: waypoints must be finite"));
    EXPECT_EQ(follower.getWaypoints().size(), kCourse.size());
    // An empty course is valid and counts as finished at once. It also replaces the course set
    // before, so the next update commands zero and reports no waypoint.
    follower.setWaypoints({});
    EXPECT_TRUE(follower.finished());
    EXPECT_TRUE(isZero(follower.update(kCourseStart, kDt)));
    EXPECT_FALSE(follower.getJustReached());
}

}  // namespace
