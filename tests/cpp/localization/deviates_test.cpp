#include "libvorn/localization/deviates.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/batched_normals.h"
#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/polar_candidates.h"

namespace loc = libvorn::localization;

namespace {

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

struct BatchCase {
    std::size_t axes;
    std::size_t particles;  // in one operation, drawn a block at a time
};

class BatchedAgainstScalar : public ::testing::TestWithParam<BatchCase> {};

// The batched deviates are the scalar stream: one NormalDeviate per axis for
// the whole operation, called in turn per particle; and the engine ends where
// the scalar draws leave it. Repeated operations run through many twists of
// the engine, so candidates that straddle a twist are met.
TEST_P(BatchedAgainstScalar, GiveTheScalarDeviatesBitForBit) {
    const BatchCase c = GetParam();
    loc::Mt19937 batched_engine(c.axes * 1000 + c.particles);
    loc::Mt19937 scalar_engine(c.axes * 1000 + c.particles);
    loc::BatchedNormals normals;
    for (int operation = 0; operation < 40; ++operation) {
        std::vector<loc::NormalDeviate> scalar(c.axes, loc::NormalDeviate(1.0));
        for (std::size_t first = 0; first < c.particles; first += loc::BatchedNormals::kBlock) {
            const std::size_t count = std::min(loc::BatchedNormals::kBlock, c.particles - first);
            normals.draw(batched_engine, c.axes, count);
            for (std::size_t k = 0; k < count; ++k) {
                for (std::size_t axis = 0; axis < c.axes; ++axis) {
                    const double expected = scalar[axis](scalar_engine);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(normals.unit(axis, k)),
                              std::bit_cast<std::uint64_t>(expected))
                        << "operation " << operation << ", particle " << first + k << ", axis " << axis;
                }
            }
        }
        ASSERT_EQ(batched_engine(), scalar_engine()) << "engine after operation " << operation;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, BatchedAgainstScalar,
                         ::testing::Values(BatchCase{3, 1}, BatchCase{3, 2}, BatchCase{3, 63}, BatchCase{3, 64},
                                           BatchCase{3, 65}, BatchCase{3, 1001}, BatchCase{2, 45}, BatchCase{1, 128},
                                           BatchCase{1, 7}),
                         [](const auto& info) {
                             return std::to_string(info.param.axes) + "axes" + std::to_string(info.param.particles);
                         });

}  // namespace
