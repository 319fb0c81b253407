/*
 * Checks planned trajectories and the follower that tracks them against numeric limits, mostly by
 * stepping through time in small increments. The planning tests sample a HolonomicTrajectory
 * directly. The follower tests close a loop: the follower turns the robot's pose and velocity into
 * a body-frame command, CommandChanges measures how far that command moved in the table frame, and
 * LaggingRobot then moves and supplies the next pose. The command must be measured before the
 * robot steps, because it belongs to the pose the follower was given. A follower gets its
 * trajectory through start() before it has anything to follow.
 */
#include "libvorn/drive/trajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/drive/trajectory_follower.h"
#include "libvorn/foundation/angles.h"
#include "support/throws_with_message.h"
#include "velkor/body_motion.h"

namespace {

using libvorn::drive::HolonomicTrajectory;
using libvorn::drive::TrajectoryConfig;
using libvorn::drive::TrajectoryFollower;
using libvorn::drive::TrajectoryFollowerConfig;
using libvorn::drive::TrajectoryState;
using libvorn::drive::TrajectoryWaypoint;
using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::Pose;
using libvorn::foundation::wrapAngle;
using vorn::testing::throwsWithMessage;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TrajectoryWaypoint pass(double x, double y, double heading_deg) {
    return {{static_cast<float>(x), static_cast<float>(y), 0.0f, static_cast<float>(heading_deg * kPi / 180.0)}, false};
}

TrajectoryWaypoint stop(double x, double y, double heading_deg) {
    TrajectoryWaypoint w = pass(x, y, heading_deg);
    w.stop = true;
    return w;
}

// The main job's limits, wheel speed from its geometry.
TrajectoryConfig tableLimits() {
    // feedback_share keeps its default, so plans made with these limits accelerate at 0.475 m/s^2
    // and not at 0.5. The wheel limit can bind before the others: 0.25 m/s along a body axis plus
    // 0.17 x 1.5 from turning is 0.505 m/s at the rim, just over 0.5.
    TrajectoryConfig config;
    config.max_speed = 0.25;
    config.max_acceleration = 0.5;
    config.max_yaw_rate = 1.5;
    config.max_yaw_acceleration = 3.0;
    config.max_wheel_speed = 0.5;  // m/s at the rim
    config.wheel_lever = 0.17;
    return config;
}

// One parameter of the limits test. The name becomes the suffix of the generated test, so it must
// be unique and made of letters, digits or underscores.
struct Course {
    const char* name;
    std::vector<TrajectoryWaypoint> waypoints;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of a
// dump of the object's bytes.
void PrintTo(const Course& course, std::ostream* os) { *os << course.name; }

class TrajectoryLimitsTest : public ::testing::TestWithParam<Course> {};

// Every limit at every millisecond, continuity between them, and the
// waypoints where and when the trajectory says.
TEST_P(TrajectoryLimitsTest, KeepsEveryLimitAndIsContinuous) {
    const TrajectoryConfig config = tableLimits();
    const HolonomicTrajectory trajectory(GetParam().waypoints, config);
    const double step = 0.001;  // s
    TrajectoryState previous = trajectory.sample(0.0);
    EXPECT_EQ(previous.velocity.vx, 0.0);
    // Runs up to one step beyond the duration, so the hold after the end is put to the same limits
    // and continuity checks as the motion itself.
    for (double t = step; t <= trajectory.duration() + step; t += step) {
        const TrajectoryState s = trajectory.sample(t);
        const ChassisVelocity& v = s.velocity;
        const ChassisVelocity& a = s.acceleration;
        // ASSERT stops at the first bad millisecond; with EXPECT one violation could repeat
        // thousands of times. The printed t tells where on the course it happened.
        ASSERT_LE(std::hypot(v.vx, v.vy), config.max_speed * (1 + 1e-4)) << t;
        ASSERT_LE(std::fabs(v.wz), config.max_yaw_rate * (1 + 1e-4)) << t;
        ASSERT_LE(std::hypot(a.vx, a.vy), config.max_acceleration * 1.05) << t;
        ASSERT_LE(std::fabs(a.wz), config.max_yaw_acceleration * 1.05) << t;
        const double c = std::cos(s.heading);
        const double sn = std::sin(s.heading);
        // Velocities are in the table frame, so they are first turned into the body frame by the
        // heading. Adding absolute values gives the worst case over all sign combinations of vx,
        // vy and wz. At heading 0, 0.25 m/s along the diagonal gives 0.177 + 0.177 = 0.354 m/s
        // before any turning.
        const double rim =
            std::fabs(c * v.vx + sn * v.vy) + std::fabs(-sn * v.vx + c * v.vy) + config.wheel_lever * std::fabs(v.wz);
        ASSERT_LE(rim, config.max_wheel_speed * (1 + 1e-6)) << t;
        // Continuity: no jump in pose or velocity between two samples.
        ASSERT_LE(std::hypot(s.x - previous.x, s.y - previous.y), config.max_speed * step * 1.01 + 1e-9) << t;
        // Without the wrap, a heading that goes from just under +pi to just over -pi would look
        // like a jump of almost 2 pi. The bound is about 0.0015 rad per millisecond.
        ASSERT_LE(std::fabs(wrapAngle(s.heading - previous.heading)), config.max_yaw_rate * step * 1.01 + 1e-9) << t;
        ASSERT_LE(std::hypot(v.vx - previous.velocity.vx, v.vy - previous.velocity.vy),
                  config.max_acceleration * step * 1.1 + 1e-9)
            << t;
        // Must come after the continuity checks, which compare s with the sample one step earlier.
        previous = s;
    }
    // The velocity at the end has to be exactly zero, not merely small, so a program that keeps
    // sampling the final state commands no creep.
    const TrajectoryState end = trajectory.sample(trajectory.duration());
    EXPECT_EQ(std::hypot(end.velocity.vx, end.velocity.vy), 0.0);
    const std::vector<double>& times = trajectory.waypointTimes();
    // An ASSERT, because the loop below uses the index of a time to read the waypoint it belongs
    // to.
    ASSERT_EQ(times.size(), GetParam().waypoints.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const TrajectoryWaypoint& w = GetParam().waypoints[i];
        const TrajectoryState s = trajectory.sample(times[i]);
        EXPECT_NEAR(s.x, w.pose.x, 1e-3) << i;
        EXPECT_NEAR(s.y, w.pose.y, 1e-3) << i;
        EXPECT_NEAR(wrapAngle(s.heading - w.pose.heading), 0.0, 1e-3) << i;
        const double speed = std::hypot(s.velocity.vx, s.velocity.vy);
        // A stop must be reached at rest, while a waypoint passed in between must keep real speed.
        // That second check catches a planner that satisfies every limit simply by halting at each
        // corner. The first and last waypoints are exempt from it, as the motion begins and ends
        // there.
        if (w.stop) {
            EXPECT_LT(speed, 1e-3) << "stop " << i;
        } else if (i > 0 && i + 1 < times.size()) {
            EXPECT_GT(speed, 0.05) << "passed " << i;
        }
    }
}

// The courses cover different demands on the planner: pure translation, translation with a turn,
// corners at constant heading, a turn at a fixed position (two waypoints at x = 1.0, y = 0.25 that
// differ by 90 degrees), and headings across the wrap, where 170 to -150 degrees is 40 degrees the
// short way.
INSTANTIATE_TEST_SUITE_P(Courses, TrajectoryLimitsTest,
                         ::testing::Values(Course{"Straight", {stop(0.3, 0.3, 0), stop(1.3, 0.3, 0)}},
                                           Course{"DiagonalWithQuarterTurn", {stop(0.3, 0.3, 0), stop(0.9, 0.8, 90)}},
                                           Course{"SquareThroughItsCorners",
                                                  {stop(0.5, 0.5, 0), pass(0.9, 0.5, 0), pass(0.9, 0.9, 0),
                                                   pass(0.5, 0.9, 0), stop(0.5, 0.5, 0)}},
                                           Course{"TurnOnTheSpotBetweenDrives",
                                                  {stop(0.3, 0.25, 0), pass(0.58, 0.25, 0), stop(1.0, 0.25, 0),
                                                   stop(1.0, 0.25, 90), pass(1.0, 0.55, 90), stop(1.0, 0.85, 90)}},
                                           Course{"TurnWhileDrivingThroughPi",
                                                  {stop(0.5, 0.5, 170), pass(0.8, 0.6, -150), stop(1.1, 0.5, -100)}}),
                         [](const ::testing::TestParamInfo<Course>& info) { return std::string(info.param.name); });

TEST(TrajectoryTest, FasterLimitsGiveAShorterTrajectoryAndTheStraightOneIsATrapezoid) {
    const std::vector<TrajectoryWaypoint> line = {stop(0.3, 0.3, 0), stop(1.3, 0.3, 0)};
    TrajectoryConfig config = tableLimits();
    const HolonomicTrajectory slow(line, config);
    // 1 m at 0.25 m/s, up and down at 0.5 m/s^2 less the 5 % left to the
    // follower: 1/0.25 + 0.25/0.475 = 4.526 s; with no room left, 4.5 s.
    EXPECT_NEAR(slow.duration(), 4.526, 0.01);
    // With ramps of 0.25 / 0.475 = 0.526 s, cruise lasts from about 0.53 s to 4.0 s. So 2.25 s
    // lies well inside it, and 0.2 s below lies inside the first ramp.
    EXPECT_NEAR(slow.sample(2.25).velocity.vx, 0.25, 1e-9);
    EXPECT_NEAR(slow.sample(0.2).acceleration.vx, 0.475, 1e-9);
    config.feedback_share = 0.0;
    EXPECT_NEAR(HolonomicTrajectory(line, config).duration(), 4.5, 0.01);
    // Twice the speed leaves 0.25 m for each ramp and 0.5 m of cruise, about 3 s in all. Only the
    // order is checked, so the wheel limit may shape the exact figure.
    config.max_speed = 0.5;
    EXPECT_LT(HolonomicTrajectory(line, config).duration(), slow.duration());
}

TEST(TrajectoryTest, RefusesBadInputWithClearErrors) {
    const std::vector<TrajectoryWaypoint> good = {stop(0.3, 0.3, 0), stop(1.3, 0.3, 0)};
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([] { HolonomicTrajectory({stop(0.3, 0.3, 0)}); },
                                                         "HolonomicTrajectory: at least two waypoints are needed"));
    // Both values survive the cast to float unchanged in kind, so they reach the constructor as
    // NaN and infinity.
    for (const double bad : {kNaN, kInf}) {
        std::vector<TrajectoryWaypoint> waypoints = good;
        waypoints[1].pose.y = static_cast<float>(bad);
        // The braces matter: HolonomicTrajectory(waypoints); as a statement would declare a new
        // variable called waypoints and test nothing. The same holds for the follower built from
        // its config further down.
        EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { HolonomicTrajectory{waypoints}; },
                                                             "HolonomicTrajectory: waypoints must be finite"));
    }
    using Field = double TrajectoryConfig::*;
    // One bad value for one field, chosen through a pointer to member. The other fields keep their
    // defaults, so the message has to come from the field under test.
    struct Case {
        Field field;
        double bad;
        const char* message;
    };
    // The speed and acceleration limits must be above zero, whereas the wheel limit and lever may
    // be zero. A feedback_share of 1 is refused because the plan gets the share 1 - feedback_share
    // of the acceleration, which would be nothing.
    for (const Case& c :
         {Case{&TrajectoryConfig::max_speed, 0.0, "max_speed must be finite and > 0"},
          Case{&TrajectoryConfig::max_acceleration, kNaN, "max_acceleration must be finite and > 0"},
          Case{&TrajectoryConfig::max_yaw_rate, -1.0, "max_yaw_rate must be finite and > 0"},
          Case{&TrajectoryConfig::max_yaw_acceleration, kInf, "max_yaw_acceleration must be finite and > 0"},
          Case{&TrajectoryConfig::max_wheel_speed, -1.0, "max_wheel_speed must be finite and >= 0"},
          Case{&TrajectoryConfig::wheel_lever, kNaN, "wheel_lever must be finite and >= 0"},
          Case{&TrajectoryConfig::feedback_share, 1.0, "feedback_share must be finite, >= 0 and < 1"},
          Case{&TrajectoryConfig::feedback_share, -0.1, "feedback_share must be finite, >= 0 and < 1"}}) {
        TrajectoryConfig config;
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // config.*(c.field).
        config.*c.field = c.bad;
        EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { HolonomicTrajectory(good, config); },
                                                             std::string("TrajectoryConfig: ") + c.message));
    }
    // Also shows that the default config is accepted, which the table above relies on.
    const HolonomicTrajectory trajectory(good);
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { trajectory.sample(kNaN); },
                                                         "HolonomicTrajectory::sample: t must be finite"));
    // A finite time outside the trajectory is clamped to its nearer end and not refused. Callers
    // may therefore sample a little past the duration, as the follower test on the square does.
    EXPECT_EQ(trajectory.sample(-1.0).x, trajectory.sample(0.0).x);
    EXPECT_EQ(trajectory.sample(1e9).x, trajectory.sample(trajectory.duration()).x);
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([] { TrajectoryFollower(TrajectoryFollowerConfig{-1.0}); },
                                                         "TrajectoryFollowerConfig: position_gain must be finite and "
                                                         ">= 0"));
    TrajectoryFollowerConfig follower;
    follower.lag_allowance = kNaN;
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>(
        [&] { TrajectoryFollower{follower}; }, "TrajectoryFollowerConfig: lag_allowance must be finite and >= 0"));
}

// A robot whose velocity follows the command with a first-order lag, fed
// with its true pose: the follower keeps it on the planned path.
struct LaggingRobot {
    // In the table frame, held as floats like the poses the follower receives.
    Pose pose;
    ChassisVelocity velocity{};  // body frame
    double lag_s = 0.05;
    double delivered = 1.0;  // share of the command the robot achieves (a blocked wheel: less)

    void step(const ChassisVelocity& command, double dt) {
        // An explicit Euler step of the lag: with dt = 0.01 and lag_s = 0.05 the velocity closes a
        // fifth of the gap each time, so a command of 0.25 from rest gives 0.05, then 0.09 m/s.
        // Keep dt at or below lag_s, or the velocity overshoots its target.
        const double follow = dt / lag_s;
        velocity = {velocity.vx + (delivered * command.vx - velocity.vx) * follow,
                    velocity.vy + (delivered * command.vy - velocity.vy) * follow,
                    velocity.wz + (delivered * command.wz - velocity.wz) * follow};
        // Uses the velocity just updated, not the one from before the step, and carries the
        // body-frame motion into the table frame from the present heading.
        const velkor::sim::PlanarPose next =
            velkor::sim::integrateBodyMotion({pose.x, pose.y, pose.heading}, velocity, dt);
        pose = {static_cast<float>(next.x), static_cast<float>(next.y), 0.0f, static_cast<float>(next.heading)};
    }
};

// Table-frame command of a body-frame one at the heading the follower turned
// it with (halfway through the period).
ChassisVelocity toTable(const ChassisVelocity& body, const Pose& pose, double dt) {
    // The yaw rate is the same in both frames, so body.wz can be used before the rotation. At 1.5
    // rad/s and 10 ms the heading is moved on by 0.0075 rad.
    const double midpoint = pose.heading + 0.5 * body.wz * dt;
    const double c = std::cos(midpoint);
    const double s = std::sin(midpoint);
    return {c * body.vx - s * body.vy, s * body.vx + c * body.vy, body.wz};
}

// Largest change of the table-frame command between two updates, as a share
// of what the limits allow in that time (translation, yaw).
struct CommandChanges {
    // Zero at first, so the first command is measured as a change from rest.
    ChassisVelocity previous{};
    double translation = 0.0;
    double yaw = 0.0;

    void add(const ChassisVelocity& table, double dt, const TrajectoryConfig& limits) {
        // A result of 1.0 means the limit is fully used. With 0.5 m/s^2 and a 10 ms period that is
        // a change of 0.005 m/s. The length of the vector difference is taken, so a change of
        // direction at constant speed counts too.
        translation = std::max(
            translation, std::hypot(table.vx - previous.vx, table.vy - previous.vy) / (limits.max_acceleration * dt));
        yaw = std::max(yaw, std::fabs(table.wz - previous.wz) / (limits.max_yaw_acceleration * dt));
        previous = table;
    }
};

// Four sides of 0.4 m at constant heading, ending where they began. The three corners in between
// are passed, so the robot should round them without stopping.
std::shared_ptr<const HolonomicTrajectory> square() {
    return std::make_shared<const HolonomicTrajectory>(
        std::vector<TrajectoryWaypoint>{stop(0.5, 0.5, 0), pass(0.9, 0.5, 0), pass(0.9, 0.9, 0), pass(0.5, 0.9, 0),
                                        stop(0.5, 0.5, 0)},
        tableLimits());
}

TEST(TrajectoryFollowerTest, LaggingRobotStaysOnTheSquareAndPassesTheCornersWithoutStopping) {
    const auto trajectory = square();
    // 1.70 m of path: 6.8 s at cruise, 0.53 s to start and stop
    EXPECT_LE(trajectory->duration(), 7.35);
    TrajectoryFollower follower;
    follower.start(trajectory);
    LaggingRobot robot{{0.5f, 0.5f, 0.0f, 0.0f}};
    const double dt = 0.01;
    double worst = 0.0;
    CommandChanges changes;
    while (!follower.finished()) {
        const ChassisVelocity command = follower.update(robot.pose, dt, robot.velocity);
        // Comes before robot.step(), since the command has to be turned with the pose it was
        // computed for.
        changes.add(toTable(command, robot.pose, dt), dt, trajectory->config());
        robot.step(command, dt);
        // The robot has moved for one period since the update, so it is compared with the plan one
        // period past the follower's clock. Near the end this may lie beyond the duration, where
        // sample() holds the last state.
        const TrajectoryState planned = trajectory->sample(follower.getTime() + dt);
        worst = std::max(worst, std::hypot(robot.pose.x - planned.x, robot.pose.y - planned.y));
    }
    EXPECT_LE(worst, 0.01);
    EXPECT_LE(changes.translation, 1.0 + 1e-9);
    EXPECT_LE(changes.yaw, 1.0 + 1e-9);
}

// A robot that achieves part of each command (a blocked wheel, a push
// against it): the commands keep the limits, feedback included, and the
// clock waits for the robot instead of running away from it.
TEST(TrajectoryFollowerTest, ClockWaitsForARobotThatCannotKeepUpAndTheCommandsKeepTheLimits) {
    for (const double delivered : {0.7, 0.3, 0.0}) {
        SCOPED_TRACE(delivered);
        const auto trajectory = square();
        TrajectoryFollowerConfig config;
        TrajectoryFollower follower(config);
        follower.start(trajectory);
        LaggingRobot robot{{0.5f, 0.5f, 0.0f, 0.0f}};
        robot.delivered = delivered;
        const double dt = 0.01;
        CommandChanges changes;
        double behind = 0.0;  // m, largest distance to the reference
        // With delivered = 0.0 the follower never finishes, so the loop is capped at 6000 cycles,
        // or 60 s of simulated time.
        for (int cycle = 0; cycle < 6000 && !follower.finished(); ++cycle) {
            const ChassisVelocity command = follower.update(robot.pose, dt, robot.velocity);
            changes.add(toTable(command, robot.pose, dt), dt, trajectory->config());
            robot.step(command, dt);
            // Distance is taken to the reference the follower is steering to, not to the plan at
            // elapsed time, because the clock may have slowed.
            const TrajectoryState& reference = follower.getReference();
            behind = std::max(behind, std::hypot(robot.pose.x - reference.x, robot.pose.y - reference.y));
        }
        EXPECT_LE(changes.translation, 1.0 + 1e-9);
        EXPECT_LE(changes.yaw, 1.0 + 1e-9);
        // The clock stops at twice the allowance, slowing within the
        // acceleration limit: the reference runs on by its braking distance.
        const TrajectoryConfig& limits = trajectory->config();
        // 0.25^2 / (2 x 0.5) = 0.0625 m. The further 0.01 m in the bound below is tolerance.
        const double braking = limits.max_speed * limits.max_speed / (2 * limits.max_acceleration);
        EXPECT_LE(behind, 2 * config.lag_allowance + braking + 0.01);
        if (delivered == 0.0) {
            // A robot that does not move must bring the clock to a full stop, and the course must
            // not be reported as finished while it still stands at the start.
            EXPECT_EQ(follower.getClockRate(), 0.0);
            EXPECT_FALSE(follower.finished());
        } else {
            EXPECT_TRUE(follower.finished());
        }
    }
}

// The loop stalls 0.3 s at cruise; the watchdog brakes the robot, which
// coasts 2 cm past where the clock was held. The follower restarts from the
// robot's measured velocity (zero) at the path's point nearest the robot,
// and from there the commands keep the limits again.
TEST(TrajectoryFollowerTest, RestartsAfterAStallFromTheMeasuredVelocityWhereTheRobotIs) {
    const auto trajectory = std::make_shared<const HolonomicTrajectory>(
        std::vector<TrajectoryWaypoint>{stop(0.3, 0.3, 0), stop(1.3, 0.3, 0)}, tableLimits());
    TrajectoryFollower follower;
    follower.start(trajectory);
    LaggingRobot robot{{0.3f, 0.3f, 0.0f, 0.0f}};
    const double dt = 0.01;
    CommandChanges changes;
    while (follower.getTime() < 2.0) {
        const ChassisVelocity command = follower.update(robot.pose, dt, robot.velocity);
        // Only the last command is recorded here; the limits are measured after the restart.
        changes.previous = toTable(command, robot.pose, dt);
        robot.step(command, dt);
    }
    EXPECT_NEAR(robot.velocity.vx, 0.25, 0.01);
    robot.pose.x += 0.02f;
    robot.velocity = {};
    // The long dt is what tells the follower of the stall. The command must still change by no
    // more than one regular period allows, 0.5 x 0.01 = 0.005 m/s, and not by the 0.15 m/s that
    // 0.3 s would permit.
    const ChassisVelocity first = follower.update(robot.pose, 0.3, robot.velocity);
    EXPECT_NEAR(follower.getReference().x, robot.pose.x, 0.002);
    // The reference starts again almost from rest, like the robot; a clock at full rate would run
    // ahead of it at cruise speed.
    EXPECT_LT(follower.getClockRate(), 0.1);
    EXPECT_LE(std::hypot(first.vx, first.vy), trajectory->config().max_acceleration * dt + 1e-9);
    // Makes the first command after the stall the new baseline. Measured from the cruise command,
    // the drop from 0.25 m/s would count as roughly fifty times the limit.
    changes.previous = toTable(first, robot.pose, dt);
    robot.step(first, dt);
    while (!follower.finished()) {
        const ChassisVelocity command = follower.update(robot.pose, dt, robot.velocity);
        changes.add(toTable(command, robot.pose, dt), dt, trajectory->config());
        robot.step(command, dt);
    }
    EXPECT_LE(changes.translation, 1.0 + 1e-9);
    EXPECT_NEAR(robot.pose.x, 1.3, 0.01);

    // restart() does the same on the next regular update (after a watchdog
    // expiry the program learns of), and without a measured velocity the
    // commands go on from the last one.
    follower.start(trajectory);
    robot = LaggingRobot{{0.3f, 0.3f, 0.0f, 0.0f}};
    while (follower.getTime() < 2.0) {
        robot.step(follower.update(robot.pose, dt, robot.velocity), dt);
    }
    follower.restart();
    // The robot still moves at cruise, but a velocity of zero is passed in. The command must start
    // from that value and not from the last command.
    const double from_rest = follower.update(robot.pose, dt, ChassisVelocity{}).vx;
    EXPECT_LE(std::fabs(from_rest), trajectory->config().max_acceleration * dt + 1e-9);
    // Leaves out the measured velocity. Although 10 s have passed, the command may differ from the
    // last one by at most 0.05 s of acceleration, 0.025 m/s.
    const double after_stall = follower.update(robot.pose, 10.0).vx;
    EXPECT_LE(std::fabs(after_stall - from_rest), trajectory->config().max_acceleration * 0.05 + 1e-9);
}

TEST(TrajectoryTest, StatesTimedElsewhereCarryTheLimitsTheyKeep) {
    std::vector<TrajectoryState> states(3);
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].t = 0.5 * static_cast<double>(i);
        states[i].x = 0.1 * static_cast<double>(i);
    }
    // Only the middle state moves, so the limits derived must come from a search over the states
    // and not from the first or last one.
    states[1].velocity = {0.2, 0.0, 0.0};
    states[1].acceleration = {0.38, 0.0, 0.0};
    const TrajectoryConfig limits = HolonomicTrajectory::fromStates(states).config();
    EXPECT_DOUBLE_EQ(limits.max_speed, 0.2);
    // The reverse of planning: the acceleration seen is taken as what was left after the
    // feedback's share. With a share of 5 %, 0.38 / 0.95 gives 0.4 m/s^2.
    EXPECT_DOUBLE_EQ(limits.max_acceleration, 0.38 / (1.0 - limits.feedback_share));
    EXPECT_EQ(limits.max_yaw_rate, TrajectoryConfig{}.max_yaw_rate);  // never turns: the default
    EXPECT_EQ(limits.max_yaw_acceleration, TrajectoryConfig{}.max_yaw_acceleration);
}

TEST(TrajectoryFollowerTest, FeedsTheBodyFrameAccelerationAndStepsItsClockNoFurtherThanOneCycle) {
    const auto trajectory = std::make_shared<const HolonomicTrajectory>(
        std::vector<TrajectoryWaypoint>{stop(0.3, 0.3, 90), stop(1.3, 0.3, 90)}, tableLimits());
    TrajectoryFollowerConfig config;
    // With both gains at zero the pose error adds nothing, so the command shows the planned motion
    // alone.
    config.position_gain = 0.0;
    config.heading_gain = 0.0;
    TrajectoryFollower follower(config);
    EXPECT_EQ(follower.update({0.3f, 0.3f, 0.0f, 0.0f}, 0.01).vx, 0.0);  // nothing to follow yet
    follower.start(trajectory);
    const Pose facing_up{0.3f, 0.3f, 0.0f, static_cast<float>(kPi / 2)};
    const ChassisVelocity body = follower.update(facing_up, 0.04);
    // Driving +x while facing +y is driving to the right: -vy in the body
    // frame, at 0.5 m/s^2 less the 5 % left to the feedback.
    EXPECT_NEAR(body.vx, 0.0, 1e-6);
    // The planned speed after 0.04 s at 0.475 m/s^2 is 0.019 m/s.
    EXPECT_NEAR(body.vy, -0.475 * 0.04, 1e-3);
    EXPECT_NEAR(follower.getAcceleration().vy, -0.475, 1e-3);
    follower.update(facing_up, 10.0);  // a stall: one regular cycle further
    // The clock moves on by the previous 0.04 s and not by 10 s, which would have put it past the
    // end of the trajectory.
    EXPECT_NEAR(follower.getTime(), 0.04 + 0.04, 1e-12);
    const double held = follower.getTime();
    // An unusable pose must not advance the clock, or the plan would move on while the robot's
    // position is unknown.
    follower.update({kNaN, 0.3f, 0.0f, 0.0f}, 0.01);
    EXPECT_EQ(follower.getTime(), held);
}

}  // namespace
