#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace libvorn::drive {

// Rounds to the nearest integer, halves away from zero, without the undefined
// behaviour of a plain cast: NaN gives 0, values beyond the int32 range give
// the nearest limit.
inline std::int32_t roundToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

}  // namespace libvorn::drive
