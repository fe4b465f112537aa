// Private to detect/: marks a hot loop to be built for AVX-512, for AVX2 and
// for baseline x86-64, with the right one picked when the program loads.
// Contraction is off (see the top-level CMakeLists.txt), so every build gives
// the same numbers and the same counts.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PR4EYE_DETECT_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PR4EYE_DETECT_CLONES
#endif
