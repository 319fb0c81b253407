#pragma once

// Code for wider vectors than the build's baseline, chosen at run time by
// what the processor has: on x86-64 with GCC or clang. Defining
// VORN_PORTABLE_ONLY leaves it out, so that a test build runs what a
// processor without those vectors runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(VORN_PORTABLE_ONLY)
#define VORN_RUNTIME_DISPATCH 1

namespace libvorn::localization::cpu {

// Each asked once per process.
inline bool hasAvx() {
    static const bool kAvx = __builtin_cpu_supports("avx") != 0;
    return kAvx;
}
inline bool hasAvx2Fma() {
    static const bool kAvx2Fma = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
    return kAvx2Fma;
}

}  // namespace libvorn::localization::cpu
#endif
