#pragma once

#include <cstddef>
#include <cstdint>

// Candidates of the polar method formed in bulk from engine outputs, four per
// candidate, exactly as NormalDeviate forms them one at a time: with U the
// uniform deviate of two consecutive outputs (uniformDeviate),
// a = 2 U(w0, w1) - 1, b = 2 U(w2, w3) - 1, s = a * a + b * b, and the
// candidate is accepted when s < 1, a != 0 and b != 0.

namespace libvorn::localization::polar {

// Where accepted candidates go: the next one at index `count`.
struct AcceptedPairs {
    double* a;
    double* b;
    double* s;
    std::size_t count;
};

// Forms candidates from outputs[0 .. 4 available) in order and appends the
// accepted ones to `out` until out.count reaches `needed`. Returns the number
// of candidates used: up to the one that completed `needed`, else all of them.
// The arrays have room for index `needed` too (a rejected or surplus
// candidate may be written there).
std::size_t appendAccepted(const std::uint32_t* outputs, std::size_t available, std::size_t needed, AcceptedPairs& out);

}  // namespace libvorn::localization::polar
