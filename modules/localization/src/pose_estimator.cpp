#include "libvorn/localization/pose_estimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "libvorn/foundation/hypot.h"
#include "libvorn/localization/cpu_features.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {
namespace {

// The estimate's heading is atan2 of the weighted sine and cosine sums,
// rounded to float. Rounding to float discards 29 bits, so sums within a
// tiny, known distance of the exact ones almost always round to the same
// float: the sums are taken with a fast sine and cosine, and the result is
// kept only when every value the exact sums could give rounds to the same
// float. Otherwise (about once in a million clouds, or for clouds whose
// headings cancel out) the sums are taken again with std::sin and std::cos.

constexpr std::size_t kBlock = 64;  // headings per pass of the fast sine and cosine

// Headings up to this magnitude (rad) take the fast path; the rest are
// computed with std::sin and std::cos (stored headings lie in [-pi, pi)).
constexpr double kFastRange = 3.2;
// Bound on |fast - std| of one sine or cosine: the polynomials below err by
// under 5e-17 on [-pi/4, pi/4], their evaluation and the argument reduction
// by a few ulps, the library by under one ulp; 2^-49 (1.8e-15) is three
// times their sum (measured over the range: at most 1.2e-16).
constexpr double kTrigError = 0x1p-49;
constexpr double kUnitRoundoff = 0x1p-53;

// pi/2 split into a double and the (tiny) rest, for the argument reduction.
constexpr double kHalfPiHigh = std::numbers::pi / 2;
constexpr double kHalfPiLow = 6.123233995736766036e-17;
constexpr double kTwoOverPi = 2.0 / std::numbers::pi;
constexpr double kRoundingShift = 0x1.8p52;  // adding and subtracting it rounds to an integer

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

// fastSinCos over a whole block; headings beyond kFastRange give values to be
// replaced. With fused multiply-adds where the processor has them (4 lanes):
// the values may differ in the last bits between the versions, well within
// kTrigError.
void sinCosBlockPortable(const double* headings, double* sines, double* cosines) {
    for (std::size_t k = 0; k < kBlock; ++k) {
        fastSinCos<Unfused>(headings[k], sines[k], cosines[k]);
    }
}

#if defined(VORN_RUNTIME_DISPATCH)
__attribute__((target("avx2,fma"))) void sinCosBlockFused(const double* headings, double* sines, double* cosines) {
    for (std::size_t k = 0; k < kBlock; ++k) {
        fastSinCos<Fused>(headings[k], sines[k], cosines[k]);
    }
}

void sinCosBlock(const double* headings, double* sines, double* cosines) {
    if (cpu::hasAvx2Fma()) {
        sinCosBlockFused(headings, sines, cosines);
    } else {
        sinCosBlockPortable(headings, sines, cosines);
    }
}
#else
void sinCosBlock(const double* headings, double* sines, double* cosines) {
    sinCosBlockPortable(headings, sines, cosines);
}
#endif

struct Sums {
    double total = 0.0, x = 0.0, y = 0.0, sin = 0.0, cos = 0.0;
};

// The exact path: every sine and cosine from the library.
Sums exactSums(const ParticleCloud& cloud) {
    Sums sums;
    for (const Particle& p : cloud.particles()) {
        const double w = p.weight;
        const double h = static_cast<double>(p.pose.heading);
        sums.total += w;
        sums.x += w * static_cast<double>(p.pose.x);
        sums.y += w * static_cast<double>(p.pose.y);
        sums.sin += w * std::sin(h);
        sums.cos += w * std::cos(h);
    }
    return sums;
}

// What bounds the rounding errors of the sine and cosine sums: sum |w|, and
// per sum the magnitudes of its terms and of its partial sums (each rounding
// errs by at most u times the rounded value).
struct Magnitudes {
    double weights = 0.0, sin = 0.0, cos = 0.0;
};

// The same sums, the sine and cosine sums from the fast functions, and their
// magnitudes. Each sum adds the same terms in the same order as exactSums, so
// the total and the x and y sums are identical.

Sums fastSums(const ParticleCloud& cloud, Magnitudes& magnitudes) {
    Sums sums;
    magnitudes = {};
    const std::vector<Particle>& particles = cloud.particles();
    double headings[kBlock] = {};  // a short last block computes leftovers, never read
    double sines[kBlock];
    double cosines[kBlock];
    for (std::size_t first = 0; first < particles.size(); first += kBlock) {
        const std::size_t n = std::min(kBlock, particles.size() - first);
        const Particle* const block = particles.data() + first;
        bool all_fast = true;
        for (std::size_t k = 0; k < n; ++k) {
            headings[k] = static_cast<double>(block[k].pose.heading);
            all_fast &= std::fabs(headings[k]) <= kFastRange;
        }
        sinCosBlock(headings, sines, cosines);
        if (!all_fast) [[unlikely]] {
            for (std::size_t k = 0; k < n; ++k) {
                if (!(std::fabs(headings[k]) <= kFastRange)) {
                    sines[k] = std::sin(headings[k]);
                    cosines[k] = std::cos(headings[k]);
                }
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double w = block[k].weight;
            const double ws = w * sines[k];
            const double wc = w * cosines[k];
            sums.total += w;
            sums.x += w * static_cast<double>(block[k].pose.x);
            sums.y += w * static_cast<double>(block[k].pose.y);
            sums.sin += ws;
            sums.cos += wc;
            magnitudes.weights += std::fabs(w);
            magnitudes.sin += std::fabs(ws) + std::fabs(sums.sin);
            magnitudes.cos += std::fabs(wc) + std::fabs(sums.cos);
        }
    }
    return sums;
}

// atan2(s, c) rounded to float when every atan2 that the library computes of
// sums within error_s of s and error_c of c rounds to that same float; else NaN.
float certainHeading(double s, double c, double error_s, double error_c) {
    const double radius = foundation::hypot(s, c) * (1.0 - 0x1p-50);
    const double error = error_s + error_c;
    if (!(error <= 0.25 * radius)) {
        return std::numeric_limits<float>::quiet_NaN();  // no direction to speak of (or NaN sums)
    }
    // Between (c, s) and (c + dc, s + ds) lies the angle asin(|c ds - s dc| /
    // (radius radius')) <= (pi / 2)(|c| error_s + |s| error_c) / (radius
    // (radius - error)); doubled for safety, with both atan2 results' errors
    // (two ulps each) and the rounding of the bounds below.
    const double a = std::atan2(s, c);
    const double spread =
        std::numbers::pi * (std::fabs(c) * error_s + std::fabs(s) * error_c) / (radius * (radius - error)) +
        0x1p-48 * std::fabs(a) + 0x1p-1000;
    const double low = a - spread;
    const double high = a + spread;
    // Inside (-pi, pi) the range does not reach atan2's cut, where the result jumps.
    if (!(low > -3.14159 && high < 3.14159) || static_cast<float>(low) != static_cast<float>(high)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return static_cast<float>(a);
}

}  // namespace

std::optional<PlanarEstimate> weightedMean(const ParticleCloud& cloud) {
    Magnitudes magnitudes;
    const Sums sums = fastSums(cloud, magnitudes);
    if (!(sums.total > 0.0)) {
        return std::nullopt;
    }
    // The library's terms w sin differ from the fast ones by at most
    // kTrigError |w|. Each sum's roundings (products and additions) err by at
    // most u times the magnitudes gathered, in the fast sums and, up to those
    // differences, in the library's. The gathered magnitudes are themselves
    // rounded sums, within gamma = n u / (1 - n u) of their values; a tiny
    // absolute term covers subnormal roundings.
    const double n = 2.0 * static_cast<double>(cloud.size()) + 1.0;
    const double gamma = n * kUnitRoundoff / (1.0 - n * kUnitRoundoff);
    const double trig = kTrigError * magnitudes.weights * (1.0 + gamma);
    const auto sumError = [&](double magnitude) {
        return (trig + 2.0 * kUnitRoundoff * (magnitude * (1.0 + gamma) + n * trig)) * (1.0 + 0x1p-30) + 0x1p-1000;
    };
    float heading = certainHeading(sums.sin, sums.cos, sumError(magnitudes.sin), sumError(magnitudes.cos));
    if (std::isnan(heading)) [[unlikely]] {
        const Sums exact = exactSums(cloud);
        heading = static_cast<float>(std::atan2(exact.sin, exact.cos));
    }
    return PlanarEstimate{static_cast<float>(sums.x / sums.total), static_cast<float>(sums.y / sums.total),
                          wrapHeading(heading)};
}

}  // namespace libvorn::localization
