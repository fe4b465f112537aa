// raster's SIMD kernels as tables of named variants (see simd/Simd.h), for
// the tests and benchmarks that run each variant; drawing code calls the
// routines in raster.h, which pick the variant once.
#pragma once

#include "raster/raster.h"
#include "simd/Simd.h"

#include <cstdint>
#include <span>

namespace raster::kernels {

// FadeStep over p[0, n).
using FadeFn = void (*)(std::uint8_t* p, std::uint32_t n);
std::span<const simd::Variant<FadeFn>> Fade();

// LineSet's sloped and vertical lines: pixel i, i in [0, major), is the
// byte at start + i majorDelta + floor((32768 + i step) / 65536) minorDelta
// (offsets computed modulo 2^32, read as signed), set to colour.
using SetRunFn = void (*)(std::uint8_t* start, std::uint32_t major, std::uint32_t step, std::uint32_t majorDelta,
                          std::uint32_t minorDelta, std::uint8_t colour);
std::span<const simd::Variant<SetRunFn>> SetRun();

// RectSolidAligned, as raster.h states it.
using RectSolidAlignedFn = void (*)(RowTable rows, std::uint32_t x1, std::uint32_t y1, std::uint32_t x2,
                                    std::uint32_t y2, std::uint32_t colour);
std::span<const simd::Variant<RectSolidAlignedFn>> RectSolidAligned();

} // namespace raster::kernels
