// Private to raster/: marks a hot loop to be built twice, for AVX2 and for
// baseline x86-64, with the right one picked when the program loads. The
// binary still runs on any x86-64 while the loop keeps pace with a memcpy.
#pragma once

// Off under ThreadSanitizer: a clone's resolver runs while the program loads,
// before the sanitizer's runtime, and its instrumented entry would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PR4EYE_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PR4EYE_WIDE_CLONES
#endif
