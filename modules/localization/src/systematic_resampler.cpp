/*
 * Picks n source indices from n weighted particles with one shared offset u, so a heavier particle
 * fills more of the evenly spaced slots.
 */
#include "libvorn/localization/systematic_resampler.h"

namespace libvorn::localization {

void systematicSources(std::span<const Particle> particles, double u, std::vector<std::size_t>& sources) {
    const std::size_t n = particles.size();
    sources.resize(n);
    if (n == 0) {
        return;
    }
    const double step = 1.0 / static_cast<double>(n);
    const double u0 = u * step;
    double cumulative = particles[0].weight;
    std::size_t i = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = static_cast<double>(j) * step + u0;
        // Stopping at the last index keeps i valid when rounding leaves the weight sum below t.
        while (t > cumulative && i + 1 < n) {
            ++i;
            cumulative += particles[i].weight;
        }
        sources[j] = i;
    }
}

}  // namespace libvorn::localization
