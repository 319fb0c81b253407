#include "libvorn/localization/pose_estimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "libvorn/foundation/hypot.h"
#include "libvorn/localization/cpu_features.h"
#include "libvorn/localization/fast_sin_cos.h"
#include "libvorn/localization/heading.h"

namespace libvorn::localization {
namespace {

using namespace fast_trig;  // NOLINT(google-build-using-namespace): the estimator's own arithmetic
constexpr double kUnitRoundoff = 0x1p-53;

// The estimate's heading is atan2 of the weighted sine and cosine sums,
// rounded to float. Rounding to float discards 29 bits, so sums within a
// tiny, known distance of the exact ones almost always round to the same
// float: the sums are taken with a fast sine and cosine, and the result is
// kept only when every value the exact sums could give rounds to the same
// float. Otherwise (about once in a million clouds, or for clouds whose
// headings cancel out) the sums are taken again with std::sin and std::cos.

constexpr std::size_t kBlock = 64;  // headings per pass of the fast sine and cosine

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

std::optional<CloudMoments> cloudMoments(const ParticleCloud& cloud) {
    double total = 0.0, sx = 0.0, sy = 0.0, ss = 0.0, sc = 0.0;
    for (const Particle& p : cloud.particles()) {
        const double h = static_cast<double>(p.pose.heading);
        total += p.weight;
        sx += p.weight * static_cast<double>(p.pose.x);
        sy += p.weight * static_cast<double>(p.pose.y);
        ss += p.weight * std::sin(h);
        sc += p.weight * std::cos(h);
    }
    if (cloud.empty() || !(total > 0.0)) {
        return std::nullopt;
    }
    CloudMoments m;
    m.mean = {sx / total, sy / total, std::atan2(ss, sc)};
    double c[3][3] = {};
    for (const Particle& p : cloud.particles()) {
        const double d[3] = {static_cast<double>(p.pose.x) - m.mean[0], static_cast<double>(p.pose.y) - m.mean[1],
                             foundation::wrapAngle(static_cast<double>(p.pose.heading) - m.mean[2])};
        for (int i = 0; i < 3; ++i) {
            for (int j = i; j < 3; ++j) {
                c[i][j] += p.weight * d[i] * d[j];
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = i; j < 3; ++j) {
            m.covariance[i][j] = c[i][j] / total;
            m.covariance[j][i] = m.covariance[i][j];
        }
    }
    return m;
}

}  // namespace libvorn::localization
