#include "libvorn/localization/polar_candidates.h"

namespace libvorn::localization::polar {
namespace {

// 2U - 1 for the uniform deviate U of two consecutive outputs w1, w2, as
// uniformDeviate forms it: U = (w2 * 2^21 + (w1 >> 11)) * 2^-53 (exact in double).
double signedUnit(std::uint32_t w1, std::uint32_t w2) {
    const double u = (static_cast<double>(w2) * 0x1p21 + static_cast<double>(w1 >> 11)) * 0x1p-53;
    return 2.0 * u - 1.0;
}

}  // namespace

std::size_t appendAccepted(const std::uint32_t* w, std::size_t available, std::size_t needed, AcceptedPairs& out) {
    std::size_t j = 0;
    for (; j < available && out.count < needed; ++j) {
        const double a = signedUnit(w[4 * j], w[4 * j + 1]);
        const double b = signedUnit(w[4 * j + 2], w[4 * j + 3]);
        const double s = a * a + b * b;
        // Written at the next free place; only an accepted candidate advances it.
        out.a[out.count] = a;
        out.b[out.count] = b;
        out.s[out.count] = s;
        out.count += static_cast<std::size_t>((s < 1.0) & (a != 0.0) & (b != 0.0));
        if (out.count == needed) {
            return j + 1;
        }
    }
    return j;
}

}  // namespace libvorn::localization::polar
