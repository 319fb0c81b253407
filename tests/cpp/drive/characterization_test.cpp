/*
 * Checks that feedforward constants can be recovered from simulated axes whose true values are
 * known. Plant turns a command into a velocity, CharacterizationRoutine turns the three velocities
 * into the next command, and this loop runs until the routine is finished; the fits are compared
 * with the truth after that. The second test covers inputs that fitFeedforward and the routine
 * must refuse, with their messages.
 */
#include "libvorn/drive/characterization.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/throws_with_message.h"

namespace {

using libvorn::drive::CharacterizationConfig;
using libvorn::drive::CharacterizationRoutine;
using libvorn::drive::CharacterizationSample;
using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::fitFeedforward;
using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::Feedforward;
using vorn::testing::throwsWithMessage;

// An axis that obeys command = kS sign(v) + kV v + kA a exactly (no motion
// below kS), integrated in fine steps within each control period.
struct Plant {
    Feedforward truth;
    double velocity = 0.0;

    // Models forward motion only, as velocity is clamped at 0. With kS 0.02, kV 1 and kA 0.04, a
    // command of 0.52 from rest gives a = 0.5 / 0.04 = 12.5; the first 0.0002 s substep of a 0.01
    // s period adds 0.0025, and velocity settles towards 0.5.
    void run(double command, double dt) {
        const int substeps = 50;
        for (int i = 0; i < substeps; ++i) {
            if (velocity <= 0.0 && command <= truth.kS) {
                velocity = 0.0;  // static friction holds
                continue;
            }
            const double a = (command - truth.kS - truth.kV * velocity) / truth.kA;
            velocity = std::max(velocity + a * dt / substeps, 0.0);
        }
    }
};

TEST(CharacterizationTest, RecoversKnownConstantsOnEachAxis) {
    const Feedforward axes[3] = {{0.02, 1.0, 0.04}, {0.03, 1.14, 0.05}, {0.1, 1.0, 0.04}};
    Plant plants[3] = {{axes[0]}, {axes[1]}, {axes[2]}};
    CharacterizationRoutine routine;
    const double dt = 0.01;
    ChassisVelocity command{};
    for (int cycle = 0; !routine.finished(); ++cycle) {
        // Stops a routine that never finishes after 100000 cycles, which is 1000 s of simulated
        // time.
        ASSERT_LT(cycle, 100000);
        // The plants run on the previous cycle's command, zero at first, so the routine sees the
        // effect of what it last asked for.
        plants[0].run(command.vx, dt);
        plants[1].run(command.vy, dt);
        plants[2].run(command.wz, dt);
        command = routine.update({plants[0].velocity, plants[1].velocity, plants[2].velocity}, dt);
    }
    EXPECT_EQ(command.vx, 0.0);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto fit = routine.fit(axis);
        // The fixed 1e-3 widens the band where kS is small: for 0.02 the allowed error is 0.002 +
        // 0.001 = 0.003.
        EXPECT_NEAR(fit.ff.kS, axes[axis].kS, 0.1 * axes[axis].kS + 1e-3) << axis;
        EXPECT_NEAR(fit.ff.kV, axes[axis].kV, 0.02 * axes[axis].kV) << axis;
        EXPECT_NEAR(fit.ff.kA, axes[axis].kA, 0.1 * axes[axis].kA) << axis;
        EXPECT_GT(fit.r_squared, 0.99) << axis;
    }
    ChassisVelocityControlConfig config;
    // A gain set beforehand shows that applyTo fills in the feedforward without disturbing the PID
    // part.
    config.vx.pid.kp = 0.3;
    const ChassisVelocityControlConfig tuned = routine.applyTo(config);
    EXPECT_EQ(tuned.vx.pid.kp, 0.3);
    EXPECT_EQ(tuned.wz.ff, routine.fit(2).ff);
}

TEST(CharacterizationTest, RefusesWhatCannotBeFitted) {
    EXPECT_TRUE(
        throwsWithMessage<std::invalid_argument>([] { fitFeedforward({{0.0, 1.0, 1.0, 0.0}, {0.1, 1.0, 1.0, 0.0}}); },
                                                 "fitFeedforward: at least 3 moving samples are needed"));
    // Constant speed alone leaves kA open.
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>(
        [] { fitFeedforward({{0.0, 1.0, 1.0, 0.0}, {0.1, 1.0, 1.0, 0.0}, {0.2, 2.0, 2.0, 0.0}}); },
        "fitFeedforward: the samples do not determine kS, kV and kA"));
    CharacterizationConfig config;
    // NaN makes every ordered comparison false, so a check for step <= 0 alone would let it
    // through.
    config.step = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { CharacterizationRoutine{config}; },
                                                         "CharacterizationConfig: step must be finite and > 0"));
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([] { CharacterizationRoutine{}.samples(3); },
                                                         "CharacterizationRoutine: axis must be 0, 1 or 2"));
}

}  // namespace
