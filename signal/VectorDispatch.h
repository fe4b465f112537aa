// Hot loops built for AVX-512, for AVX2 and for baseline x86-64, the right
// one picked at run time. Contraction is off in every build and each build
// does the same operations in the same order per value, so all of them give
// the same bits. Off under AddressSanitizer, whose instrumentation does not
// mix with the per-function instruction sets, and under ThreadSanitizer: a
// clone's resolver runs while the program loads, before the sanitizer's
// runtime, and its instrumented entry would crash.
#pragma once

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define PR4EYE_SIGNAL_DISPATCH 1
// Plain loops the compiler vectorises: one clone per instruction set, picked
// when the program loads.
#define PR4EYE_SIGNAL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define PR4EYE_TARGET_AVX512 __attribute__((target("avx512f")))
#define PR4EYE_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define PR4EYE_SIGNAL_CLONES
#define PR4EYE_TARGET_AVX512
#define PR4EYE_TARGET_AVX2
#endif

namespace signal_dispatch {

// Doubles in the widest vector the machine offers the explicit-vector
// kernels: 8 with AVX-512, 4 with AVX2, else 2. (A vector wider than the
// instruction set's registers is split by the compiler through memory, so
// each build uses its own width.)
inline int WidestLanes() {
#ifdef PR4EYE_SIGNAL_DISPATCH
    static const int lanes = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return 8;
        if (__builtin_cpu_supports("avx2")) return 4;
        return 2;
    }();
    return lanes;
#else
    return 2;
#endif
}

// The kernels use at most this many lanes: 8 unless a test compares the
// narrower builds with the wider ones on one machine.
inline std::atomic<int> lanesLimit{8};

inline int Lanes() { return std::min(WidestLanes(), lanesLimit.load(std::memory_order_relaxed)); }

template <class Kernel, class... Args>
PR4EYE_TARGET_AVX512 void RunAvx512(Args... args) {
    Kernel::template Run<8>(args...);
}

template <class Kernel, class... Args>
PR4EYE_TARGET_AVX2 void RunAvx2(Args... args) {
    Kernel::template Run<4>(args...);
}

template <class Kernel, class... Args>
void RunBaseline(Args... args) {
    Kernel::template Run<2>(args...);
}

// Kernel::Run<lanes>(args...) (an always-inline static member template),
// built for the machine's widest vectors.
template <class Kernel, class... Args>
void RunWidest(Args... args) {
    switch (Lanes()) {
    case 8: RunAvx512<Kernel>(args...); return;
    case 4: RunAvx2<Kernel>(args...); return;
    default: RunBaseline<Kernel>(args...); return;
    }
}

} // namespace signal_dispatch
