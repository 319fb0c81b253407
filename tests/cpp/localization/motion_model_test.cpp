#include "libvorn/localization/motion_model.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using loc::LocalizationConfig;
using loc::MotionModel;
using loc::MotionNoise;
using loc::ParticleCloud;

namespace {

ParticleCloud cloudAt(const Pose& pose, std::size_t n) {
    ParticleCloud cloud;
    cloud.assign(std::vector<loc::Particle>(n, loc::Particle{pose, 1.0 / static_cast<double>(n)}));
    return cloud;
}

struct SpreadCase {
    const char* name;
    MotionNoise noise;
    float dx, dy, dheading;
    double sigma_t, sigma_h;  // expected, worked out by hand
};

class PropagationSpread : public ::testing::TestWithParam<SpreadCase> {};

// One propagation of a large cloud from a single pose: the displacements are
// centred on the delta and spread by the configured sigmas. Sample means lie
// within 4 sigma / sqrt(N) of the delta, sample standard deviations within
// 4 sigma / sqrt(2 N) of sigma (the standard error of a normal sample's
// standard deviation), and x and y are uncorrelated (|r| < 4 / sqrt(N)).
TEST_P(PropagationSpread, DisplacementsHaveTheConfiguredSigmas) {
    const SpreadCase& c = GetParam();
    // The deltas are floats: 0.03f is not 0.03, hence the relative tolerance.
    EXPECT_NEAR(MotionModel(c.noise).translationSigma(c.dx, c.dy), c.sigma_t, 1e-6 * c.sigma_t);
    EXPECT_NEAR(MotionModel(c.noise).headingSigma(c.dheading), c.sigma_h, 1e-6 * c.sigma_h);

    constexpr std::size_t kN = 20000;
    const Pose start{0.0f, 0.0f, 0.25f, 0.3f};
    ParticleCloud cloud = cloudAt(start, kN);
    loc::Mt19937 engine(20240601u);
    ASSERT_TRUE(MotionModel(c.noise).propagate(cloud, c.dx, c.dy, c.dheading, engine));

    double sx = 0, sy = 0, sh = 0, sxx = 0, syy = 0, shh = 0, sxy = 0;
    for (const loc::Particle& p : cloud.particles()) {
        ASSERT_EQ(p.pose.z, start.z);
        const double ex = static_cast<double>(p.pose.x) - c.dx;
        const double ey = static_cast<double>(p.pose.y) - c.dy;
        const double eh = static_cast<double>(p.pose.heading) - (static_cast<double>(start.heading) + c.dheading);
        sx += ex, sy += ey, sh += eh;
        sxx += ex * ex, syy += ey * ey, shh += eh * eh, sxy += ex * ey;
    }
    const double n = kN;
    const double mx = sx / n, my = sy / n, mh = sh / n;
    const double std_x = std::sqrt(sxx / n - mx * mx), std_y = std::sqrt(syy / n - my * my);
    const double std_h = std::sqrt(shh / n - mh * mh);
    EXPECT_NEAR(mx, 0.0, 4.0 * c.sigma_t / std::sqrt(n));
    EXPECT_NEAR(my, 0.0, 4.0 * c.sigma_t / std::sqrt(n));
    EXPECT_NEAR(mh, 0.0, 4.0 * c.sigma_h / std::sqrt(n));
    EXPECT_NEAR(std_x, c.sigma_t, 4.0 * c.sigma_t / std::sqrt(2.0 * n));
    EXPECT_NEAR(std_y, c.sigma_t, 4.0 * c.sigma_t / std::sqrt(2.0 * n));
    EXPECT_NEAR(std_h, c.sigma_h, 4.0 * c.sigma_h / std::sqrt(2.0 * n));
    EXPECT_NEAR((sxy / n - mx * my) / (std_x * std_y), 0.0, 4.0 / std::sqrt(n));
}

const MotionNoise kDefaults = MotionNoise::from(LocalizationConfig{});

INSTANTIATE_TEST_SUITE_P(MotionModel, PropagationSpread,
                         ::testing::Values(
                             // Standing still still diffuses by the fixed parts.
                             SpreadCase{"standing", kDefaults, 0.0f, 0.0f, 0.0f, 0.002, 0.01},
                             // 5 cm (a 3-4-5 step) and a 0.2 rad turn: 0.05 * 0.02 + 0.002, 0.2 * 0.05 + 0.01.
                             SpreadCase{"moving", kDefaults, 0.03f, -0.04f, 0.2f, 0.003, 0.02},
                             // A turn to the right grows the heading sigma like one to the left.
                             SpreadCase{"turningRight", kDefaults, 0.0f, 0.0f, -0.4f, 0.002, 0.03},
                             SpreadCase{"largeGains", MotionNoise{0.01, 0.5, 0.05, 0.2}, 0.3f, 0.4f, 1.0f, 0.26, 0.25},
                             // Without configured noise both sigmas sit on the floor.
                             SpreadCase{"noiseless", MotionNoise{}, 0.0f, 0.0f, 0.0f, 1e-6, 1e-6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MotionModel, NonFiniteDeltaMovesNothingAndDrawsNothing) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const Pose start{1.0f, 2.0f, 0.0f, 0.5f};
    ParticleCloud cloud = cloudAt(start, 4);
    loc::Mt19937 engine(5), untouched(5);
    const MotionModel model(kDefaults);
    EXPECT_FALSE(model.propagate(cloud, kNaN, 0.0f, 0.0f, engine));
    EXPECT_FALSE(model.propagate(cloud, 0.0f, std::numeric_limits<float>::infinity(), 0.0f, engine));
    EXPECT_EQ(engine, untouched);
    for (const loc::Particle& p : cloud.particles()) {
        EXPECT_EQ(p.pose.x, start.x);
        EXPECT_EQ(p.pose.heading, start.heading);
    }
}

}  // namespace
