#pragma once

#include <bit>
#include <cstdint>
#include <numbers>

// Exponential and logarithm of doubles, arithmetic and bit operations only,
// without branches or library calls, so that a loop of them vectorises.
// Within 1e-11 (relative for exp, absolute for log) of std::exp and std::log
// over the ranges below, ample for a likelihood; with -ffp-contract=off every
// build computes the same bits.
// For the scoring of the robust options, not for the specified filter.

namespace libvorn::localization::fast_math {

inline constexpr double kLn2High = 0.6931471803691238164902;  // ln 2 with its low bits zero: k * kLn2High is exact
inline constexpr double kLn2Low = 1.9082149292705877000e-10;
inline constexpr double kRoundingShift = 0x1.8p52;  // adding and subtracting it rounds to an integer
inline constexpr double kMinExpArgument = -708.0;   // e^-708 is still a normal double

// The high 32 bits of a double: sign, exponent and the top of the mantissa.
// Compared as signed integers they order doubles of one sign by magnitude
// (to 2^-20 relative). Selections by them vectorise with plain SSE2, where a
// floating-point comparison (which may trap) or a 64-bit one does not.
inline std::int32_t highWord(double x) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32));
}
// `a` or `b` by an all-ones or all-zero mask.
inline double select(std::uint64_t take_b, double a, double b) {
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & ~take_b) |
                                 (std::bit_cast<std::uint64_t>(b) & take_b));
}
inline std::uint64_t maskOf(bool flag) { return 0u - static_cast<std::uint64_t>(flag); }

// e^x for x <= 0, -0 included (x below kMinExpArgument gives e^kMinExpArgument).
inline double expNonPositive(double x) {
    // A positive x (there should be none) counts as -0; a negative x's high
    // word, as a signed integer, grows with its magnitude.
    x = select(maskOf(highWord(x) >= 0), x, -0.0);
    x = select(maskOf(highWord(x) > highWord(kMinExpArgument)), x, kMinExpArgument);
    // x = k ln 2 + r with |r| <= ln 2 / 2.
    const double shifted = x * (1.0 / std::numbers::ln2) + kRoundingShift;
    const double k = shifted - kRoundingShift;
    const double r = (x - k * kLn2High) - k * kLn2Low;
    // Taylor series to r^9: truncation below 1e-11 relative for |r| <= 0.35.
    double p = 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^k from k's bits in the shifted value (k + 1023 is 1 to 1023 here).
    const std::uint64_t biased = (std::bit_cast<std::uint64_t>(shifted) + 1023) << 52;
    return p * std::bit_cast<double>(biased);
}

// The larger of a positive x and a positive floor, to 2^-20 relative.
inline double atLeast(double x, double floor) { return select(maskOf(highWord(x) < highWord(floor)), x, floor); }

// ln x for a positive, normal, finite x.
inline double logPositive(double x) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    // x = m 2^e with m in [sqrt(1/2), sqrt(2)): take the exponent off, and one
    // more when the mantissa lies above sqrt(2).
    constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
    constexpr std::uint64_t kOneExponent = std::uint64_t{1023} << 52;
    // The top 20 mantissa bits of sqrt(2): m then lies below sqrt(2) (1 + 2^-20).
    constexpr std::int32_t kSqrt2MantissaHigh = 0x6A09E;
    const std::uint64_t mantissa = bits & kMantissa;
    const std::uint64_t high = (highWord(x) & 0xFFFFF) > kSqrt2MantissaHigh ? 1 : 0;
    const double m = std::bit_cast<double>(mantissa | (kOneExponent - (high << 52)));
    const std::uint64_t biased_exponent = (bits >> 52) + high;
    const double e = (std::bit_cast<double>(biased_exponent | 0x4330000000000000ull) - 0x1p52) - 1023.0;
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716: series to s^13
    // (truncation below 3e-12).
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    return (e * kLn2High + 2.0 * s * p) + e * kLn2Low;
}

}  // namespace libvorn::localization::fast_math
