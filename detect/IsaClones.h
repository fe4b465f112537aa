// Private to detect/: what is left of the old way of choosing SIMD code,
// for ErrorRateRun.cpp's two counting loops only. The loader picks their
// clone from the CPU, so PR4EYE_SIMD does not reach them; new kernels go
// into the tables of detect/Kernels.h (see simd/Simd.h) instead.
#pragma once

// Off under ThreadSanitizer: a clone's resolver runs while the program loads,
// before the sanitizer's runtime, and its instrumented entry would crash.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PR4EYE_DETECT_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PR4EYE_DETECT_CLONES
#endif
