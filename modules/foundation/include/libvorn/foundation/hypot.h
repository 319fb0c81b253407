#pragma once

// sqrt(x^2 + y^2) with the same bits on every processor. The C library's
// hypot differs by processor: x86-64's glibc rounds the sum of squares and
// corrects the root once with plain arithmetic, 64-bit ARM's uses fused
// multiply-adds and differs in the last bit for about one argument pair in
// eight. This is x86-64's arithmetic written out, so the values recorded there
// (the filter's noise, the pose controller's commands) hold everywhere; a test
// compares it with the library on x86-64.

namespace libvorn::foundation {

// Without overflow or underflow in between; infinite when either argument is
// an infinity (unless one is a signalling NaN), else NaN when either is.
double hypot(double x, double y);

}  // namespace libvorn::foundation
