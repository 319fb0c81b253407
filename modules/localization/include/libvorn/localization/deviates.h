#pragma once

#include <cstdint>
#include <random>

// Random deviates written on the raw 32-bit engine, so that one seed gives the
// same stream with every standard library.

namespace libvorn::localization {

// Uniform in [0, 1) from two consecutive engine outputs (53 random bits).
double uniformDeviate(std::mt19937& engine);

// Normal deviates by the polar method; every second call returns the value
// cached by the one before. One object per operation, starting with an empty cache.
class NormalDeviate {
public:
    explicit NormalDeviate(double sigma) : sigma_(sigma) {}
    double operator()(std::mt19937& engine);

private:
    double sigma_;
    double cached_ = 0.0;
    bool has_cached_ = false;
};

}  // namespace libvorn::localization
