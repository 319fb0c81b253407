/*
 * Holds the project's Mersenne Twister to std::mt19937 output for output, for several seeds, and
 * checks reseeding, the default seed and equality. The deviates are drawn from both engines in
 * step, so they must also consume the same number of outputs.
 */
#include "libvorn/localization/mt19937.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "libvorn/localization/deviates.h"

namespace loc = libvorn::localization;

namespace {

class SameStream : public ::testing::TestWithParam<std::uint32_t> {};

// 10 000 outputs span 16 twists of the 624-word state.
TEST_P(SameStream, MatchesTheStandardEngineAcrossTwists) {
    loc::Mt19937 ours(GetParam());
    std::mt19937 reference(GetParam());
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(ours(), reference()) << "output " << i;
    }
}

TEST_P(SameStream, ReseedingRestartsTheStream) {
    loc::Mt19937 ours(GetParam() ^ 0x9E3779B9u);
    // Stops partway through a 624-word block, so seed() must reset the read position as well as
    // the state words.
    for (int i = 0; i < 1000; ++i) {
        ours();
    }
    ours.seed(GetParam());
    std::mt19937 reference(GetParam());
    // Runs past two full blocks, so leftovers of the old state would show.
    for (int i = 0; i < 1300; ++i) {
        ASSERT_EQ(ours(), reference()) << "output " << i;
    }
}

TEST_P(SameStream, DeviatesAgreeWithTheStandardEngine) {
    loc::Mt19937 ours(GetParam());
    std::mt19937 reference(GetParam());
    loc::NormalDeviate a(0.3), b(0.3);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(a(ours), b(reference));
        ASSERT_EQ(loc::uniformDeviate(ours), loc::uniformDeviate(reference));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SameStream, ::testing::Values(0u, 1u, 5489u, 0x5EED1234u, 0xFFFFFFFFu));

// The C++ standard fixes this value for a default-seeded mt19937.
TEST(Mt19937, DefaultSeedGivesTheReferenceTenThousandthOutput) {
    loc::Mt19937 engine;
    engine.discard(9999);
    EXPECT_EQ(engine(), 4123659995u);
}

TEST(Mt19937, EqualityFollowsThePositionInTheStream) {
    loc::Mt19937 a(3), b(3);
    EXPECT_EQ(a, b);
    a();
    EXPECT_NE(a, b);
    b();
    EXPECT_EQ(a, b);
}

}  // namespace
