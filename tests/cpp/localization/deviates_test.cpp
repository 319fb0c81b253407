#include "libvorn/localization/deviates.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "libvorn/localization/mt19937.h"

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

}  // namespace
