#pragma once

#include <cstddef>
#include <cstdint>

// Candidates of the polar method formed in bulk from engine outputs, four per
// candidate, exactly as NormalDeviate forms them one at a time: with U the
// uniform deviate of two consecutive outputs (uniformDeviate),
// a = 2 U(w0, w1) - 1, b = 2 U(w2, w3) - 1, s = a * a + b * b, and the
// candidate is accepted when s < 1, a != 0 and b != 0.

namespace libvorn::localization::polar {

struct Candidates {
    static constexpr std::size_t kCapacity = 32;  // even
    double a[kCapacity];
    double b[kCapacity];
    double s[kCapacity];
    std::uint8_t accepted[kCapacity];  // 1 or 0
};

// Forms `count` candidates (count <= kCapacity) from outputs[0 .. 4 count):
// with SIMD where the target has it, otherwise as formCandidatesPortable.
void formCandidates(const std::uint32_t* outputs, std::size_t count, Candidates& out);
// The same in plain C++.
void formCandidatesPortable(const std::uint32_t* outputs, std::size_t count, Candidates& out);

}  // namespace libvorn::localization::polar
