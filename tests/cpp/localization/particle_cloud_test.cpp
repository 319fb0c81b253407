/*
 * Checks a particle cloud on its own, with no filter around it: editing poses over a range,
 * copying particles by index, and turning log-likelihoods into normalised weights. Each test
 * builds its cloud by hand, so the expected numbers follow from the inputs. Normalisation is
 * reached by two paths, from values held in the weights or from a separate vector, and both are
 * expected to agree and to fall back to uniform weights.
 */
#include "libvorn/localization/particle_cloud.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using loc::Particle;
using loc::ParticleCloud;

namespace {

// A failed ASSERT leaves only this helper; the calling test runs on.
void expectUniform(const ParticleCloud& cloud) {
    for (const Particle& p : cloud.particles()) {
        ASSERT_DOUBLE_EQ(p.weight, 1.0 / static_cast<double>(cloud.size()));
    }
}

}  // namespace

TEST(ParticleCloud, MovesAndResamplesPosesWhereTold) {
    ParticleCloud cloud;
    cloud.assign({{{0, 0, 0, 0.5f}, 0.25}, {{1, 0, 0, -2.0f}, 0.75}});

    cloud.clearAndReserve(3);
    EXPECT_TRUE(cloud.empty());
    cloud.add({{0, 0, 0, 1.0f}, 0.5});
    cloud.add({{1, 0, 0, 3.0f}, 0.25});
    cloud.add({{2, 0, 0, -0.7f}, 0.25});

    // The last two turn, told their place in the range; the first is neither moved nor refreshed.
    cloud.movePoses(1, 2, [](std::size_t k, Pose& pose) {
        // k counts from the start of the range: particle 1 gets 0 and takes the first branch,
        // particle 2 gets 1 and turns by 0.5.
        pose.heading = pose.heading > 2.0f ? -3.1f : pose.heading + 0.5f * static_cast<float>(k);
    });
    EXPECT_EQ(cloud[0].pose.heading, 1.0f);
    EXPECT_EQ(cloud[1].pose.heading, -3.1f);
    EXPECT_EQ(cloud[2].pose.heading, -0.7f + 0.5f);

    // Particle 2 twice, then 1.
    const std::vector<std::size_t> sources{2, 2, 1};
    cloud.resample(sources);
    EXPECT_EQ(cloud[0].pose.x, 2.0f);
    EXPECT_EQ(cloud[1].pose.x, 2.0f);
    EXPECT_EQ(cloud[2].pose.heading, -3.1f);
    expectUniform(cloud);
}

TEST(ParticleCloud, NormalisationFallsBackToUniformWithoutAFiniteSum) {
    ParticleCloud cloud;
    // Relative to the largest, -1, these are -2, 0 and -log 3, so the weights before division are
    // exp(-2), 1 and 1/3.
    cloud.assign({{{}, -3.0}, {{}, -1.0}, {{}, -1.0 - std::log(3.0)}});
    cloud.normalizeWeights();
    EXPECT_DOUBLE_EQ(cloud[0].weight, std::exp(-2.0) / (1.0 + std::exp(-2.0) + 1.0 / 3.0));
    EXPECT_DOUBLE_EQ(cloud[2].weight, cloud[1].weight / 3.0);

    // A NaN log-likelihood makes the sum NaN: uniform, like all -inf.
    cloud.assign({{{}, std::nan("")}, {{}, -1.0}, {{}, -2.0}});
    cloud.normalizeWeights();
    expectUniform(cloud);

    const double minus_inf = -std::numeric_limits<double>::infinity();
    const std::vector<double> all_minus_inf(3, minus_inf);
    cloud.setNormalizedWeights(all_minus_inf);
    expectUniform(cloud);
    EXPECT_DOUBLE_EQ(cloud.effectiveSampleSize(), 3.0);
}

TEST(ParticleCloud, LogLikelihoodsGivenOrHeldNormaliseAlike) {
    // Large log-likelihoods: only their differences count.
    const std::vector<double> lls{1000.0, 999.0, 1001.5};
    ParticleCloud held, given;
    held.assign({{{}, lls[0]}, {{}, lls[1]}, {{}, lls[2]}});
    given.assign({{{}, 0.0}, {{}, 0.0}, {{}, 0.0}});
    held.normalizeWeights();
    given.setNormalizedWeights(lls);
    // exp(1000) overflows a double, so the largest value, 1001.5, is subtracted first and
    // contributes the 1.0 here.
    const double sum = std::exp(-1.5) + std::exp(-2.5) + 1.0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(held[i].weight, given[i].weight);
        EXPECT_DOUBLE_EQ(held[i].weight, std::exp(lls[i] - 1001.5) / sum);
    }
}
