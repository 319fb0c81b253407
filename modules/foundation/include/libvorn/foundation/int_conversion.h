#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// double -> int32 without the undefined behaviour of a plain cast: NaN gives
// 0, values beyond the int32 range give the nearest limit.

namespace libvorn::foundation {

// Truncates toward zero.
inline std::int32_t saturatingToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Rounds to the nearest integer, halves away from zero.
inline std::int32_t roundToInt32(double value) { return saturatingToInt32(std::round(value)); }

}  // namespace libvorn::foundation
