#include "libvorn/localization/pose_estimator.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace loc = libvorn::localization;
using loc::ParticleCloud;

namespace {

constexpr double kPi = std::numbers::pi;

TEST(WeightedMean, AveragesHeadingsOnTheCircle) {
    ParticleCloud cloud;
    cloud.assign({{{0, 0, 0, 3.1f}, 0.5}, {{2, 0, 0, -3.1f}, 0.5}});
    const auto mean = loc::weightedMean(cloud);
    ASSERT_TRUE(mean);
    EXPECT_NEAR(std::fabs(mean->heading), kPi, 1e-6);  // not 0
    EXPECT_FLOAT_EQ(mean->x, 1.0f);

    // Weights need not be normalised: 3:1 puts x a quarter of the way.
    cloud.assign({{{0, 4, 0, 0.0f}, 3.0}, {{2, 0, 0, 1.0f}, 1.0}});
    const auto skewed = loc::weightedMean(cloud);
    ASSERT_TRUE(skewed);
    EXPECT_FLOAT_EQ(skewed->x, 0.5f);
    EXPECT_FLOAT_EQ(skewed->y, 3.0f);
    EXPECT_NEAR(skewed->heading, std::atan2(std::sin(1.0), 3.0 + std::cos(1.0)), 1e-6);
}

TEST(WeightedMean, NothingWithoutPositiveTotalWeight) {
    ParticleCloud cloud;
    EXPECT_FALSE(loc::weightedMean(cloud));
    cloud.assign({{{5, 5, 0, 1.0f}, 0.0}});
    EXPECT_FALSE(loc::weightedMean(cloud));
}

}  // namespace
