// The one way this program picks SIMD code, in the manner of GNU Radio's
// VOLK. Every kernel has a plain C++ reference, its "generic" variant, and
// may have faster named variants, each needing an instruction set. A kernel
// keeps its variants in a table, lowest first, and calls the last one that
// runs here, chosen once, the first time. Every variant gives the same bits
// as the generic one (contraction is off in every build), and the tests run
// each variant this machine runs against it and skip the others by name.
//
// The environment variable PR4EYE_SIMD=generic|avx2|avx512, read once, holds
// every kernel at or below that instruction set: a machine with AVX-512 can
// so run the whole program on the AVX2 and the generic paths.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PR4EYE_SIMD_X86 1
// For hand-written variants: the instruction set a function is built for.
#define PR4EYE_SIMD_AVX2 __attribute__((target("avx2")))
#define PR4EYE_SIMD_AVX512 __attribute__((target("avx512f")))
#define PR4EYE_SIMD_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#else
#define PR4EYE_SIMD_X86 0
#endif

namespace simd {

// What a variant needs, lowest first. Avx512 is AVX-512 F; Avx512Vbmi adds
// BW and VBMI, which not every AVX-512 machine has.
enum class Isa { Generic, Avx2, Avx512, Avx512Vbmi };

// "generic", "avx2", "avx512", "avx512vbmi": variant and switch names.
std::string_view Name(Isa isa);

// Why a variant that needs isa does not run in this process (this CPU
// lacks it, this build has no such code, or PR4EYE_SIMD holds kernels
// below it); empty when it runs.
std::string_view Unavailable(Isa isa);
inline bool Runs(Isa isa) { return Unavailable(isa).empty(); }

// The highest instruction set kernels use here: the CPU's, lowered by
// PR4EYE_SIMD. Decided once.
Isa Ceiling();

// One named variant of a kernel whose functions have type Fn.
template <class Fn>
struct Variant {
    std::string_view name;
    Isa isa;
    Fn fn;
};

// The last variant of a table (generic first, then ascending) that runs
// here. A kernel keeps the result, so the choice is made once.
template <class Fn>
Fn Best(std::span<const Variant<Fn>> variants) {
    Fn best = variants.front().fn;
    for (const Variant<Fn>& v : variants)
        if (Runs(v.isa)) best = v.fn;
    return best;
}

// Loops the compiler vectorises, built once per instruction set from one
// always-inline body: Clones<&Body>::kVariants is generic, avx2 and avx512.
// Under AddressSanitizer, whose instrumentation does not mix with
// per-function instruction sets, every clone is built the generic way.
#if PR4EYE_SIMD_X86 && !defined(__SANITIZE_ADDRESS__)
#define PR4EYE_SIMD_CLONE_AVX2 PR4EYE_SIMD_AVX2
#define PR4EYE_SIMD_CLONE_AVX512 PR4EYE_SIMD_AVX512
#else
#define PR4EYE_SIMD_CLONE_AVX2
#define PR4EYE_SIMD_CLONE_AVX512
#endif
template <auto kBody>
struct Clones;
template <class R, class... A, R (*kBody)(A...)>
struct Clones<kBody> {
    using Fn = R (*)(A...);
    static R Generic(A... a) { return kBody(a...); }
    PR4EYE_SIMD_CLONE_AVX2 static R Avx2(A... a) { return kBody(a...); }
    PR4EYE_SIMD_CLONE_AVX512 static R Avx512(A... a) { return kBody(a...); }
    static constexpr std::array<Variant<Fn>, 3> kVariants{{
        {"generic", Isa::Generic, &Generic},
        {"avx2", Isa::Avx2, &Avx2},
        {"avx512", Isa::Avx512, &Avx512},
    }};
};

// Kernels written for a vector width, Kernel::Run<doubles per vector> (an
// always-inline static member template): 2 for generic, 4 for avx2, 8 for
// avx512. Each width adds in the same order per value, so all give the same
// bits. (A vector wider than the build's registers is split by the compiler
// through memory, which is why each build gets its own width.)
template <class Kernel, class... A>
struct WidthClones {
    using Fn = void (*)(A...);
    static void Generic(A... a) { Kernel::template Run<2>(a...); }
    PR4EYE_SIMD_CLONE_AVX2 static void Avx2(A... a) { Kernel::template Run<4>(a...); }
    PR4EYE_SIMD_CLONE_AVX512 static void Avx512(A... a) { Kernel::template Run<8>(a...); }
    static constexpr std::array<Variant<Fn>, 3> kVariants{{
        {"generic", Isa::Generic, &Generic},
        {"avx2", Isa::Avx2, &Avx2},
        {"avx512", Isa::Avx512, &Avx512},
    }};
};

} // namespace simd
