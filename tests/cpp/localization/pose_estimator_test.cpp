/*
 * Checks weightedMean, which reduces a ParticleCloud to one pose, first on small clouds worked out
 * by hand and then against a reference, exactMean. The parameterised suite builds each cloud shape
 * from seeds 1 to 300, assigns it to a cloud and gives the same particles to both functions. The
 * seeds are fixed and a failure prints the case and the seed, which is enough to rebuild the
 * cloud.
 */
#include "libvorn/localization/pose_estimator.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_references.h"
#include "libvorn/localization/heading.h"

namespace loc = libvorn::localization;
using loc::ParticleCloud;

namespace {

constexpr double kPi = std::numbers::pi;

TEST(WeightedMean, AveragesHeadingsOnTheCircle) {
    ParticleCloud cloud;
    // The headings lie 2*pi - 6.2, about 0.083 rad, apart across the wrap. Their sines cancel and
    // their cosines add up, so the mean points at pi.
    cloud.assign({{{0, 0, 0, 3.1f}, 0.5}, {{2, 0, 0, -3.1f}, 0.5}});
    const auto mean = loc::weightedMean(cloud);
    ASSERT_TRUE(mean);
    // Plus and minus pi are the same direction, so the sign is left open.
    EXPECT_NEAR(std::fabs(mean->heading), kPi, 1e-6);  // not 0
    EXPECT_FLOAT_EQ(mean->x, 1.0f);

    // Weights need not be normalised: 3:1 puts x a quarter of the way.
    cloud.assign({{{0, 4, 0, 0.0f}, 3.0}, {{2, 0, 0, 1.0f}, 1.0}});
    const auto skewed = loc::weightedMean(cloud);
    ASSERT_TRUE(skewed);
    EXPECT_FLOAT_EQ(skewed->x, 0.5f);
    EXPECT_FLOAT_EQ(skewed->y, 3.0f);
    // The weighted unit vectors sum to (3.540, 0.841), a direction of about 0.233 rad; averaging
    // the angles themselves would give 0.25.
    EXPECT_NEAR(skewed->heading, std::atan2(std::sin(1.0), 3.0 + std::cos(1.0)), 1e-6);
}

TEST(WeightedMean, NothingWithoutPositiveTotalWeight) {
    ParticleCloud cloud;
    EXPECT_FALSE(loc::weightedMean(cloud));
    // One particle, but a total weight of zero, so there is nothing to divide by.
    cloud.assign({{{5, 5, 0, 1.0f}, 0.0}});
    EXPECT_FALSE(loc::weightedMean(cloud));
}

struct CloudCase {
    const char* name;
    // The heading of particle i of n.
    std::function<float(std::mt19937&, int i, int n)> heading;
    int size;
};

class WeightedMeanAgreement : public ::testing::TestWithParam<CloudCase> {};

TEST_P(WeightedMeanAgreement, IsTheExactMeanBitForBit) {
    const CloudCase& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 engine(seed);
        std::uniform_real_distribution<double> weight(0.0, 1.0);
        std::vector<loc::Particle> particles;
        for (int i = 0; i < c.size; ++i) {
            // Braced initialisers run left to right, so x, heading and weight are drawn in a fixed
            // order. When the seed is a multiple of 3 the weights are all equal and no weight is
            // drawn.
            particles.push_back({{static_cast<float>(weight(engine)), 0, 0, c.heading(engine, i, c.size)},
                                 seed % 3 == 0 ? 1.0 / c.size : weight(engine)});
        }
        ParticleCloud cloud;
        cloud.assign(particles);
        const auto mean = loc::weightedMean(cloud);
        const auto exact = vorn::testing::exactMean(cloud.particles());
        ASSERT_EQ(mean.has_value(), exact.has_value()) << c.name << " seed " << seed;
        // Comparing bits also tells 0.0 from -0.0, which == would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(mean->heading), std::bit_cast<std::uint32_t>(exact->heading))
            << c.name << " seed " << seed << ": " << mean->heading << " against " << exact->heading;
        ASSERT_EQ(mean->x, exact->x) << c.name << " seed " << seed;
    }
}

// The distribution is new on each call, so no spare normal value carries over and the result
// depends on the arguments alone.
float around(std::mt19937& engine, float mean, float sigma) {
    return loc::wrapHeading(mean + std::normal_distribution<float>(0.0f, sigma)(engine));
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, WeightedMeanAgreement,
    ::testing::Values(
        CloudCase{"tight", [](std::mt19937& e, int, int) { return around(e, 0.7f, 0.01f); }, 128},
        CloudCase{"tightAtTheWrap", [](std::mt19937& e, int, int) { return around(e, 3.1415f, 0.01f); }, 128},
        CloudCase{"onTheAxes",
                  [](std::mt19937& e, int, int) {
                      const float axes[] = {0.0f, 1.5707964f, -1.5707964f, loc::kMinHeading, loc::kMaxHeading};
                      return around(e, axes[e() % 5], 1e-6f);
                  },
                  64},
        CloudCase{"wide", [](std::mt19937& e, int, int) { return around(e, -2.0f, 1.0f); }, 1000},
        CloudCase{"uniform",
                  [](std::mt19937& e, int, int) {
                      return std::uniform_real_distribution<float>(loc::kMinHeading, loc::kMaxHeading)(e);
                  },
                  129},
        // Two opposite clusters: the sums nearly cancel.
        CloudCase{"opposed",
                  [](std::mt19937& e, int i, int) { return around(e, i % 2 == 0 ? 0.3f : 0.3f - 3.1415927f, 1e-4f); },
                  66},
        CloudCase{"single", [](std::mt19937& e, int, int) { return around(e, 2.0f, 3.0f); }, 1},
        // Not wrapped (a cloud may be assigned any finite heading).
        CloudCase{"unwrapped",
                  [](std::mt19937& e, int, int) { return std::uniform_real_distribution<float>(-20.0f, 20.0f)(e); },
                  65}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
