// The CPU's instruction sets and the PR4EYE_SIMD ceiling, each asked once.
#include "simd/Simd.h"

#include <cstdlib>
#include <cstdio>

namespace simd {

namespace {

// Works out which SIMD variants may run, from two facts gathered once: what the CPU reports and
// how far the environment variable lowers it. Unavailable looks at the CPU first and the ceiling
// second, so a missing instruction set is the reason given even where the switch would forbid the
// variant too. Ceiling goes through Runs and so through Unavailable, which keeps the choice and
// its explanation in agreement.
bool CpuHas(Isa isa) {
#if PR4EYE_SIMD_X86
    // Needed before __builtin_cpu_supports if a kernel is chosen during static initialisation,
    // ahead of the constructors.
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Generic: return true;
    case Isa::Avx2: return __builtin_cpu_supports("avx2");
    case Isa::Avx512: return __builtin_cpu_supports("avx512f");
    case Isa::Avx512Vbmi:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }
    return false;
#else
    return isa == Isa::Generic;
#endif
}

// Avx512Vbmi is a kind of AVX-512: the switch's avx512 lets it run.
int Level(Isa isa) { return isa == Isa::Avx512Vbmi ? static_cast<int>(Isa::Avx512) : static_cast<int>(isa); }

struct Limits {
    bool cpu[4];
    Isa ceiling = Isa::Avx512Vbmi;  // the switch's, not the CPU's
    bool forced = false;
};

const Limits& TheLimits() {
    static const Limits limits = [] {
        Limits l{};
        // The cast relies on Isa's enumerators being 0 to 3, one for each entry of cpu.
        for (int i = 0; i < 4; ++i) l.cpu[i] = CpuHas(static_cast<Isa>(i));
        if (const char* text = std::getenv("PR4EYE_SIMD"); text && *text) {
            const std::string_view want = text;
            bool known = false;
            // avx512vbmi is not in this list, so that spelling too is reported and ignored.
            for (const Isa isa : {Isa::Generic, Isa::Avx2, Isa::Avx512})
                if (want == Name(isa)) {
                    l.ceiling = isa;
                    known = true;
                }
            if (known) {
                l.forced = true;
            } else {
                std::fprintf(stderr, "PR4EYE_SIMD=%s is not generic, avx2 or avx512; ignored\n", text);
            }
        }
        return l;
    }();
    return limits;
}

} // namespace

std::string_view Name(Isa isa) {
    switch (isa) {
    case Isa::Generic: return "generic";
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    case Isa::Avx512Vbmi: return "avx512vbmi";
    }
    return "?";
}

std::string_view Unavailable(Isa isa) {
    if (isa == Isa::Generic) return {};
#if !PR4EYE_SIMD_X86
    return "this build has only the generic variants (they need GCC on x86-64)";
#else
    const Limits& l = TheLimits();
    if (!l.cpu[static_cast<int>(isa)]) {
        switch (isa) {
        case Isa::Avx2: return "this CPU lacks AVX2";
        case Isa::Avx512: return "this CPU lacks AVX-512 F";
        default: return "this CPU lacks AVX-512 F, BW or VBMI";
        }
    }
    // A ceiling of Avx512 has level 2, as has Avx512Vbmi, which therefore passes; a ceiling of
    // Avx2, level 1, refuses both.
    if (Level(isa) > Level(l.ceiling)) {
        switch (l.ceiling) {
        case Isa::Generic: return "PR4EYE_SIMD=generic holds every kernel to its generic variant";
        default: return "PR4EYE_SIMD=avx2 holds every kernel to AVX2 or below";
        }
    }
    return {};
#endif
}

Isa Ceiling() {
    Isa best = Isa::Generic;
    for (const Isa isa : {Isa::Avx2, Isa::Avx512, Isa::Avx512Vbmi})
        if (Runs(isa)) best = isa;
    return best;
}

} // namespace simd
