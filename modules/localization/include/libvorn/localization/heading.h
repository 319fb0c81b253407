#pragma once

#include "libvorn/foundation/angles.h"

// Headings as the localization stores them: float radians in [-pi, pi).

namespace libvorn::localization {

inline constexpr float kMinHeading =
    -3.14159250f;                                  // the float next to -pi inside the range (float(-pi) lies below -pi)
inline constexpr float kMaxHeading = 3.14159250f;  // the largest float below pi (float(pi) lies above pi)

// Wraps in double (foundation::wrapAngle) and rounds to float. Rounding can
// land on float(pi) or float(-pi), both outside the range: either becomes
// kMinHeading. A non-finite angle gives NaN.
inline float wrapHeading(float angle_rad) {
    const float wrapped = static_cast<float>(foundation::wrapAngle(static_cast<double>(angle_rad)));
    return wrapped > kMaxHeading || wrapped < kMinHeading ? kMinHeading : wrapped;
}

}  // namespace libvorn::localization
