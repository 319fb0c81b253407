/*
 * Turns engine words into uniform deviates in [0, 1) and, by the polar method, into normal
 * deviates made in pairs, the second kept for the next call.
 */
#include "libvorn/localization/deviates.h"

#include <algorithm>
#include <cmath>

namespace libvorn::localization {
namespace {
constexpr double kLn4 = 1.3862943611198906;
constexpr double kSmallRadiusSq = 0.0001;  // below this, rescale before the log to keep precision
}  // namespace

double uniformDeviate(std::mt19937& engine) {
    const std::uint64_t w1 = engine();
    const std::uint64_t w2 = engine();
    // 32 bits of w2 above the top 21 of w1 make 53, which a double holds exactly, so the result
    // stays below 1.
    return static_cast<double>((w2 << 21) + (w1 >> 11)) * 0x1p-53;
}

double NormalDeviate::operator()(std::mt19937& engine) {
    if (has_cached_) {
        has_cached_ = false;
        return sigma_ * cached_;
    }
    double a = 0.0;
    double b = 0.0;
    double s = 0.0;
    do {
        a = 2.0 * uniformDeviate(engine) - 1.0;
        b = 2.0 * uniformDeviate(engine) - 1.0;
        s = a * a + b * b;
    } while (!(s < 1.0 && a != 0.0 && b != 0.0));

    double log_s = 0.0;
    if (s > kSmallRadiusSq) {
        log_s = std::log(s);
    } else {
        // For a larger half of 0.005, e is -8 and it becomes 1.28; s grows by 4^8, which e * kLn4
        // takes back out of the log.
        const int e = std::ilogb(std::max(std::fabs(a), std::fabs(b)));
        a = std::scalbn(a, -e);
        b = std::scalbn(b, -e);
        s = a * a + b * b;
        log_s = std::log(s) + e * kLn4;
    }
    const double f = std::sqrt(-2.0 * log_s / s);
    cached_ = f * b;
    has_cached_ = true;
    return sigma_ * (f * a);
}

}  // namespace libvorn::localization
