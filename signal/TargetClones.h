// Hot loops built three times, for AVX-512, for AVX2 and for baseline x86-64,
// the right one picked when the program loads. Contraction is off in every
// build and each clone does the same operations in the same order per value,
// so all of them give the same bits. Off under AddressSanitizer, whose
// instrumentation does not mix with the load-time choice.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define PR4EYE_SIGNAL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define PR4EYE_SIGNAL_CLONES
#endif
