#include "libvorn/localization/polar_candidates.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace libvorn::localization::polar {
namespace {

// 2U - 1 for the uniform deviate U of two consecutive outputs w1, w2, as
// uniformDeviate forms it: U = (w2 * 2^21 + (w1 >> 11)) * 2^-53. Here w2 is
// converted as a signed value shifted by 2^31 (the conversion SIMD units
// have); w2, w2 * 2^21, w1 >> 11 and their sum (below 2^53) are all exact in
// double, and so is every scaling, so this equals 2.0 * U - 1.0 bit for bit.
double signedUnit(std::uint32_t w1, std::uint32_t w2) {
    const double high = static_cast<double>(static_cast<std::int32_t>(w2 ^ 0x80000000u)) + 0x1p31;
    const double low = static_cast<double>(static_cast<std::int32_t>(w1 >> 11));
    return (high * 0x1p21 + low) * 0x1p-52 - 1.0;
}

}  // namespace

std::size_t appendAcceptedPortable(const std::uint32_t* w, std::size_t available, std::size_t needed,
                                   AcceptedPairs& out) {
    std::size_t j = 0;
    for (; j < available && out.count < needed; ++j) {
        const double a = signedUnit(w[4 * j], w[4 * j + 1]);
        const double b = signedUnit(w[4 * j + 2], w[4 * j + 3]);
        const double s = a * a + b * b;
        // Written at the next free place; only an accepted candidate advances it.
        out.a[out.count] = a;
        out.b[out.count] = b;
        out.s[out.count] = s;
        out.count += static_cast<std::size_t>((s < 1.0) & (a != 0.0) & (b != 0.0));
        if (out.count == needed) {
            return j + 1;
        }
    }
    return j;
}

#if defined(__SSE2__)

// Two candidates per step, the same operations on two lanes.
std::size_t appendAccepted(const std::uint32_t* w, std::size_t available, std::size_t needed, AcceptedPairs& out) {
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128d two_31 = _mm_set1_pd(0x1p31);
    const __m128d two_21 = _mm_set1_pd(0x1p21);
    const __m128d two_m52 = _mm_set1_pd(0x1p-52);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    std::size_t count = out.count;
    std::size_t j = 0;
    for (; j + 2 <= available && count < needed; j += 2) {
        // Outputs of candidate j: w1 w2 of a, then w1 w2 of b; then candidate j + 1.
        const __m128 first = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * j)));
        const __m128 second = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * j + 4)));
        // Lanes: a_j, b_j, a_j+1, b_j+1.
        const __m128i w2 =
            _mm_xor_si128(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), sign);
        const __m128i w1 = _mm_srli_epi32(_mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), 11);
        const auto units = [&](__m128i high32, __m128i low32) {
            const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(high32), two_31);
            const __m128d low = _mm_cvtepi32_pd(low32);
            return _mm_sub_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(high, two_21), low), two_m52), one);
        };
        const __m128d ab0 = units(w2, w1);                                        // a_j, b_j
        const __m128d ab1 = units(_mm_srli_si128(w2, 8), _mm_srli_si128(w1, 8));  // a_j+1, b_j+1
        const __m128d a = _mm_unpacklo_pd(ab0, ab1);
        const __m128d b = _mm_unpackhi_pd(ab0, ab1);
        const __m128d s = _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b));
        const __m128d ok = _mm_and_pd(_mm_cmplt_pd(s, one), _mm_and_pd(_mm_cmpneq_pd(a, zero), _mm_cmpneq_pd(b, zero)));
        const int mask = _mm_movemask_pd(ok);
        // Each lane at the next free place; only an accepted one advances it.
        _mm_storel_pd(out.a + count, a);
        _mm_storel_pd(out.b + count, b);
        _mm_storel_pd(out.s + count, s);
        count += static_cast<std::size_t>(mask & 1);
        if (count == needed) {
            out.count = count;
            return j + 1;
        }
        _mm_storeh_pd(out.a + count, a);
        _mm_storeh_pd(out.b + count, b);
        _mm_storeh_pd(out.s + count, s);
        count += static_cast<std::size_t>(mask >> 1);
        if (count == needed) {
            out.count = count;
            return j + 2;
        }
    }
    out.count = count;
    if (j < available && count < needed) {
        return j + appendAcceptedPortable(w + 4 * j, available - j, needed, out);
    }
    return j;
}

#else

std::size_t appendAccepted(const std::uint32_t* w, std::size_t available, std::size_t needed, AcceptedPairs& out) {
    return appendAcceptedPortable(w, available, needed, out);
}

#endif

}  // namespace libvorn::localization::polar
