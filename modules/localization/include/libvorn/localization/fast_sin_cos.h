#pragma once

#include <cmath>
#include <numbers>

// Sine and cosine of a heading, arithmetic only and without branches, so that
// a loop of them vectorises. With Unfused arithmetic (and -ffp-contract=off)
// every build computes the same bits; Fused may differ in the last bits.

namespace libvorn::localization::fast_trig {

// Headings up to this magnitude (rad) take the fast path; the rest are
// computed with std::sin and std::cos (stored headings lie in [-pi, pi)).
inline constexpr double kFastRange = 3.2;
// Bound on |fast - std| of one sine or cosine: the polynomials below err by
// under 5e-17 on [-pi/4, pi/4], their evaluation and the argument reduction
// by a few ulps, the library by under one ulp; 2^-49 (1.8e-15) is three
// times their sum (measured over the range: at most 1.2e-16).
inline constexpr double kTrigError = 0x1p-49;

// pi/2 split into a double and the (tiny) rest, for the argument reduction.
inline constexpr double kHalfPiHigh = std::numbers::pi / 2;
inline constexpr double kHalfPiLow = 6.123233995736766036e-17;
inline constexpr double kTwoOverPi = 2.0 / std::numbers::pi;
inline constexpr double kRoundingShift = 0x1.8p52;  // adding and subtracting it rounds to an integer

// a * b + c, rounded twice or once: the polynomials below stay within
// kTrigError either way (a fused step only drops a rounding).
struct Unfused {
    static double multiplyAdd(double a, double b, double c) { return a * b + c; }
};
struct Fused {
    static double multiplyAdd(double a, double b, double c) { return std::fma(a, b, c); }
};

// sin and cos of x with |x| <= kFastRange, within kTrigError of std::sin and
// std::cos. Arithmetic only, no branches, so that a loop of it vectorises.
template <class Arithmetic>
inline void fastSinCos(double x, double& s, double& c) {
    const auto madd = Arithmetic::multiplyAdd;
    // x = k pi/2 + r with k in {-2, ..., 2} and |r| <= pi/4 (a little more at
    // the range's ends); x - k * kHalfPiHigh is exact (Sterbenz: x lies within
    // a factor two of k pi/2 when k is not 0, and 2 * kHalfPiHigh is exact).
    const double k = madd(x, kTwoOverPi, kRoundingShift) - kRoundingShift;
    const double r = madd(-k, kHalfPiLow, x - k * kHalfPiHigh);
    const double r2 = r * r;
    // Taylor series to the 15th and 16th powers: truncation under 5e-17 at pi/4.
    const double sin_p = madd(
        r2,
        madd(r2,
             madd(r2,
                  madd(r2, madd(r2, madd(r2, -1.0 / 1307674368000.0, 1.0 / 6227020800), -1.0 / 39916800), 1.0 / 362880),
                  -1.0 / 5040),
             1.0 / 120),
        -1.0 / 6);
    const double sin_r = madd(r * r2, sin_p, r);
    const double cos_p =
        madd(r2,
             madd(r2,
                  madd(r2,
                       madd(r2,
                            madd(r2, madd(r2, madd(r2, 1.0 / 20922789888000.0, -1.0 / 87178291200.0), 1.0 / 479001600),
                                 -1.0 / 3628800),
                            1.0 / 40320),
                       -1.0 / 720),
                  1.0 / 24),
             -0.5);
    const double cos_r = madd(r2, cos_p, 1.0);
    // Rotate (cos r, sin r) by k quarter turns. With odd = k^2 mod 2 for |k| <= 2
    // (k^2 is 0, 1 or 4): odd quarters swap sine and cosine; the signs follow
    // the quadrant. Products by 0 and 1 and sums with 0 are exact.
    const double k2 = k * k;
    const double odd = k2 == 1.0 ? 1.0 : 0.0;
    const double even = 1.0 - odd;
    const double s0 = odd * cos_r + even * sin_r;
    const double c0 = odd * sin_r + even * cos_r;
    // sin: minus for k = -1, 2, -2; cos: minus for k = 1, 2, -2.
    const double sign_s = (k2 == 4.0 || k == -1.0) ? -1.0 : 1.0;
    const double sign_c = (k2 == 4.0 || k == 1.0) ? -1.0 : 1.0;
    s = sign_s * s0;
    c = sign_c * c0;
}

}  // namespace libvorn::localization::fast_trig
