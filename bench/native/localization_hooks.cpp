#include "localization_hooks.h"

#include <algorithm>
#include <chrono>

#include "libvorn/localization/deviates.h"
#include "libvorn/localization/particle_filter.h"

namespace libvorn::localization::bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

double propagateSeconds(int n, int reps) {
    LocalizationConfig config;
    config.particle_count = std::max(n, 1);
    ParticleFilter filter(config);
    filter.seedAround({}, 0.01, 0.01, 0.01);
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        filter.propagate(0.0f, 0.0f, 0.0f);
    }
    const double elapsed = secondsSince(start);
    volatile float sink = filter.estimate().x;  // keep the work observable
    (void)sink;
    return elapsed;
}

double deviatesSeconds(int n, int reps) {
    Mt19937 engine(LocalizationConfig{}.rng_seed);
    float sum = 0.0f;
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r) {
        NormalDeviate draw_x(0.002), draw_y(0.002), draw_heading(0.01);
        for (int i = 0; i < n; ++i) {
            sum += static_cast<float>(draw_x(engine));
            sum += static_cast<float>(draw_y(engine));
            sum += static_cast<float>(draw_heading(engine));
        }
    }
    const double elapsed = secondsSince(start);
    volatile float sink = sum;
    (void)sink;
    return elapsed;
}

}  // namespace libvorn::localization::bench
