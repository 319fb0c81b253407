#include "libvorn/localization/observation_likelihood.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_references.h"
#include "libvorn/localization/fast_exp_log.h"
#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/surface_index.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using libvorn::map::WorldMap;
using loc::Observation;
using loc::ObservationLikelihood;
using SK = Observation::SurfaceKind;
using vorn::testing::surfaceOnly;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

Observation observationAt(Pose pose, std::array<double, 3> sigma) {
    Observation o;
    o.pose = pose;
    o.sigma = sigma;
    return o;
}

// -0.5 (e / s)^2 - ln s
double gaussianTerm(double error, double sigma) { return -0.5 * (error / sigma) * (error / sigma) - std::log(sigma); }

struct PoseCase {
    const char* name;
    Pose particle;
    Pose observed;
    std::array<double, 3> sigma;
    double expected;
};

class PoseTerms : public ::testing::TestWithParam<PoseCase> {};

TEST_P(PoseTerms, SumTheGaussianTermsOfTheMeasuredAxes) {
    const PoseCase& c = GetParam();
    const ObservationLikelihood likelihood(observationAt(c.observed, c.sigma));
    // Relative: the errors are float differences.
    EXPECT_NEAR(likelihood(c.particle, nullptr), c.expected, 1e-5 * std::fabs(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Likelihood, PoseTerms,
                         ::testing::Values(PoseCase{"allAxes",
                                                    {1.0f, 2.0f, 0, 0.5f},
                                                    {1.01f, 1.98f, 0, 0.45f},
                                                    {0.01, 0.02, 0.1},
                                                    gaussianTerm(0.01, 0.01) + gaussianTerm(0.02, 0.02) +
                                                        gaussianTerm(0.05, 0.1)},
                                           // Infinite or NaN sigma: the axis adds nothing, however far off.
                                           PoseCase{"unmeasuredSigmas",
                                                    {1.0f, 2.0f, 0, 0.5f},
                                                    {9.0f, -9.0f, 0, 0.45f},
                                                    {kInf, kNaN, 0.1},
                                                    gaussianTerm(0.05, 0.1)},
                                           // A NaN observed value makes its axis unmeasured as well.
                                           PoseCase{"nanObservedValue",
                                                    {1.0f, 2.0f, 0, 0.5f},
                                                    {std::nanf(""), 2.0f, 0, 0.45f},
                                                    {0.01, 0.02, 0.1},
                                                    gaussianTerm(0.0, 0.02) + gaussianTerm(0.05, 0.1)},
                                           // Zero and negative sigmas are raised to 1e-6.
                                           PoseCase{"flooredSigmas",
                                                    {1.0f, 2.0f, 0, 0.5f},
                                                    {1.0f, 2.0f, 0, 0.5f},
                                                    {0.0, -1.0, kInf},
                                                    2.0 * gaussianTerm(0.0, 1e-6)},
                                           // 3.1 against -3.1 is 0.083 apart across the wrap, not 6.2.
                                           PoseCase{"headingAcrossTheWrap",
                                                    {0, 0, 0, 3.1f},
                                                    {0, 0, 0, -3.1f},
                                                    {kInf, kInf, 0.1},
                                                    gaussianTerm(6.2 - 2.0 * kPi, 0.1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 300 x 200 cm table with one line along y = 100 cm.
loc::SurfaceIndex lineTable() {
    WorldMap m;
    m.width = 300;
    m.height = 200;
    m.segments = {{loc::kLineSegment, 0, 100, 300, 100, 1}};
    return loc::SurfaceIndex(m);
}

struct SurfaceCase {
    const char* name;
    SK kind;
    bool detected;
    float y_m;  // robot position, x fixed at 1.5 m
    double expected;
};

class SurfaceTerms : public ::testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceTerms, ScoreTheDistanceToTheNearestSurface) {
    const SurfaceCase& c = GetParam();
    const loc::SurfaceIndex table = lineTable();
    const ObservationLikelihood likelihood(surfaceOnly(c.kind, c.detected, 2.0));
    EXPECT_NEAR(likelihood({1.5f, c.y_m, 0, 0}, &table), c.expected, 1e-4) << c.name;
    EXPECT_EQ(likelihood({1.5f, c.y_m, 0, 0}, nullptr), 0.0) << "without a map";
}

INSTANTIATE_TEST_SUITE_P(Likelihood, SurfaceTerms,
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

TEST(ObservationLikelihood, TakingAnotherObservationDropsTheEarlierReadings) {
    const loc::SurfaceIndex table = lineTable();
    Observation with_surfaces = surfaceOnly(SK::LINE, true, 0.001);  // floored sigma: a huge term far from the line
    with_surfaces.surface_measurements.push_back(with_surfaces.surface_measurements[0]);
    ObservationLikelihood likelihood(with_surfaces);
    const Pose far_off{1.5f, 0.5f, 0, 0};
    EXPECT_LT(likelihood(far_off, &table), -1e6);
    likelihood.assign(surfaceOnly(SK::WALL, false, 1000.0));
    // One absent wall reading, 50 cm from the nearest edge: -exp(-0.5 (50 / 1000)^2).
    EXPECT_NEAR(likelihood(far_off, &table), -std::exp(-0.5 * 0.0025), 1e-6);
}

// An exponential skipped as negligible would not have changed the
// log-likelihood: checked around the threshold, at powers of two (where the
// spacing of doubles halves on one side) and for both signs.
TEST(ObservationLikelihood, SkipsOnlyExponentialsThatCannotChangeTheSum) {
    const double lls[] = {-10.0, 10.0, -8.0, 8.0, 1.0, -1.0, -0.75, 3.9, -1234.5, 1e-300, -4.4e15, 0x1p-1000};
    int skipped = 0;
    for (const double l : lls) {
        for (double e = -800.0; e < 0.0; e += 0.0625) {
            if (loc::negligibleExp(l, e)) {
                ++skipped;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(l - std::exp(e)), std::bit_cast<std::uint64_t>(l))
                    << "l " << l << ", e " << e;
            }
        }
    }
    EXPECT_GT(skipped, 0);
    EXPECT_TRUE(loc::negligibleExp(-10.0, -50.0));
    const double inf = std::numeric_limits<double>::infinity();
    for (const double l : {0.0, -0.0, inf, -inf, std::nan(""), 1e-310}) {
        EXPECT_FALSE(loc::negligibleExp(l, -800.0)) << l;
    }
    EXPECT_FALSE(loc::negligibleExp(-10.0, std::nan("")));
}

// A whole cloud scored through the index (queries skipped where a cell proves
// them irrelevant, two candidates folded at once) against the terms as
// documented, taken with the linear scans, bit for bit: near and far from
// surfaces, hits and misses, on and off the table; on a sparse map and on a
// dense one, where every particle of a block needs its query.
class CloudScore : public ::testing::TestWithParam<int> {};

TEST_P(CloudScore, ScoresACloudAsTheLinearScansDo) {
    std::mt19937 engine(4242);
    const auto uniform = [&engine](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(engine);
    };
    WorldMap m{300, 200, {}};
    for (int i = 0; i < GetParam(); ++i) {
        const float x = uniform(0, 300);
        const float y = uniform(0, 200);
        m.segments.push_back(
            {static_cast<std::uint8_t>(i % 2), x, y, x + uniform(-15, 15), y + uniform(-15, 15), uniform(0, 4)});
    }
    const loc::SurfaceIndex index(m);
    Observation o = observationAt({1.2f, 0.9f, 0, 0.4f}, {0.02, 0.02, 0.05});
    using SM = Observation::SurfaceMeasurement;
    o.surface_measurements = {SM{SK::LINE, {8, 0}, true, 1.0}, SM{SK::LINE, {-8, 0}, false, 1.0},
                              SM{SK::WALL, {0, 9}, false, 2.0}, SM{SK::WALL, {0, -9}, true, 2.0},
                              SM{SK::LINE, {0, 0}, false, 0.3}};
    std::vector<loc::Particle> cloud;
    for (int i = 0; i < 3000; ++i) {
        const bool near_observation = i % 3 == 0;
        const Pose pose = near_observation ? Pose{1.2f + uniform(-0.03f, 0.03f), 0.9f + uniform(-0.03f, 0.03f), 0,
                                                  0.4f + uniform(-0.1f, 0.1f)}
                                           : Pose{uniform(-0.2f, 3.2f), uniform(-0.2f, 2.2f), 0, uniform(-3.1f, 3.1f)};
        cloud.push_back({pose, 0.0});
    }
    std::vector<double> scored(cloud.size());
    const ObservationLikelihood likelihood(o);
    likelihood.score(cloud, &index, scored);

    const ObservationLikelihood pose_only(observationAt(o.pose, o.sigma));
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const Pose& pose = cloud[i].pose;
        double ll = pose_only(pose, nullptr);
        const float c = std::cos(pose.heading);
        const float s = std::sin(pose.heading);
        for (const SM& reading : o.surface_measurements) {
            const loc::TablePoint p = loc::projectSensor(pose.x * 100.0f, pose.y * 100.0f, c, s, reading.sensor);
            const loc::NearestSurface n =
                reading.kind == SK::LINE ? loc::nearestLine(m, p.x_cm, p.y_cm) : loc::nearestWall(m, p.x_cm, p.y_cm);
            const double sigma = std::max(loc::kMinSurfaceSigma_cm, reading.sigma_cm);
            const double r = static_cast<double>(n.distance_cm) / sigma;
            const double q = 0.5 * r * r;
            if (reading.detected) {
                const double l = ll - q - std::log(sigma);
                ll = n.hit ? l : l - ObservationLikelihood::kMissedHitPenalty;
            } else if (n.hit) {
                ll -= q + ObservationLikelihood::kFalseHitPenalty;
            } else {
                ll -= std::exp(-0.5 * r * r);
            }
        }
        ASSERT_EQ(std::bit_cast<std::uint64_t>(scored[i]), std::bit_cast<std::uint64_t>(ll))
            << "particle " << i << " at " << pose.x << ", " << pose.y << ", " << pose.heading;
    }
}

INSTANTIATE_TEST_SUITE_P(Likelihood, CloudScore, ::testing::Values(40, 1000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "segments";
                         });

// With the false-reading mixture each reading's term t, scored from its own
// start (0 detected, -1 absent), is mixed as (1 - p) e^(t - peak) + p; the
// product over the readings is taken once to a logarithm. Against that
// arithmetic written out per particle, bit for bit: on a map where some
// readings come near a surface in every block of particles, and on one whose
// absent readings no particle's sensor comes near (all of a block at the peak).
struct MixtureCase {
    const char* name;
    int segments;
    float spread_m;  // of the cloud around the observed pose, each axis
};

class MixtureScore : public ::testing::TestWithParam<MixtureCase> {};

TEST_P(MixtureScore, MixesEachReadingAsDocumented) {
    constexpr double kP = 0.05;
    std::mt19937 engine(99);
    const auto uniform = [&engine](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(engine);
    };
    WorldMap m{300, 200, {}};
    m.segments.push_back({0, 120, 20, 120, 180, 2});  // a line across the middle
    for (int i = 1; i < GetParam().segments; ++i) {
        const float x = uniform(0, 300);
        const float y = uniform(0, 200);
        m.segments.push_back(
            {static_cast<std::uint8_t>(i % 2), x, y, x + uniform(-15, 15), y + uniform(-15, 15), uniform(0, 4)});
    }
    const loc::SurfaceIndex index(m);
    using SM = Observation::SurfaceMeasurement;
    Observation o = observationAt({1.2f, 0.9f, 0, 0.0f}, {kInf, kInf, kInf});
    o.surface_measurements = {SM{SK::LINE, {0, 0}, true, 0.5}, SM{SK::LINE, {-8, 0}, false, 1.0},
                              SM{SK::WALL, {0, 9}, false, 2.0}};
    std::vector<loc::Particle> cloud;
    const float spread = GetParam().spread_m;
    for (int i = 0; i < 1000; ++i) {
        cloud.push_back(
            {Pose{1.2f + uniform(-spread, spread), 0.9f + uniform(-spread, spread), 0, uniform(-0.05f, 0.05f)}, 0.0});
    }
    ObservationLikelihood likelihood;
    likelihood.assign(o, kP);
    std::vector<double> scored(cloud.size());
    likelihood.score(cloud, &index, scored);

    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const Pose& pose = cloud[i].pose;
        const float c = std::cos(pose.heading);
        const float s = std::sin(pose.heading);
        double mixed = 1.0;
        double peaks = 0.0;
        for (const SM& reading : o.surface_measurements) {
            const loc::TablePoint p = loc::projectSensor(pose.x * 100.0f, pose.y * 100.0f, c, s, reading.sensor);
            const loc::NearestSurface n =
                reading.kind == SK::LINE ? loc::nearestLine(m, p.x_cm, p.y_cm) : loc::nearestWall(m, p.x_cm, p.y_cm);
            const double r = static_cast<double>(n.distance_cm) / reading.sigma_cm;
            const double q = 0.5 * r * r;
            const double start = reading.detected ? 0.0 : -1.0;
            double term = start;
            if (reading.detected) {
                term = term - q - std::log(reading.sigma_cm);
                term = n.hit ? term : term - ObservationLikelihood::kMissedHitPenalty;
            } else if (n.hit) {
                term -= q + ObservationLikelihood::kFalseHitPenalty;
            } else if (!loc::negligibleExp(term, -0.5 * r * r)) {
                term -= std::exp(-0.5 * r * r);
            }
            const double peak = (reading.detected ? -std::log(reading.sigma_cm) : 0.0) + start;
            peaks += peak - start;
            mixed *= (1.0 - kP) * loc::fast_math::expNonPositive(term - peak) + kP;
        }
        const double ll = 0.0 + (peaks + loc::fast_math::logPositive(loc::fast_math::atLeast(mixed, 1e-300)));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(scored[i]), std::bit_cast<std::uint64_t>(ll))
            << "particle " << i << " at " << pose.x << ", " << pose.y << ", " << pose.heading;
    }
}

INSTANTIATE_TEST_SUITE_P(Likelihood, MixtureScore,
                         ::testing::Values(MixtureCase{"near_surfaces", 200, 0.3f},
                                           MixtureCase{"absent_readings_far_from_all", 1, 0.02f}),
                         [](const ::testing::TestParamInfo<MixtureCase>& info) { return info.param.name; });

}  // namespace
