#include "libvorn/foundation/hypot.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace libvorn::foundation {
namespace {

// Beyond these bounds the squares (and the correction terms) would overflow
// or lose bits to underflow: both arguments are scaled by a power of two first.
constexpr double kLarge = 0x1p511;
constexpr double kTiny = 0x1p-459;
constexpr double kScale = 0x1p-600;
// The smaller argument below this share of the larger cannot change the sum.
constexpr double kNegligible = 0x1p-54;

bool signalling(double v) {
    constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
    return std::isnan(v) && (std::bit_cast<std::uint64_t>(v) & kQuietBit) == 0;
}

// ax >= ay >= 0, squares within range. The root of the rounded sum of squares,
// less the error of its square computed from the parts of the sum.
double root(double ax, double ay) {
    double h = std::sqrt(ax * ax + ay * ay);
    double t1 = 0.0;
    double t2 = 0.0;
    if (h <= 2.0 * ay) {
        const double delta = h - ay;
        t1 = ax * (2.0 * delta - ax);
        t2 = (delta - 2.0 * (ax - ay)) * delta;
    } else {
        const double delta = h - ax;
        t1 = 2.0 * delta * (ax - 2.0 * ay);
        t2 = (4.0 * delta - ay) * ay + delta * delta;
    }
    h -= (t1 + t2) / (2.0 * h);
    return h;
}

}  // namespace

double hypot(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) [[unlikely]] {
        if ((std::isinf(x) || std::isinf(y)) && !signalling(x) && !signalling(y)) {
            return std::numeric_limits<double>::infinity();
        }
        // x's NaN when both are: what x86-64 gives for x + y, where ARM would
        // prefer a signalling one.
        return std::isnan(x) ? x + x : y + y;
    }
    x = std::fabs(x);
    y = std::fabs(y);
    const double ax = x < y ? y : x;
    const double ay = x < y ? x : y;
    if (ax > kLarge) [[unlikely]] {
        if (ay <= ax * kNegligible) {
            return ax + ay;
        }
        return root(ax * kScale, ay * kScale) / kScale;
    }
    if (ay < kTiny) [[unlikely]] {
        if (ax >= ay / kNegligible) {
            return ax + ay;
        }
        return root(ax / kScale, ay / kScale) * kScale;
    }
    if (ay <= ax * kNegligible) {
        return ax + ay;
    }
    return root(ax, ay);
}

}  // namespace libvorn::foundation
