#include "libvorn/localization/systematic_resampler.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/particle_filter.h"

namespace loc = libvorn::localization;
using loc::Particle;

namespace {

std::vector<Particle> weighted(const std::vector<double>& weights) {
    std::vector<Particle> cloud;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        cloud.push_back({{static_cast<float>(i), 0, 0, 0}, weights[i]});
    }
    return cloud;
}

struct SourcesCase {
    const char* name;
    std::vector<double> weights;
    double u;
    std::vector<std::size_t> expected;
};

class SystematicSources : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(SystematicSources, PicksByCumulativeWeight) {
    const SourcesCase& c = GetParam();
    std::vector<std::size_t> sources{99};  // stale content is replaced
    loc::systematicSources(weighted(c.weights), c.u, sources);
    EXPECT_EQ(sources, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Resampler, SystematicSources,
                         ::testing::Values(
                             // Pointers at 0.125, 0.375, 0.625, 0.875: zero weights are never picked.
                             SourcesCase{"skipsZeroWeights", {0.0, 0.75, 0.0, 0.25}, 0.5, {1, 1, 1, 3}},
                             SourcesCase{"offsetNearOne", {0.0, 0.75, 0.0, 0.25}, 0.999, {1, 1, 1, 3}},
                             SourcesCase{"uniformKeepsEachOnce", {1.0 / 3, 1.0 / 3, 1.0 / 3}, 0.5, {0, 1, 2}},
                             // Weights summing below 1: the last pointer stays on the last particle.
                             SourcesCase{"shortSumEndsOnTheLast", {0.5, 0.3}, 0.9, {0, 1}},
                             SourcesCase{"empty", {}, 0.5, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Over many seeds the filter's resampling copies each particle N w times on
// average, and every single resampling floor(N w) or ceil(N w) times: the
// offset is uniform and the pointers are 1/N apart.
TEST(SystematicResampling, CopyCountsFollowTheWeightsOverManySeeds) {
    // N w, none an integer except the zero, summing to N = 8.
    constexpr std::array<double, 8> kExpected{0.3, 1.7, 0.0, 2.45, 0.8, 1.25, 0.6, 0.9};
    constexpr std::size_t kN = kExpected.size();
    std::vector<double> weights;
    for (const double e : kExpected) {
        weights.push_back(e / static_cast<double>(kN));
    }
    constexpr int kSeeds = 4000;
    std::array<double, kN> total{};
    for (int seed = 1; seed <= kSeeds; ++seed) {
        loc::LocalizationConfig config;
        config.rng_seed = static_cast<std::uint32_t>(seed);
        loc::ParticleFilter filter(config);
        filter.setParticles(weighted(weights));
        filter.resampleSystematic();
        std::array<int, kN> count{};
        for (const Particle& p : filter.particles()) {
            ++count[static_cast<std::size_t>(p.pose.x)];
        }
        for (std::size_t i = 0; i < kN; ++i) {
            ASSERT_GE(count[i], std::floor(kExpected[i])) << "particle " << i << ", seed " << seed;
            ASSERT_LE(count[i], std::ceil(kExpected[i])) << "particle " << i << ", seed " << seed;
            total[i] += count[i];
        }
    }
    // A count is floor + 1 with probability f = frac(N w): its variance is
    // f (1 - f), so the mean over the seeds lies within 4 standard errors.
    for (std::size_t i = 0; i < kN; ++i) {
        const double f = kExpected[i] - std::floor(kExpected[i]);
        const double standard_error = std::sqrt(f * (1.0 - f) / kSeeds);
        EXPECT_NEAR(total[i] / kSeeds, kExpected[i], 4.0 * standard_error) << "particle " << i;
    }
}

}  // namespace
