#include "libvorn/foundation/hypot.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/bit_digest.h"

namespace {

using Arguments = std::vector<std::pair<double, double>>;

// Every class of double against each other (NaNs of both kinds and signs);
// random bit patterns; a table's scale; squares near the limits, where the
// arguments are scaled; one argument negligible beside the other.
Arguments arguments() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0,
                            -0.0,
                            3.0,
                            -4.0,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            0x1p511,
                            0x1p-459,
                            kInf,
                            -kInf,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            std::bit_cast<double>(0x7ff4000000000001ull),  // signalling
                            std::bit_cast<double>(0xfff0000000abcdefull),  // signalling, negative
                            std::bit_cast<double>(0xfffc000000012345ull)};
    Arguments args;
    for (const double x : edges) {
        for (const double y : edges) {
            args.emplace_back(x, y);
        }
    }
    std::mt19937_64 engine(20261218);
    const auto unit = [&] { return static_cast<double>(engine() >> 11) * 0x1p-53; };
    const auto scaled = [&](int lo, int hi) {
        const int e = lo + static_cast<int>(engine() % static_cast<std::uint64_t>(hi - lo + 1));
        return std::ldexp((engine() & 1) ? -1.0 - unit() : 1.0 + unit(), e);
    };
    // Each argument drawn in a statement of its own: the order in which a
    // call's arguments are evaluated differs between compilers and targets.
    const auto add = [&](auto drawX, auto drawY) {
        const double x = drawX();
        const double y = drawY();
        args.emplace_back(x, y);
    };
    const auto bits = [&] { return std::bit_cast<double>(engine()); };
    const auto table = [&] { return 800.0 * unit() - 400.0; };
    const auto increment = [&] { return static_cast<double>(static_cast<float>(0.02 * unit() - 0.01)); };
    const auto tiny = [&] { return scaled(-560, -440); };
    const auto huge = [&] { return scaled(480, 520); };
    for (int i = 0; i < 400'000; ++i) {
        add(bits, bits);
        add(table, table);
        add(increment, increment);
        add(tiny, tiny);
        add(huge, huge);
        const double x = scaled(-3, 3);
        add([&] { return x; }, [&] { return x * scaled(-60, 0); });
    }
    return args;
}

TEST(Hypot, IsTheLibrarysOnX86_64) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the C library here rounds differently; Hypot.GivesTheRecordedResults holds the values";
#endif
    for (const auto& [x, y] : arguments()) {
        const double got = libvorn::foundation::hypot(x, y);
        const double want = std::hypot(x, y);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
            << std::hexfloat << "hypot(" << x << ", " << y << ") = " << got << ", the library's " << want;
    }
}

// The bits of every result, recorded on x86-64 (where the test above ties
// them to the library): the same on every processor.
TEST(Hypot, GivesTheRecordedResults) {
    vorn::testing::BitDigest digest;
    for (const auto& [x, y] : arguments()) {
        digest.add(libvorn::foundation::hypot(x, y));
    }
    EXPECT_EQ(digest.value(), 0xd01b8dcdefddb4e5ull) << std::hex << "digest 0x" << digest.value();
}

}  // namespace
