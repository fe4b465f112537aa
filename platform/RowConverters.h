// Converters of one row of 8-bit palette indices to 32-bit colours, the inner
// loop of drawing a bitmap onto a canvas: a kernel of the SIMD layer (see
// simd/Simd.h) with two variants, "generic", which runs on any CPU, and
// "avx512vbmi". Canvas::Draw calls the one chosen once; each is in the table
// so that the tests run it on any machine that can.
#pragma once

#include "simd/Simd.h"

#include <QRgb>

#include <cstdint>
#include <span>

namespace platform {

// A 256-entry palette prepared for the converters: the colours themselves,
// and for the VBMI converter the same colours as four byte planes (blue,
// green, red, alpha: the bytes of a QRgb in memory).
struct PreparedPalette {
    const QRgb* colours = nullptr;
    alignas(64) std::uint8_t planes[4][256] = {};
};

// Prepares colours (256 entries, which must outlive the result) for either
// converter. The planes are filled only where the VBMI converter runs.
PreparedPalette PreparePalette(const QRgb* colours);

// dst[i] = palette.colours[src[i]] for i in [0, n). Neither pointer need be
// aligned, and the two must not overlap. Nothing outside dst[0, n) is written.
using RowConverter = void (*)(const std::uint8_t* src, QRgb* dst, const PreparedPalette& palette, int n);

// Runs on any CPU.
void IndexedToRgb(const std::uint8_t* src, QRgb* dst, const PreparedPalette& palette, int n);

// Needs AVX-512 F, BW and VBMI: only call it where simd::Runs(Isa::Avx512Vbmi).
void IndexedToRgbVbmi(const std::uint8_t* src, QRgb* dst, const PreparedPalette& palette, int n);

// Both, generic first.
std::span<const simd::Variant<RowConverter>> RowConverters();

// The fastest converter that runs here, decided once.
RowConverter BestRowConverter();

} // namespace platform
