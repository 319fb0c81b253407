#include "libvorn/localization/batched_normals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "libvorn/localization/deviates.h"

namespace libvorn::localization {

void BatchedNormals::acceptPairs(Mt19937& engine, std::size_t count) {
    std::size_t accepted = 0;
    while (accepted < count) {
        const std::span<const std::uint32_t> outputs = engine.upcoming();
        const std::size_t remaining = count - accepted;
        // About 4/pi candidates per accepted one; a few more than that.
        const std::size_t candidates =
            std::min({outputs.size() / 4, remaining + remaining / 2 + 2, polar::Candidates::kCapacity});
        if (candidates == 0) {
            // The next candidate straddles a twist: drawn output by output.
            double a = 2.0 * uniformDeviate(engine) - 1.0;
            double b = 2.0 * uniformDeviate(engine) - 1.0;
            double s = a * a + b * b;
            if (polar::accepted(a, b, s)) {
                a_[accepted] = a;
                b_[accepted] = b;
                s_[accepted] = s;
                ++accepted;
            }
            continue;
        }
        polar::formCandidates(outputs.data(), candidates, candidates_);
        // Every candidate is written at the next free place; only an accepted
        // one advances it. The engine then consumes exactly the candidates up
        // to the last pair needed.
        std::size_t used = candidates;
        for (std::size_t j = 0; j < candidates; ++j) {
            a_[accepted] = candidates_.a[j];
            b_[accepted] = candidates_.b[j];
            s_[accepted] = candidates_.s[j];
            accepted += candidates_.accepted[j];
            if (accepted == count) {
                used = j + 1;
                break;
            }
        }
        engine.consume(4 * used);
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
