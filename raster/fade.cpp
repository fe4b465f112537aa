// The phosphor decay step: one linear, branch-free pass the compiler vectorises.
#include "raster/raster.h"
#include "raster/WideClones.h"

namespace raster {

PR4EYE_WIDE_CLONES
void FadeStep(RowTable rows, std::uint32_t rowCount, std::uint32_t rowBytes) {
    std::uint8_t* __restrict const p = rows[0];
    const std::uint32_t n = rowCount * rowBytes;
    // Branch-free select: intensity 0 clears the byte, any other loses one.
    // The visiting order has no visible effect, since each byte stands alone.
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t b = p[i];
        p[i] = (b & 0x1F) ? static_cast<std::uint8_t>(b - 1) : std::uint8_t{0};
    }
}

} // namespace raster
