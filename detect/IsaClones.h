// Private to detect/: marks a hot loop to be built for AVX-512, for AVX2 and
// for baseline x86-64, with the right one picked when the program loads; and
// says which of them the machine runs, for kernels written by hand.
// Contraction is off (see the top-level CMakeLists.txt), so every build gives
// the same numbers and the same counts.
#pragma once

// Off under ThreadSanitizer: a clone's resolver runs while the program loads,
// before the sanitizer's runtime, and its instrumented entry would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PR4EYE_DETECT_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PR4EYE_DETECT_CLONES
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PR4EYE_DETECT_INTRINSICS 1
#define PR4EYE_DETECT_AVX2 __attribute__((target("avx2")))
#define PR4EYE_DETECT_AVX512 __attribute__((target("avx512f")))

namespace detect {

// Asked once, the first time.
inline bool CpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
inline bool CpuHasAvx512() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return has;
}

} // namespace detect
#else
#define PR4EYE_DETECT_INTRINSICS 0
#endif
