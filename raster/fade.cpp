// The phosphor decay step: one linear, branch-free pass the compiler vectorises.
#include "raster/raster.h"
#include "raster/Kernels.h"

namespace raster {

namespace {

[[gnu::always_inline]] inline void FadeBytes(std::uint8_t* __restrict p, std::uint32_t n) {
    // Branch-free select: intensity 0 clears the byte, any other loses one.
    // The visiting order has no visible effect, since each byte stands alone.
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        p[i] = (b & 0x1F) ? static_cast<std::uint8_t>(b - 1) : std::uint8_t{0};
    }
}

// AVX2 keeps pace with a memcpy; AVX-512 F has no byte operations to add.
using FadeClones = simd::Clones<&FadeBytes>;

} // namespace

std::span<const simd::Variant<kernels::FadeFn>> kernels::Fade() {
    return std::span(FadeClones::kVariants).first(2);
}

void FadeStep(RowTable rows, std::uint32_t rowCount, std::uint32_t rowBytes) {
    static const kernels::FadeFn fade = simd::Best(kernels::Fade());
    fade(rows[0], rowCount * rowBytes);
}

} // namespace raster
