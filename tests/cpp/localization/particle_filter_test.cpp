/*
 * Tests the particle filter through its public operations: seeding, propagation, update,
 * resampling and the estimate. Many tests run two filters from the same seed and compare their
 * clouds exactly; since both use the same random sequence, a single extra draw in one shows up as
 * a difference after the next random step. Others seed a very narrow cloud far from the
 * observation, so that the position of a particle tells whether it was redrawn. The last tests
 * compare the estimate with an independently computed weighted mean and with the Gaussian
 * posterior.
 */
#include "libvorn/localization/particle_filter.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "filter_references.h"
#include "libvorn/localization/map_geometry.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using libvorn::map::WorldMap;
using loc::LocalizationConfig;
using loc::Observation;
using loc::Particle;
using loc::ParticleFilter;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

// Exact comparison of x, y, heading and weight, without a tolerance; z is not compared. A NaN in
// any of these makes two clouds differ, even a cloud from itself.
bool sameCloud(const ParticleFilter& a, const ParticleFilter& b) {
    if (a.particles().size() != b.particles().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.particles().size(); ++i) {
        const Particle& p = a.particles()[i];
        const Particle& q = b.particles()[i];
        if (p.pose.x != q.pose.x || p.pose.y != q.pose.y || p.pose.heading != q.pose.heading || p.weight != q.weight) {
            return false;
        }
    }
    return true;
}

// Leaves the surface measurements empty, so the pose alone is scored.
Observation observationAt(Pose pose, double sx, double sy, double sh) {
    Observation o;
    o.pose = pose;
    o.sigma = {sx, sy, sh};
    return o;
}

// A cloud spread around (1, 2) with headings near 0.5, the same for a given seed.
ParticleFilter spreadFilter(LocalizationConfig config = {}, std::optional<WorldMap> table = std::nullopt) {
    ParticleFilter f(config, std::move(table));
    f.seedAround(Pose{1.0f, 2.0f, 0.25f, 0.5f}, 0.05, 0.05, 0.2);
    return f;
}

// The ASSERT ends this helper at the first wrong weight but not the test that called it.
void expectUniform(const ParticleFilter& f) {
    const double uniform = 1.0 / static_cast<double>(f.particles().size());
    for (const Particle& p : f.particles()) {
        ASSERT_DOUBLE_EQ(p.weight, uniform);
    }
}

}  // namespace

TEST(ParticleFilter, SeedingWithoutAPositiveCountMakesOneParticle) {
    for (int count : {0, -5}) {
        LocalizationConfig config;
        config.particle_count = count;
        ParticleFilter f(config);
        const Pose p{1.0f, 2.0f, 3.0f, 0.5f};
        f.seedAround(p, 0.1, 0.1, 0.1);
        ASSERT_EQ(f.particles().size(), 1u);
        EXPECT_EQ(f.particles()[0].weight, 1.0);
        EXPECT_EQ(f.particles()[0].pose.z, 3.0f);
        // The estimate equals the given pose exactly, although the only particle was drawn with a
        // sigma of 0.1 around it.
        EXPECT_EQ(f.estimate().x, p.x);
        EXPECT_EQ(f.estimate().heading, p.heading);
    }
}

TEST(ParticleFilter, OneSeedGivesOneCloudAndAnotherSeedAnother) {
    auto run = [](std::uint32_t seed) {
        LocalizationConfig config;
        config.rng_seed = seed;
        ParticleFilter f = spreadFilter(config);
        f.propagate(0.1f, -0.05f, 0.2f);
        f.update(observationAt({1.1f, 1.9f, 0, 0.6f}, 0.02, 0.02, 0.05));
        // A zero motion still draws noise, so this last step also shows whether the engines agree
        // after the update.
        f.propagate(0.0f, 0.0f, 0.0f);
        return f;
    };
    const ParticleFilter a = run(99), b = run(99), c = run(100);
    EXPECT_TRUE(sameCloud(a, b));
    EXPECT_EQ(a.estimate().x, b.estimate().x);
    EXPECT_EQ(a.estimate().heading, b.estimate().heading);
    EXPECT_FALSE(sameCloud(a, c));
}

TEST(ParticleFilter, UnmeasuredObservationChangesNothingButTheWeights) {
    ParticleFilter observed = spreadFilter();
    ParticleFilter twin = spreadFilter();
    // The observed values lie far from the cloud; if any axis were scored, the weights could not
    // come out uniform.
    observed.update(observationAt({5, 5, 0, 1}, kInf, std::nan(""), kInf));
    expectUniform(observed);
    // Uniform weights give the full default count of 128, above the resampling threshold, so the
    // poses stay where they were.
    EXPECT_DOUBLE_EQ(observed.effectiveSampleSize(), 128.0);

    double mean_x = 0.0;
    for (const Particle& p : observed.particles()) {
        mean_x += p.pose.x;
    }
    EXPECT_NEAR(observed.estimate().x, mean_x / 128.0, 1e-6);

    // No resampling and no injection draw: the generators are still in step.
    observed.propagate(0, 0, 0);
    twin.propagate(0, 0, 0);
    // The weights are compared too: equal scores give 1/128, which a double holds exactly, the
    // same as after seeding.
    EXPECT_TRUE(sameCloud(observed, twin));
}

TEST(ParticleFilter, DefaultUpdateRedrawsTheFirst45ParticlesAroundTheObservation) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    // 128 particles at the default ratio of 0.35 want 44.8 redrawn, rounded to 45. Seed and
    // observation are 1 m apart with sigmas of at most 0.01, so the two groups cannot be confused.
    f.update(observationAt({0, 0, 0, 2.0f}, 0.01, 0.01, 0.01));
    const auto& cloud = f.particles();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        // The bound of 0.05 is five sigmas of the observation. Injection takes the front of the
        // cloud, after any resampling, so the index alone tells which particles were redrawn.
        const bool redrawn = std::fabs(cloud[i].pose.x) < 0.05f && std::fabs(cloud[i].pose.y) < 0.05f &&
                             std::fabs(cloud[i].pose.heading - 2.0f) < 0.05f;
        EXPECT_EQ(redrawn, i < 45) << "particle " << i;
    }
}

TEST(ParticleFilter, InjectionLeavesAnUnmeasuredAxisAlone) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({1.0f, 1.0f, 0, 0.5f}, 0.0001, 0.0001, 0.0001);
    // Only y is measured. The redrawn particles move to y = 3 but keep x and heading within ten
    // sigmas of the seed.
    f.update(observationAt({0, 3.0f, 0, 0}, kInf, 0.01, kInf));
    for (std::size_t i = 0; i < 45; ++i) {
        EXPECT_NEAR(f.particles()[i].pose.x, 1.0f, 0.001f);
        EXPECT_NEAR(f.particles()[i].pose.y, 3.0f, 0.05f);
        EXPECT_NEAR(f.particles()[i].pose.heading, 0.5f, 0.001f);
    }
}

TEST(ParticleFilter, InjectionCountIsClampedEvenForNonFiniteRatios) {
    LocalizationConfig all;
    // 128 times 1e300 is far beyond any integer type, so the count has to be limited to the cloud
    // before it is converted.
    all.observation_injection_ratio = 1e300;
    ParticleFilter f(all);
    f.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    f.update(observationAt({0, 0, 0, 0}, 0.01, 0.01, 0.01));
    for (const Particle& p : f.particles()) {
        EXPECT_LT(std::fabs(p.pose.x), 0.1f);
    }

    LocalizationConfig none;
    // A NaN ratio must count as no injection. Resampling is switched off as well, so every
    // particle stays near x = 1.
    none.observation_injection_ratio = std::nan("");
    none.resample_effective_sample_ratio = 0.0;
    ParticleFilter g(none);
    g.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    g.update(observationAt({0, 0, 0, 0}, 0.01, 0.01, 0.01));
    for (const Particle& p : g.particles()) {
        EXPECT_NEAR(p.pose.x, 1.0f, 0.001f);
    }
}

TEST(ParticleFilter, EstimateIsKeptWithoutPositiveTotalWeight) {
    ParticleFilter f(LocalizationConfig{});
    // The headings lie on either side of the wrap: their circular mean is pi, while a plain
    // average would give 0. Either sign of pi is accepted.
    f.setParticles({{{0, 0, 0, 3.1f}, 0.5}, {{2, 0, 0, -3.1f}, 0.5}});
    f.updateEstimate();
    EXPECT_FLOAT_EQ(f.estimate().x, 1.0f);
    EXPECT_NEAR(std::fabs(f.estimate().heading), kPi, 1e-6);

    // The only weight is 0, so there is no mean to take and the estimate from the two particles
    // before remains, x = 1 rather than 5.
    f.setParticles({{{5, 5, 0, 1.0f}, 0.0}});
    f.updateEstimate();
    EXPECT_FLOAT_EQ(f.estimate().x, 1.0f);
}

TEST(ParticleFilter, SeedingWrapsTheEstimateHeading) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0.5f, 0.5f, 0, 7.0f}, 0.0001, 0.0001, 0.0001);  // a cumulative odometry heading
    // 7 - 2 pi is about 0.717.
    EXPECT_NEAR(f.estimate().heading, 7.0 - 2 * kPi, 1e-6);
}

TEST(ParticleFilter, EveryStoredHeadingStaysInRange) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0, 0, 0, 3.1f}, 0.1, 0.1, 1.0);
    for (int i = 0; i < 50; ++i) {
        // The turns alternate between almost half a circle forwards and slightly more backwards,
        // so headings keep crossing the wrap in both directions.
        f.propagate(0.01f, 0.0f, (i % 2 == 0) ? 2.9f : -3.05f);
        if (i % 10 == 0) {
            // Every tenth step also injects headings around -3.14 with a sigma of 0.5, about half
            // of which need wrapping.
            f.update(observationAt({0, 0, 0, -3.14f}, 0.1, 0.1, 0.5));
        }
        for (const Particle& p : f.particles()) {
            // The range is half-open and checked in double on purpose: the float nearest to pi is
            // slightly larger than pi, so a heading stored as that float fails here, though it
            // would pass for pi in float.
            ASSERT_GE(static_cast<double>(p.pose.heading), -kPi);
            ASSERT_LT(static_cast<double>(p.pose.heading), kPi);
        }
        ASSERT_GE(static_cast<double>(f.estimate().heading), -kPi);
        ASSERT_LT(static_cast<double>(f.estimate().heading), kPi);
    }
}

TEST(ParticleFilter, NonFiniteDeltaMovesNothingAndDrawsNothing) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    ParticleFilter f = spreadFilter();
    const ParticleFilter reference = spreadFilter();
    // Each delta has one component that is not finite, placed on each axis in turn; one is enough
    // to drop the whole step.
    for (const auto& [dx, dy, dh] :
         {std::array{kNaN, 0.0f, 0.0f}, std::array{0.0f, kInfF, 0.0f}, std::array{0.0f, 0.0f, -kInfF}}) {
        f.propagate(dx, dy, dh);
        ASSERT_TRUE(sameCloud(f, reference));
    }
    ParticleFilter moved = spreadFilter();
    f.propagate(0.01f, 0.0f, 0.0f);
    moved.propagate(0.01f, 0.0f, 0.0f);  // the same engine state: no draw was consumed
    EXPECT_TRUE(sameCloud(f, moved));
}

// An observed value that is not finite makes its axis unmeasured: the update
// equals one with an infinite sigma on that axis (same draws, same cloud).
class NonFiniteObservedAxis : public ::testing::TestWithParam<int> {};

// The parameter is the axis: 0 for x, 1 for y, 2 for heading.
TEST_P(NonFiniteObservedAxis, CountsAsUnmeasured) {
    const int axis = GetParam();
    Observation broken = observationAt({1.02f, 1.97f, 0, 0.45f}, 0.01, 0.01, 0.05);
    // Copied before the NaN is written, so this observation keeps its finite value and differs
    // from the other only in the sigma of that axis.
    Observation unmeasured = broken;
    float* const values[] = {&broken.pose.x, &broken.pose.y, &broken.pose.heading};
    *values[axis] = std::numeric_limits<float>::quiet_NaN();
    unmeasured.sigma[static_cast<std::size_t>(axis)] = kInf;
    ParticleFilter f = spreadFilter();
    ParticleFilter g = spreadFilter();
    f.update(broken);
    g.update(unmeasured);
    // The clouds match only if both updates skip the axis in the scoring and in the injection
    // draws; one extra draw would shift all later ones.
    EXPECT_TRUE(sameCloud(f, g));
    EXPECT_EQ(f.estimate().x, g.estimate().x);
    EXPECT_EQ(f.estimate().heading, g.estimate().heading);
}

INSTANTIATE_TEST_SUITE_P(ParticleFilter, NonFiniteObservedAxis, ::testing::Values(0, 1, 2));

TEST(ParticleFilter, ParticlesAndEstimateStayFiniteWhateverTheInputs) {
    // ASSERT needs a function returning void and leaves only this lambda, so the test goes on to
    // its next step after a failure.
    const auto expectFinite = [](const ParticleFilter& f) {
        for (const Particle& p : f.particles()) {
            ASSERT_TRUE(std::isfinite(p.pose.x) && std::isfinite(p.pose.y) && std::isfinite(p.pose.z) &&
                        std::isfinite(p.pose.heading) && std::isfinite(p.weight));
        }
        const Pose e = f.estimate();
        ASSERT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z) && std::isfinite(e.heading));
    };
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    LocalizationConfig wild;
    wild.process_translation_noise_m = kInf;  // noise that overflows every particle
    wild.process_heading_noise_rad = 1e300;
    ParticleFilter f(wild);
    // x and z fall back to the new filter's estimate, which is 0, while y and heading are taken as
    // given. A deviate scaled by 1e300 lies outside the range of float and must not reach a
    // particle.
    f.seedAround({kNaN, 1.0f, kNaN, 0.5f}, 1e300, 0.01, 0.01);  // NaN components keep the estimate's
    expectFinite(f);
    EXPECT_EQ(f.estimate().x, 0.0f);
    EXPECT_EQ(f.estimate().y, 1.0f);
    f.propagate(0.01f, 0.0f, 0.0f);
    expectFinite(f);
    f.update(observationAt({1.0f, 1.0f, 0, 0.0f}, 1e300, 1e300, 1e300));  // injection draws overflow
    expectFinite(f);
    // No value is finite, so every axis counts as unmeasured despite the finite sigmas.
    f.update(observationAt({kNaN, kNaN, kNaN, kNaN}, 0.01, 0.01, 0.01));
    expectFinite(f);

    // One bad coordinate rejects the whole set with an exception.
    EXPECT_THROW(f.setParticles({{{0, kNaN, 0, 0}, 1.0}}), std::invalid_argument);
    expectFinite(f);  // the cloud was kept
}

TEST(ParticleFilter, PropagationUsesTableAxesNotTheParticleHeading) {
    LocalizationConfig quiet;
    quiet.process_translation_noise_m = 0.0;
    quiet.process_translation_noise_per_m = 0.0;
    quiet.process_heading_noise_rad = 0.0;
    quiet.process_heading_noise_per_rad = 0.0;
    ParticleFilter f(quiet);
    // The cloud faces along +y. If the delta were turned into the particle's own frame, the step
    // of 0.1 would end at y = 1.1 instead of x = 1.1.
    f.seedAround({1.0f, 1.0f, 0.5f, static_cast<float>(kPi / 2)}, 0.0001, 0.0001, 0.0001);
    f.propagate(0.1f, 0.0f, 0.0f);
    EXPECT_NEAR(f.estimate().x, 1.1f, 1e-3f);
    EXPECT_NEAR(f.estimate().y, 1.0f, 1e-3f);
    // z has no part in the motion and stays exactly as seeded.
    EXPECT_EQ(f.estimate().z, 0.5f);
}

TEST(ParticleFilter, ZeroDeltaStillDiffusesWithTheFixedNoise) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0, 0, 0, 0}, 1e-9, 1e-9, 1e-9);
    f.propagate(0, 0, 0);
    double var_x = 0.0, var_h = 0.0;
    for (const Particle& p : f.particles()) {
        // The noise is centred on the seed at 0, so the mean square around 0 serves as the
        // variance.
        var_x += p.pose.x * p.pose.x;
        var_h += p.pose.heading * p.pose.heading;
    }
    // The expected values are the default fixed noise, 0.002 m and 0.01 rad. The standard error of
    // a sigma taken from 128 samples is about 6 percent of it, so both tolerances are nearly five
    // standard errors.
    EXPECT_NEAR(std::sqrt(var_x / 128), 0.002, 0.0006);
    EXPECT_NEAR(std::sqrt(var_h / 128), 0.01, 0.003);
}

TEST(ParticleFilter, SystematicResamplingCopiesByWeight) {
    ParticleFilter f(LocalizationConfig{});
    // The cloud size follows the particles given here, 4, and not the configured count. The
    // thresholds are u, u + 0.25, u + 0.5 and u + 0.75 with u below 0.25: the first three fall
    // within the 0.75 of particle 1, the last in particle 3, whatever u is drawn.
    f.setParticles({{{0, 0, 0, 0}, 0.0}, {{1, 0, 0, 0}, 0.75}, {{2, 0, 0, 0}, 0.0}, {{3, 0, 0, 0}, 0.25}});
    f.resampleSystematic();
    ASSERT_EQ(f.particles().size(), 4u);
    EXPECT_EQ(f.particles()[0].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[1].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[2].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[3].pose.x, 3.0f);
    // The copies carry the weight now, so the weights must be reset to 1/4; keeping the old ones
    // would count them twice.
    expectUniform(f);
}

// --- surface measurements ----------------------------------------------------

using SK = Observation::SurfaceKind;
using vorn::testing::surfaceOnly;

TEST(ParticleFilter, DetectedLineWithoutLinesFallsBackToUniformWeights) {
    // There is a map, so surfaces are scored, but it has no segments at all and thus no line at a
    // finite distance.
    WorldMap walls_only;
    walls_only.width = 300;
    walls_only.height = 200;
    ParticleFilter f = spreadFilter({}, walls_only);
    Observation o = surfaceOnly(SK::LINE, true, 1.0);
    o.pose = {1.0f, 2.0f, 0, 0.5f};
    // The pose terms alone would give the particles different weights; uniform ones show that the
    // impossible line overrode them all.
    o.sigma = {0.05, 0.05, 0.2};
    f.update(o);
    expectUniform(f);
}

TEST(ParticleFilter, SurfaceMeasurementsNeedAMap) {
    // Neither filter has a map; the two names refer to the surface measurement in the observation.
    ParticleFilter with = spreadFilter();
    ParticleFilter without = spreadFilter();
    Observation o = observationAt({1.0f, 2.0f, 0, 0.5f}, 0.05, 0.05, 0.2);
    without.update(o);
    o.surface_measurements.push_back({SK::WALL, {10, 0}, true, 0.5});
    with.update(o);
    EXPECT_TRUE(sameCloud(with, without));
}

// After every operation that writes headings the estimate is the weighted
// mean taken with the library's sine and cosine of every heading, bit for bit.
TEST(ParticleFilter, EstimateIsTheExactWeightedMeanAfterEveryOperation) {
    LocalizationConfig config;
    // Resampling at this ratio happens whenever the weights are not perfectly uniform, so the
    // updates below score, resample and inject before the estimate is taken.
    config.resample_effective_sample_ratio = 1.0;  // resample on every update
    ParticleFilter f = spreadFilter(config);
    const auto expectExact = [&f](const char* after) {
        const auto exact = vorn::testing::exactMean(f.particles());
        // Checked first because the mean is dereferenced below; a cloud without one would make
        // that undefined.
        ASSERT_TRUE(exact) << after;
        const Pose e = f.estimate();
        EXPECT_EQ(e.x, exact->x) << after;
        EXPECT_EQ(e.y, exact->y) << after;
        EXPECT_EQ(e.heading, exact->heading) << after;
    };
    // Turning headings near 0.5 by 3.0 takes most of the cloud past pi, so the mean is taken over
    // wrapped headings.
    f.propagate(0.01f, 0.02f, 3.0f);
    expectExact("propagation");
    f.update(observationAt({1.0f, 2.0f, 0, -2.9f}, 0.05, 0.05, 0.3));
    expectExact("update");
    f.update(observationAt({1.0f, 2.0f, 0, 0.0f}, 0.05, 0.05, kInf));  // injection keeps the headings
    expectExact("update without heading");
    f.resampleSystematic();
    f.updateEstimate();
    expectExact("resampling");
    // Headings that cancel out: the sums carry no direction to speak of.
    f.setParticles({{{0, 0, 0, 1.0f}, 0.5}, {{0, 0, 0, 1.0f - static_cast<float>(kPi)}, 0.5}});
    f.updateEstimate();
    expectExact("setParticles");
}

// --- the estimate against the Gaussian posterior ------------------------------

struct PosteriorCase {
    const char* name;
    std::array<double, 3> observation_sigma;  // x, y (m), heading (rad); inf: not measured
};

class PosteriorMean : public ::testing::TestWithParam<PosteriorCase> {};

// A Gaussian prior cloud weighted by a pose-only observation (no injection, no
// resampling) estimates the Gaussian posterior mean on every axis: the
// precision-weighted mean (a / s^2 + b / t^2) / (1 / s^2 + 1 / t^2) of the
// prior mean a and the observed value b, or a on an unmeasured axis. The
// estimate is a self-normalised weighted mean of N prior samples; its
// standard error is sqrt(sum w_i^2 (v_i - estimate)^2) with the normalised
// weights w_i, and the estimate must lie within 4 of those (plus the float
// resolution of the estimate). The heading stays far from the wrap, where the
// circular mean of a Gaussian is its mean.
TEST_P(PosteriorMean, EstimateIsThePrecisionWeightedMean) {
    const PosteriorCase& c = GetParam();
    LocalizationConfig config;
    config.particle_count = 20000;
    // Injected particles come from the observation and not from the prior, and resampling resets
    // the weights; either would break the error formula, which assumes weighted prior samples.
    config.observation_injection_ratio = 0.0;
    config.resample_effective_sample_ratio = 0.0;
    ParticleFilter f(config);
    const std::array<double, 3> prior_mean{1.0, 2.0, 0.5};
    const std::array<double, 3> prior_sigma{0.05, 0.04, 0.1};
    f.seedAround(
        {static_cast<float>(prior_mean[0]), static_cast<float>(prior_mean[1]), 0, static_cast<float>(prior_mean[2])},
        prior_sigma[0], prior_sigma[1], prior_sigma[2]);
    const Pose observed{1.06f, 1.95f, 0, 0.6f};
    // Taken from the floats the filter receives, so rounding 1.06 to float does not count as an
    // error of the estimate.
    const std::array<double, 3> observed_value{observed.x, observed.y, observed.heading};
    f.update(observationAt(observed, c.observation_sigma[0], c.observation_sigma[1], c.observation_sigma[2]));

    const Pose e = f.estimate();
    const std::array<double, 3> estimate{e.x, e.y, e.heading};
    const std::array<const char*, 3> axis_name{"x", "y", "heading"};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double s2 = prior_sigma[axis] * prior_sigma[axis];
        const double t = c.observation_sigma[axis];
        // For x in the first case, prior 1.0 with 0.05 and observation 1.06 with 0.03 give (400 +
        // 1177.8) / (400 + 1111.1), about 1.044: nearer to the observation, which is the more
        // precise.
        const double expected =
            std::isfinite(t) ? (prior_mean[axis] / s2 + observed_value[axis] / (t * t)) / (1.0 / s2 + 1.0 / (t * t))
                             : prior_mean[axis];
        double variance = 0.0;
        for (const Particle& p : f.particles()) {
            const std::array<double, 3> v{p.pose.x, p.pose.y, p.pose.heading};
            // Squared weights make the tolerance follow the effective sample size: the fewer
            // particles carry the weight, the wider it gets.
            variance += p.weight * p.weight * (v[axis] - estimate[axis]) * (v[axis] - estimate[axis]);
        }
        const double float_resolution = 4.0 * std::numeric_limits<float>::epsilon();  // values below 4
        EXPECT_NEAR(estimate[axis], expected, 4.0 * std::sqrt(variance) + float_resolution) << axis_name[axis];
    }
}

// The second case leaves y at its prior mean of 2.0, while x and heading are drawn towards the
// observation, to about 1.052 and 0.58.
INSTANTIATE_TEST_SUITE_P(Filter, PosteriorMean,
                         ::testing::Values(PosteriorCase{"allAxes", {0.03, 0.05, 0.1}},
                                           PosteriorCase{"yUnmeasured", {0.02, kInf, 0.05}}),
                         [](const auto& info) { return std::string(info.param.name); });
