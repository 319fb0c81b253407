#include "libvorn/localization/batched_normals.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "libvorn/localization/deviates.h"

namespace libvorn::localization {

void BatchedNormals::acceptPairs(Mt19937& engine, std::size_t count) {
    polar::AcceptedPairs accepted{a_, b_, s_, 0};
    while (accepted.count < count) {
        const std::span<const std::uint32_t> outputs = engine.upcoming();
        if (outputs.size() < 4) {
            // The next candidate straddles a twist: drawn output by output.
            double a = 2.0 * uniformDeviate(engine) - 1.0;
            double b = 2.0 * uniformDeviate(engine) - 1.0;
            double s = a * a + b * b;
            if (polar::accepted(a, b, s)) {
                a_[accepted.count] = a;
                b_[accepted.count] = b;
                s_[accepted.count] = s;
                ++accepted.count;
            }
            continue;
        }
        // The engine consumes exactly the candidates up to the last pair needed.
        engine.consume(4 * polar::appendAccepted(outputs.data(), outputs.size() / 4, count, accepted));
    }
}

void BatchedNormals::draw(Mt19937& engine, std::size_t axes, std::size_t count) {
    // Per two particles, one pair per axis in axis order: its first half goes
    // to the even particle, its cached half to the odd one.
    const std::size_t pairs = axes * ((count + 1) / 2);
    acceptPairs(engine, pairs);
    for (std::size_t p = 0; p < pairs; ++p) {
        log_s_[p] = polar::logRadiusSq(a_[p], b_[p], s_[p]);
    }
    for (std::size_t p = 0; p < pairs; ++p) {
        const double f = std::sqrt(-2.0 * log_s_[p] / s_[p]);
        a_[p] = f * a_[p];
        b_[p] = f * b_[p];
    }
    for (std::size_t k = 0, p = 0; 2 * k < count; ++k) {
        for (std::size_t axis = 0; axis < axes; ++axis, ++p) {
            unit_[axis][2 * k] = a_[p];
            unit_[axis][2 * k + 1] = b_[p];  // unused past an odd count
        }
    }
}

}  // namespace libvorn::localization
