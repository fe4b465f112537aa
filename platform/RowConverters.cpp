// The row converters: a baseline one that skips lookups for runs of
// background, and one that looks 64 pixels up at a time with AVX-512 VBMI.
#include "platform/RowConverters.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if PR4EYE_SIMD_X86
#include <immintrin.h>
#endif

namespace platform {

namespace {

// One row, with SSE2 where the build has it. Four lookups go out as one
// 16-byte store: scalar 4-byte stores, not the lookups, bound the plain loop.
// Eight background (index 0) pixels in a row, most of an eye picture, take
// two stores and no lookup.
void IndexedToRgbBaseline(const std::uint8_t* __restrict src, QRgb* __restrict dst, const QRgb* __restrict lut,
                          int n) {
    int i = 0;
#if defined(__SSE2__)
    const auto lookup4 = [&](int at) {
        const __m128i a = _mm_cvtsi32_si128(static_cast<int>(lut[src[at]]));
        const __m128i b = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 1]]));
        const __m128i c = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 2]]));
        const __m128i d = _mm_cvtsi32_si128(static_cast<int>(lut[src[at + 3]]));
        return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
    };
    const __m128i background = _mm_set1_epi32(static_cast<int>(lut[0]));
    for (; i + 8 <= n; i += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, src + i, sizeof eight);
        __m128i low = background, high = background;
        if (eight != 0) {
            low = lookup4(i);
            high = lookup4(i + 4);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), high);
    }
#endif
    for (; i < n; ++i) dst[i] = lut[src[i]];
}

#if PR4EYE_SIMD_X86
// GCC 12's AVX-512 headers start some results from an undefined register
// and then warn about it (GCC bug 105593); nothing here reads such a value.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

PR4EYE_SIMD_AVX512VBMI void SplitPalette(const QRgb* lut, std::uint8_t (&planes)[4][256]) {
    for (int i = 0; i < 256; i += 16) {
        const __m512i colours = _mm512_loadu_si512(lut + i);
        for (int b = 0; b < 4; ++b)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[b] + i),
                             _mm512_cvtepi32_epi8(_mm512_srli_epi32(colours, 8 * b)));
    }
}

// One byte plane looked up for 64 indices: two 128-entry permutes, and bit 7
// of each index picks between them.
PR4EYE_SIMD_AVX512VBMI inline __m512i LookUpPlane(const std::uint8_t* plane, __m512i indices, __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(plane), indices, _mm512_load_si512(plane + 64));
    const __m512i high =
        _mm512_permutex2var_epi8(_mm512_load_si512(plane + 128), indices, _mm512_load_si512(plane + 192));
    return _mm512_mask_blend_epi8(upper, low, high);
}

// 64 pixels take four plane lookups of a few instructions each instead of 64
// table loads, then the planes are interleaved back into colours. The rest
// of the row goes the baseline way.
PR4EYE_SIMD_AVX512VBMI void IndexedToRgbWide(const std::uint8_t* __restrict src, QRgb* __restrict dst,
                                  const PreparedPalette& palette, int n) {
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512i indices = _mm512_loadu_si512(src + i);
        const __mmask64 upper = _mm512_movepi8_mask(indices);
        const __m512i b = LookUpPlane(palette.planes[0], indices, upper);
        const __m512i g = LookUpPlane(palette.planes[1], indices, upper);
        const __m512i r = LookUpPlane(palette.planes[2], indices, upper);
        const __m512i a = LookUpPlane(palette.planes[3], indices, upper);
        // Within each 128-bit lane: pixels 0-3, 4-7, 8-11, 12-15 of the lane.
        const __m512i bgLow = _mm512_unpacklo_epi8(b, g), bgHigh = _mm512_unpackhi_epi8(b, g);
        const __m512i raLow = _mm512_unpacklo_epi8(r, a), raHigh = _mm512_unpackhi_epi8(r, a);
        const __m512i v0 = _mm512_unpacklo_epi16(bgLow, raLow), v1 = _mm512_unpackhi_epi16(bgLow, raLow);
        const __m512i v2 = _mm512_unpacklo_epi16(bgHigh, raHigh), v3 = _mm512_unpackhi_epi16(bgHigh, raHigh);
        // Lane k of v0..v3 holds pixels 16k .. 16k+15: gather each k in order.
        const __m512i t0 = _mm512_shuffle_i32x4(v0, v1, 0x44), t1 = _mm512_shuffle_i32x4(v2, v3, 0x44);
        const __m512i t2 = _mm512_shuffle_i32x4(v0, v1, 0xEE), t3 = _mm512_shuffle_i32x4(v2, v3, 0xEE);
        _mm512_storeu_si512(dst + i, _mm512_shuffle_i32x4(t0, t1, 0x88));
        _mm512_storeu_si512(dst + i + 16, _mm512_shuffle_i32x4(t0, t1, 0xDD));
        _mm512_storeu_si512(dst + i + 32, _mm512_shuffle_i32x4(t2, t3, 0x88));
        _mm512_storeu_si512(dst + i + 48, _mm512_shuffle_i32x4(t2, t3, 0xDD));
    }
    IndexedToRgbBaseline(src + i, dst + i, palette.colours, n - i);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

} // namespace

PreparedPalette PreparePalette(const QRgb* colours) {
    PreparedPalette palette;
    palette.colours = colours;
#if PR4EYE_SIMD_X86
    if (simd::Runs(simd::Isa::Avx512Vbmi)) SplitPalette(colours, palette.planes);
#endif
    return palette;
}

void IndexedToRgb(const std::uint8_t* src, QRgb* dst, const PreparedPalette& palette, int n) {
    IndexedToRgbBaseline(src, dst, palette.colours, n);
}

void IndexedToRgbVbmi(const std::uint8_t* src, QRgb* dst, const PreparedPalette& palette, int n) {
#if PR4EYE_SIMD_X86
    IndexedToRgbWide(src, dst, palette, n);
#else
    IndexedToRgbBaseline(src, dst, palette.colours, n);
#endif
}

namespace {
constexpr simd::Variant<RowConverter> kRowConverters[] = {
    {"generic", simd::Isa::Generic, IndexedToRgb},
    {"avx512vbmi", simd::Isa::Avx512Vbmi, IndexedToRgbVbmi},
};
} // namespace

std::span<const simd::Variant<RowConverter>> RowConverters() { return kRowConverters; }

RowConverter BestRowConverter() {
    static const RowConverter best = simd::Best(RowConverters());
    return best;
}

} // namespace platform
