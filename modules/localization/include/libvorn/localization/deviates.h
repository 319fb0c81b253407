#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libvorn/localization/mt19937.h"

// Random deviates written on the raw 32-bit engine, so that one seed gives the
// same stream with every standard library. Header-only so that the engine's
// calls inline into the filter loops; any engine with 32-bit outputs works
// (the filter's Mt19937, or std::mt19937 for comparison).

namespace libvorn::localization {

template <class Engine>
concept Engine32 = requires(Engine& e) {
    { e() };
} && Engine::min() == 0 && Engine::max() == 0xFFFFFFFFu;

// Uniform in [0, 1) from two consecutive engine outputs (53 random bits).
template <Engine32 Engine>
inline double uniformDeviate(Engine& engine) {
    const std::uint64_t w1 = engine();
    const std::uint64_t w2 = engine();
    return static_cast<double>((w2 << 21) + (w1 >> 11)) * 0x1p-53;
}

namespace polar {

inline constexpr double kSmallRadiusSq = 0.0001;  // below this, rescale before the log to keep precision
inline constexpr double kLn4 = 1.3862943611198906;

// Whether a candidate (a, b) with s = a^2 + b^2 is accepted.
inline bool accepted(double a, double b, double s) { return s < 1.0 && a != 0.0 && b != 0.0; }

// ln s for a tiny radius: a and b scaled by a power of two first, s recomputed.
inline double rescaledLog(double& a, double& b, double& s) {
    const int e = std::ilogb(std::max(std::fabs(a), std::fabs(b)));
    a = std::scalbn(a, -e);
    b = std::scalbn(b, -e);
    s = a * a + b * b;
    return std::log(s) + e * kLn4;
}

// ln s of an accepted candidate; a, b and s rescaled when s is tiny.
inline double logRadiusSq(double& a, double& b, double& s) {
    if (s > kSmallRadiusSq) [[likely]] {
        return std::log(s);
    }
    return rescaledLog(a, b, s);
}

}  // namespace polar

// Normal deviates by the polar method; every second call returns the value
// cached by the one before. One object per operation, starting with an empty cache.
class NormalDeviate {
public:
    explicit NormalDeviate(double sigma)
        : sigma_(sigma) {}

    template <Engine32 Engine>
    double operator()(Engine& engine) {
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
        } while (!polar::accepted(a, b, s));

        const double log_s = polar::logRadiusSq(a, b, s);
        const double f = std::sqrt(-2.0 * log_s / s);
        cached_ = f * b;
        has_cached_ = true;
        return sigma_ * (f * a);
    }

private:
    double sigma_;
    double cached_ = 0.0;
    bool has_cached_ = false;
};

}  // namespace libvorn::localization
