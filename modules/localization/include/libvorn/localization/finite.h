#pragma once

#include <cmath>

namespace libvorn::localization {

// A pose component that would not be finite keeps its previous value: one NaN
// or infinity in a particle would otherwise spread to the estimate for good.
inline float finiteOr(float candidate, float previous) { return std::isfinite(candidate) ? candidate : previous; }

}  // namespace libvorn::localization
