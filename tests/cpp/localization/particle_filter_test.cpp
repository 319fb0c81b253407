#include "libvorn/localization/particle_filter.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "libvorn/localization/deviates.h"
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

bool sameCloud(const ParticleFilter& a, const ParticleFilter& b) {
    if (a.particles().size() != b.particles().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.particles().size(); ++i) {
        const Particle& p = a.particles()[i];
        const Particle& q = b.particles()[i];
        if (p.pose.x != q.pose.x || p.pose.y != q.pose.y || p.pose.heading != q.pose.heading ||
            p.weight != q.weight) {
            return false;
        }
    }
    return true;
}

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

void expectUniform(const ParticleFilter& f) {
    const double uniform = 1.0 / static_cast<double>(f.particles().size());
    for (const Particle& p : f.particles()) {
        ASSERT_DOUBLE_EQ(p.weight, uniform);
    }
}

}  // namespace

TEST(Deviates, NormalHasTheRequestedSpreadAndPairsDrawsThroughTheCache) {
    loc::Mt19937 engine(7);
    loc::NormalDeviate draw(2.0);
    double sum = 0.0, sum_sq = 0.0;
    constexpr int kDraws = 200000;
    for (int i = 0; i < kDraws; ++i) {
        const double v = draw(engine);
        sum += v;
        sum_sq += v * v;
    }
    const double mean = sum / kDraws;
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(sum_sq / kDraws - mean * mean), 2.0, 0.02);

    // The second draw comes from the cache and consumes no engine output.
    loc::Mt19937 a(11), b(11);
    loc::NormalDeviate pair(1.0), single(1.0);
    pair(a);
    pair(a);
    single(b);
    EXPECT_EQ(a, b);
}

TEST(Deviates, UniformIsBuiltFromTwoEngineOutputs) {
    loc::Mt19937 engine(3), raw(3);
    const double u = loc::uniformDeviate(engine);
    const std::uint64_t w1 = raw();
    const std::uint64_t w2 = raw();
    EXPECT_EQ(u, std::ldexp(static_cast<double>(w2 * 2097152u + w1 / 2048u), -53));
    EXPECT_EQ(engine, raw);
}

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
    observed.update(observationAt({5, 5, 0, 1}, kInf, std::nan(""), kInf));
    expectUniform(observed);
    EXPECT_DOUBLE_EQ(observed.effectiveSampleSize(), 128.0);

    double mean_x = 0.0;
    for (const Particle& p : observed.particles()) {
        mean_x += p.pose.x;
    }
    EXPECT_NEAR(observed.estimate().x, mean_x / 128.0, 1e-6);

    // No resampling and no injection draw: the generators are still in step.
    observed.propagate(0, 0, 0);
    twin.propagate(0, 0, 0);
    EXPECT_TRUE(sameCloud(observed, twin));
}

TEST(ParticleFilter, DefaultUpdateRedrawsTheFirst45ParticlesAroundTheObservation) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    f.update(observationAt({0, 0, 0, 2.0f}, 0.01, 0.01, 0.01));
    const auto& cloud = f.particles();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const bool redrawn = std::fabs(cloud[i].pose.x) < 0.05f && std::fabs(cloud[i].pose.y) < 0.05f &&
                             std::fabs(cloud[i].pose.heading - 2.0f) < 0.05f;
        EXPECT_EQ(redrawn, i < 45) << "particle " << i;
    }
}

TEST(ParticleFilter, InjectionLeavesAnUnmeasuredAxisAlone) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({1.0f, 1.0f, 0, 0.5f}, 0.0001, 0.0001, 0.0001);
    f.update(observationAt({0, 3.0f, 0, 0}, kInf, 0.01, kInf));
    for (std::size_t i = 0; i < 45; ++i) {
        EXPECT_NEAR(f.particles()[i].pose.x, 1.0f, 0.001f);
        EXPECT_NEAR(f.particles()[i].pose.y, 3.0f, 0.05f);
        EXPECT_NEAR(f.particles()[i].pose.heading, 0.5f, 0.001f);
    }
}

TEST(ParticleFilter, InjectionCountIsClampedEvenForNonFiniteRatios) {
    LocalizationConfig all;
    all.observation_injection_ratio = 1e300;
    ParticleFilter f(all);
    f.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    f.update(observationAt({0, 0, 0, 0}, 0.01, 0.01, 0.01));
    for (const Particle& p : f.particles()) {
        EXPECT_LT(std::fabs(p.pose.x), 0.1f);
    }

    LocalizationConfig none;
    none.observation_injection_ratio = std::nan("");
    none.resample_effective_sample_ratio = 0.0;
    ParticleFilter g(none);
    g.seedAround({1.0f, 1.0f, 0, 0}, 0.0001, 0.0001, 0.0001);
    g.update(observationAt({0, 0, 0, 0}, 0.01, 0.01, 0.01));
    for (const Particle& p : g.particles()) {
        EXPECT_NEAR(p.pose.x, 1.0f, 0.001f);
    }
}

TEST(ParticleFilter, CircularMeanOfOppositeHeadingsIsNearPi) {
    ParticleFilter f(LocalizationConfig{});
    f.setParticles({{{0, 0, 0, 3.1f}, 0.5}, {{2, 0, 0, -3.1f}, 0.5}});
    f.updateEstimate();
    EXPECT_NEAR(std::fabs(f.estimate().heading), kPi, 1e-6);
    EXPECT_FLOAT_EQ(f.estimate().x, 1.0f);

    // Zero total weight keeps the previous estimate.
    f.setParticles({{{5, 5, 0, 1.0f}, 0.0}});
    f.updateEstimate();
    EXPECT_FLOAT_EQ(f.estimate().x, 1.0f);
}

TEST(ParticleFilter, WrapAngleMapsIntoHalfOpenRange) {
    struct Case {
        float in;
        double out;
    };
    for (const Case& c : {Case{0.0f, 0.0}, Case{3.0f, 3.0}, Case{-3.0f, -3.0}, Case{4.0f, 4.0 - 2 * kPi},
                          Case{-4.0f, -4.0 + 2 * kPi}, Case{7.0f, 7.0 - 2 * kPi}, Case{-20.0f, -20.0 + 6 * kPi}}) {
        EXPECT_NEAR(ParticleFilter::wrapAngle(c.in), c.out, 2e-6) << c.in;
    }
    EXPECT_LT(ParticleFilter::wrapAngle(static_cast<float>(kPi)), 0.0f);  // +pi maps to -pi
    // Inputs whose wrap lands within a float's rounding of +pi or -pi: the result
    // is still inside the range compared exactly, not float(pi) or float(-pi).
    const float pi_f = static_cast<float>(kPi);
    for (const float in : {-9.42477798f, pi_f, -pi_f, 3 * pi_f, -3 * pi_f, std::nextafter(pi_f, 0.0f),
                           std::nextafter(-pi_f, 0.0f), std::nextafter(pi_f, 4.0f)}) {
        const double out = ParticleFilter::wrapAngle(in);
        EXPECT_GE(out, -kPi) << in;
        EXPECT_LT(out, kPi) << in;
        EXPECT_NEAR(std::cos(out), std::cos(static_cast<double>(in)), 1e-6) << in;
    }
}

TEST(ParticleFilter, SeedingWrapsTheEstimateHeading) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0.5f, 0.5f, 0, 7.0f}, 0.0001, 0.0001, 0.0001);  // a cumulative odometry heading
    EXPECT_NEAR(f.estimate().heading, 7.0 - 2 * kPi, 1e-6);
}

TEST(ParticleFilter, EveryStoredHeadingStaysInRange) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0, 0, 0, 3.1f}, 0.1, 0.1, 1.0);
    for (int i = 0; i < 50; ++i) {
        f.propagate(0.01f, 0.0f, (i % 2 == 0) ? 2.9f : -3.05f);
        if (i % 10 == 0) {
            f.update(observationAt({0, 0, 0, -3.14f}, 0.1, 0.1, 0.5));
        }
        for (const Particle& p : f.particles()) {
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
    for (const auto& [dx, dy, dh] : {std::array{kNaN, 0.0f, 0.0f}, std::array{0.0f, kInfF, 0.0f},
                                     std::array{0.0f, 0.0f, -kInfF}}) {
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

TEST_P(NonFiniteObservedAxis, CountsAsUnmeasured) {
    const int axis = GetParam();
    Observation broken = observationAt({1.02f, 1.97f, 0, 0.45f}, 0.01, 0.01, 0.05);
    Observation unmeasured = broken;
    float* const values[] = {&broken.pose.x, &broken.pose.y, &broken.pose.heading};
    *values[axis] = std::numeric_limits<float>::quiet_NaN();
    unmeasured.sigma[static_cast<std::size_t>(axis)] = kInf;
    ParticleFilter f = spreadFilter();
    ParticleFilter g = spreadFilter();
    f.update(broken);
    g.update(unmeasured);
    EXPECT_TRUE(sameCloud(f, g));
    EXPECT_EQ(f.estimate().x, g.estimate().x);
    EXPECT_EQ(f.estimate().heading, g.estimate().heading);
}

INSTANTIATE_TEST_SUITE_P(ParticleFilter, NonFiniteObservedAxis, ::testing::Values(0, 1, 2));

TEST(ParticleFilter, ParticlesAndEstimateStayFiniteWhateverTheInputs) {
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
    f.seedAround({kNaN, 1.0f, kNaN, 0.5f}, 1e300, 0.01, 0.01);  // NaN components keep the estimate's
    expectFinite(f);
    EXPECT_EQ(f.estimate().x, 0.0f);
    EXPECT_EQ(f.estimate().y, 1.0f);
    f.propagate(0.01f, 0.0f, 0.0f);
    expectFinite(f);
    f.update(observationAt({1.0f, 1.0f, 0, 0.0f}, 1e300, 1e300, 1e300));  // injection draws overflow
    expectFinite(f);
    f.update(observationAt({kNaN, kNaN, kNaN, kNaN}, 0.01, 0.01, 0.01));
    expectFinite(f);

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
    f.seedAround({1.0f, 1.0f, 0.5f, static_cast<float>(kPi / 2)}, 0.0001, 0.0001, 0.0001);
    f.propagate(0.1f, 0.0f, 0.0f);
    EXPECT_NEAR(f.estimate().x, 1.1f, 1e-3f);
    EXPECT_NEAR(f.estimate().y, 1.0f, 1e-3f);
    EXPECT_EQ(f.estimate().z, 0.5f);
}

TEST(ParticleFilter, ZeroDeltaStillDiffusesWithTheFixedNoise) {
    ParticleFilter f(LocalizationConfig{});
    f.seedAround({0, 0, 0, 0}, 1e-9, 1e-9, 1e-9);
    f.propagate(0, 0, 0);
    double var_x = 0.0, var_h = 0.0;
    for (const Particle& p : f.particles()) {
        var_x += p.pose.x * p.pose.x;
        var_h += p.pose.heading * p.pose.heading;
    }
    EXPECT_NEAR(std::sqrt(var_x / 128), 0.002, 0.0006);
    EXPECT_NEAR(std::sqrt(var_h / 128), 0.01, 0.003);
}

TEST(ParticleFilter, NormalisationFallsBackToUniformWithoutAFiniteSum) {
    ParticleFilter f(LocalizationConfig{});
    f.setParticles({{{}, -3.0}, {{}, -1.0}, {{}, -1.0 - std::log(3.0)}});
    f.normalizeWeights();
    EXPECT_DOUBLE_EQ(f.particles()[0].weight, std::exp(-2.0) / (1.0 + std::exp(-2.0) + 1.0 / 3.0));
    EXPECT_DOUBLE_EQ(f.particles()[2].weight, f.particles()[1].weight / 3.0);

    // A NaN log-likelihood makes the sum NaN: uniform, like all -inf.
    f.setParticles({{{}, std::nan("")}, {{}, -1.0}, {{}, -2.0}});
    f.normalizeWeights();
    expectUniform(f);

    const double minus_inf = -kInf;
    f.setParticles({{{}, minus_inf}, {{}, minus_inf}, {{}, minus_inf}, {{}, minus_inf}});
    f.normalizeWeights();
    expectUniform(f);
}

TEST(ParticleFilter, SystematicResamplingCopiesByWeight) {
    ParticleFilter f(LocalizationConfig{});
    f.setParticles({{{0, 0, 0, 0}, 0.0}, {{1, 0, 0, 0}, 0.75}, {{2, 0, 0, 0}, 0.0}, {{3, 0, 0, 0}, 0.25}});
    f.resampleSystematic();
    ASSERT_EQ(f.particles().size(), 4u);
    EXPECT_EQ(f.particles()[0].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[1].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[2].pose.x, 1.0f);
    EXPECT_EQ(f.particles()[3].pose.x, 3.0f);
    expectUniform(f);
}

// --- surface measurements ----------------------------------------------------

namespace {

// A 300 x 200 cm table with one line along y = 100 cm.
WorldMap lineTable() {
    WorldMap m;
    m.width = 300;
    m.height = 200;
    m.segments = {{loc::kLineSegment, 0, 100, 300, 100, 1}};
    return m;
}

Observation surfaceOnly(Observation::SurfaceKind kind, bool detected, double sigma_cm) {
    Observation o = observationAt({}, kInf, kInf, kInf);
    Observation::SurfaceMeasurement m;
    m.kind = kind;
    m.detected = detected;
    m.sigma_cm = sigma_cm;
    o.surface_measurements.push_back(m);
    return o;
}

}  // namespace

struct SurfaceCase {
    const char* name;
    Observation::SurfaceKind kind;
    bool detected;
    float y_m;     // robot position, x fixed at 1.5 m
    double expected;
};

class SurfaceLikelihood : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceLikelihood, ScoresTheDistanceToTheNearestSurface) {
    const SurfaceCase& c = GetParam();
    const ParticleFilter f(LocalizationConfig{}, lineTable());
    const Particle p{{1.5f, c.y_m, 0, 0}, 0};
    const double sigma_cm = 2.0;
    EXPECT_NEAR(f.logLikelihood(p, surfaceOnly(c.kind, c.detected, sigma_cm)), c.expected, 1e-4) << c.name;
}

using SK = Observation::SurfaceKind;
INSTANTIATE_TEST_SUITE_P(
    Filter, SurfaceLikelihood,
    ::testing::Values(
        // On the line, 0.5 cm off: Gaussian in 0.25 sigma, no miss penalty.
        SurfaceCase{"detectedHit", SK::LINE, true, 1.005f, -0.5 * 0.0625 - std::log(2.0)},
        // 3 cm off: outside the 0.75 cm threshold, 0.5 extra.
        SurfaceCase{"detectedMiss", SK::LINE, true, 1.03f, -0.5 * 2.25 - std::log(2.0) - 0.5},
        SurfaceCase{"absentButHit", SK::LINE, false, 1.005f, -(0.5 * 0.0625 + 1.0)},
        SurfaceCase{"absentAndMissed", SK::LINE, false, 1.03f, -std::exp(-0.5 * 2.25)},
        // Walls are the table edges here: 4 cm from the bottom edge.
        SurfaceCase{"wallEdgeMiss", SK::WALL, true, 0.04f, -0.5 * 4.0 - std::log(2.0) - 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParticleFilter, DetectedLineWithoutLinesFallsBackToUniformWeights) {
    WorldMap walls_only;
    walls_only.width = 300;
    walls_only.height = 200;
    ParticleFilter f = spreadFilter({}, walls_only);
    Observation o = surfaceOnly(SK::LINE, true, 1.0);
    o.pose = {1.0f, 2.0f, 0, 0.5f};
    o.sigma = {0.05, 0.05, 0.2};
    f.update(o);
    expectUniform(f);
}

TEST(ParticleFilter, SurfaceMeasurementsNeedAMap) {
    ParticleFilter with = spreadFilter();
    ParticleFilter without = spreadFilter();
    Observation o = observationAt({1.0f, 2.0f, 0, 0.5f}, 0.05, 0.05, 0.2);
    without.update(o);
    o.surface_measurements.push_back({SK::WALL, {10, 0}, true, 0.5});
    with.update(o);
    EXPECT_TRUE(sameCloud(with, without));
}
