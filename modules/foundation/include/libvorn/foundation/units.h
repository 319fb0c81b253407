#pragma once

// Unit factors shared by every module. Poses and motion are in metres; the
// table map, sensor offsets and surface measurements are in centimetres.

namespace libvorn::foundation {

inline constexpr double kCmPerM = 100.0;  // centimetres per metre

}  // namespace libvorn::foundation
