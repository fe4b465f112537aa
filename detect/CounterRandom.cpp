// Philox word batches and the ziggurat's tables.
#include "detect/CounterRandom.h"
#include "detect/Kernels.h"

#include <Random123/philox.h>

#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#if PR4EYE_SIMD_X86
#include <immintrin.h>
#endif

namespace detect {

namespace {

constexpr int kLayers = ZigguratTables::kLayers;
constexpr int kMagnitudeBits = ZigguratTables::kMagnitudeBits;
constexpr double kMagnitudeScale = 1.0 / (1 << kMagnitudeBits);
// Start of the tail for 256 layers.
constexpr double kTailStart = 3.654152885361008796;

double Density(double x) { return std::exp(-0.5 * x * x); }

ZigguratTables BuildZiggurat() {
    ZigguratTables z;
    const double r = kTailStart;
    const double area = r * Density(r) + std::sqrt(std::numbers::pi / 2.0) * std::erfc(r / std::numbers::sqrt2);
    z.edge[0] = area / Density(r);
    z.edge[1] = r;
    for (int i = 1; i < kLayers - 1; ++i)
        z.edge[i + 1] = std::sqrt(-2.0 * std::log(Density(z.edge[i]) + area / z.edge[i]));
    z.edge[kLayers] = 0.0;
    for (int i = 0; i <= kLayers; ++i) z.height[i] = Density(z.edge[i]);
    z.height[0] = 0.0;
    for (int i = 0; i < kLayers; ++i) {
        z.scale[i] = z.edge[i] * kMagnitudeScale;
        z.inside[i] = static_cast<std::uint32_t>(z.edge[i + 1] / z.edge[i] * (1 << kMagnitudeBits));
        z.signedScale[i] = z.scale[i];
        z.signedScale[kLayers + i] = -z.scale[i];
        const auto bits = std::bit_cast<std::uint64_t>(z.scale[i]);
        z.scaleHigh[i] = static_cast<std::uint32_t>(bits >> 32);
        z.scaleLow[i] = static_cast<std::uint32_t>(bits);
    }
    return z;
}

} // namespace

const ZigguratTables& Ziggurat() {
    static const ZigguratTables tables = BuildZiggurat();
    return tables;
}


WordStream::WordStream(std::uint32_t key0, std::uint32_t key1, std::uint64_t block, std::uint32_t stream)
    : key0_(key0), key1_(key1), blockLow_(static_cast<std::uint32_t>(block)),
      blockHigh_(static_cast<std::uint32_t>(block >> 32)), stream_(stream) {}

namespace {

// Philox4x32-10 on kBatch / 4 consecutive counters: the same rounds as
// r123::Philox4x32. words[4 i + j] is word j of counter (first + i, c1, c2,
// c3).
constexpr int kCalls = WordStream::kBatch / 4;
constexpr std::uint32_t kMultiplier0 = 0xD2511F53u, kMultiplier1 = 0xCD9E8D57u;
constexpr std::uint32_t kWeyl0 = 0x9E3779B9u, kWeyl1 = 0xBB67AE85u;
constexpr int kRounds = 10;

// The plain path: Random123's own Philox4x32-10, one counter at a time.
void PhiloxBatchGeneric(std::uint32_t key0, std::uint32_t key1, std::uint32_t first, std::uint32_t c1,
                        std::uint32_t c2, std::uint32_t c3, std::uint32_t* words) {
    const r123::Philox4x32 philox;
    const r123::Philox4x32::key_type key = {{key0, key1}};
    for (int i = 0; i < kCalls; ++i) {
        const r123::Philox4x32::ctr_type counter = {{first + static_cast<std::uint32_t>(i), c1, c2, c3}};
        const r123::Philox4x32::ctr_type out = philox(counter, key);
        for (int j = 0; j < 4; ++j) words[4 * i + j] = out.v[j];
    }
}

#if PR4EYE_SIMD_X86
// The high and low halves of the 32 x 32 -> 64 bit products of eight lanes:
// the even lanes' products from one multiply, the odd lanes' from another.
PR4EYE_SIMD_AVX2 inline void MultiplyHighLow(__m256i x, __m256i multiplier, __m256i& high, __m256i& low) {
    const __m256i even = _mm256_mul_epu32(x, multiplier);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(x, 32), multiplier);
    low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
    high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xaa);
}

// Eight counters at a time, their ten rounds in registers: the vectoriser's
// version of the loop above spends most of its time on shuffles and stores.
PR4EYE_SIMD_AVX2 void PhiloxBatchAvx2(std::uint32_t key0, std::uint32_t key1, std::uint32_t first,
                                        std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                                        std::uint32_t* words) {
    __m256i keys0[kRounds], keys1[kRounds];
    for (int round = 0; round < kRounds; ++round) {
        keys0[round] = _mm256_set1_epi32(static_cast<int>(key0 + round * kWeyl0));
        keys1[round] = _mm256_set1_epi32(static_cast<int>(key1 + round * kWeyl1));
    }
    const __m256i multiplier0 = _mm256_set1_epi32(static_cast<int>(kMultiplier0));
    const __m256i multiplier1 = _mm256_set1_epi32(static_cast<int>(kMultiplier1));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int i = 0; i < kCalls; i += 8) {
        __m256i x0 = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first + i)), lanes);
        __m256i x1 = _mm256_set1_epi32(static_cast<int>(c1));
        __m256i x2 = _mm256_set1_epi32(static_cast<int>(c2));
        __m256i x3 = _mm256_set1_epi32(static_cast<int>(c3));
        for (int round = 0; round < kRounds; ++round) {
            __m256i high0, low0, high1, low1;
            MultiplyHighLow(x0, multiplier0, high0, low0);
            MultiplyHighLow(x2, multiplier1, high1, low1);
            x0 = _mm256_xor_si256(_mm256_xor_si256(high1, x1), keys0[round]);
            x1 = low1;
            x2 = _mm256_xor_si256(_mm256_xor_si256(high0, x3), keys1[round]);
            x3 = low0;
        }
        // Counter-major order: a 4 x 8 transpose.
        const __m256i x01Low = _mm256_unpacklo_epi32(x0, x1), x01High = _mm256_unpackhi_epi32(x0, x1);
        const __m256i x23Low = _mm256_unpacklo_epi32(x2, x3), x23High = _mm256_unpackhi_epi32(x2, x3);
        const __m256i t0 = _mm256_unpacklo_epi64(x01Low, x23Low);    // counters 0 and 4
        const __m256i t1 = _mm256_unpackhi_epi64(x01Low, x23Low);    // 1 and 5
        const __m256i t2 = _mm256_unpacklo_epi64(x01High, x23High);  // 2 and 6
        const __m256i t3 = _mm256_unpackhi_epi64(x01High, x23High);  // 3 and 7
        __m256i* out = reinterpret_cast<__m256i*>(words + 4 * i);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(t0, t1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(t2, t3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(t0, t1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(t2, t3, 0x31));
    }
}

// The same for sixteen counters at a time. GCC 12's AVX-512 intrinsics seed
// their masked forms with a deliberately undefined register, which
// -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Skylake-SP runs the multiplies and every shift on one port; the dword
// shuffles here run on another, and each masked one does a blend's work too.
// The multiply reads only the low dword of each qword.
PR4EYE_SIMD_AVX512 inline void MultiplyHighLow(__m512i x, __m512i multiplier, __m512i& high, __m512i& low) {
    const __m512i even = _mm512_mul_epu32(x, multiplier);
    const __m512i odd = _mm512_mul_epu32(_mm512_shuffle_epi32(x, _MM_PERM_DDBB), multiplier);
    // low: even lanes keep even's low dwords, odd lanes take odd's, moved up.
    low = _mm512_mask_shuffle_epi32(even, 0xaaaa, odd, _MM_PERM_CCAA);
    // high: odd lanes keep odd's high dwords, even lanes take even's, moved down.
    high = _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_DDBB);
}

// Groups of sixteen counters side by side: one group's rounds are a chain
// of multiplies, each waiting on the one before, so several chains in flight
// keep the multiplier busy.
PR4EYE_SIMD_AVX512 void PhiloxBatchAvx512(std::uint32_t key0, std::uint32_t key1, std::uint32_t first,
                                     std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t* words) {
    constexpr int kGroups = 4;
    static_assert(kCalls == 16 * kGroups);
    const __m512i multiplier0 = _mm512_set1_epi32(static_cast<int>(kMultiplier0));
    const __m512i multiplier1 = _mm512_set1_epi32(static_cast<int>(kMultiplier1));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i x0[kGroups], x1[kGroups], x2[kGroups], x3[kGroups];
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        x0[g] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(first + 16 * g)), lanes);
        x1[g] = _mm512_set1_epi32(static_cast<int>(c1));
        x2[g] = _mm512_set1_epi32(static_cast<int>(c2));
        x3[g] = _mm512_set1_epi32(static_cast<int>(c3));
    }
#pragma GCC unroll 10
    for (int round = 0; round < kRounds; ++round) {
        const __m512i round0 = _mm512_set1_epi32(static_cast<int>(key0 + round * kWeyl0));
        const __m512i round1 = _mm512_set1_epi32(static_cast<int>(key1 + round * kWeyl1));
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
            __m512i high0, low0, high1, low1;
            MultiplyHighLow(x0[g], multiplier0, high0, low0);
            MultiplyHighLow(x2[g], multiplier1, high1, low1);
            // 0x96: the three-way exclusive or, in one instruction.
            x0[g] = _mm512_ternarylogic_epi32(high1, x1[g], round0, 0x96);
            x1[g] = low1;
            x2[g] = _mm512_ternarylogic_epi32(high0, x3[g], round1, 0x96);
            x3[g] = low0;
        }
    }
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        // Counter-major order: within each 128-bit lane k, t_j holds counter
        // 4 k + j; then a 4 x 4 transpose of the 128-bit lanes.
        const __m512i x01Low = _mm512_unpacklo_epi32(x0[g], x1[g]), x01High = _mm512_unpackhi_epi32(x0[g], x1[g]);
        const __m512i x23Low = _mm512_unpacklo_epi32(x2[g], x3[g]), x23High = _mm512_unpackhi_epi32(x2[g], x3[g]);
        const __m512i t0 = _mm512_unpacklo_epi64(x01Low, x23Low);
        const __m512i t1 = _mm512_unpackhi_epi64(x01Low, x23Low);
        const __m512i t2 = _mm512_unpacklo_epi64(x01High, x23High);
        const __m512i t3 = _mm512_unpackhi_epi64(x01High, x23High);
        const __m512i u0 = _mm512_shuffle_i64x2(t0, t1, 0x44);  // t0 lanes 0 1, t1 lanes 0 1
        const __m512i u1 = _mm512_shuffle_i64x2(t2, t3, 0x44);
        const __m512i u2 = _mm512_shuffle_i64x2(t0, t1, 0xee);  // lanes 2 3
        const __m512i u3 = _mm512_shuffle_i64x2(t2, t3, 0xee);
        std::uint32_t* out = words + 64 * g;
        _mm512_storeu_si512(out, _mm512_shuffle_i64x2(u0, u1, 0x88));       // counters 0 .. 3
        _mm512_storeu_si512(out + 16, _mm512_shuffle_i64x2(u0, u1, 0xdd));  // 4 .. 7
        _mm512_storeu_si512(out + 32, _mm512_shuffle_i64x2(u2, u3, 0x88));  // 8 .. 11
        _mm512_storeu_si512(out + 48, _mm512_shuffle_i64x2(u2, u3, 0xdd));  // 12 .. 15
    }
}
#pragma GCC diagnostic pop

#endif

constexpr simd::Variant<kernels::PhiloxBatchFn> kPhiloxBatch[] = {
    {"generic", simd::Isa::Generic, PhiloxBatchGeneric},
#if PR4EYE_SIMD_X86
    {"avx2", simd::Isa::Avx2, PhiloxBatchAvx2},
    {"avx512", simd::Isa::Avx512, PhiloxBatchAvx512},
#endif
};

} // namespace

std::span<const simd::Variant<kernels::PhiloxBatchFn>> kernels::PhiloxBatch() { return kPhiloxBatch; }

void WordStream::Refill() {
    static const kernels::PhiloxBatchFn philox = simd::Best(kernels::PhiloxBatch());
    philox(key0_, key1_, counter_, blockLow_, blockHigh_, stream_, words_.data());
    counter_ += kCalls;
    next_ = 0;
}

double WordStream::UniformOpenZero() {
    const std::uint64_t high = Next() >> 6;  // 26 bits
    const std::uint64_t low = Next() >> 5;   // 27 bits
    return static_cast<double>((high << 27 | low) + 1) * 0x1.0p-53;
}

namespace {

// out[i] = scale * the rectangle's value of words[i], for every word; the
// indices of the words outside their rectangles, which need Slow, go to
// outside. Returns how many there are. The branch on the random bits is
// taken for about 1 word in 100: rarely enough that it costs less than a
// store of every index.
int RectanglesGeneric(const std::uint32_t* __restrict words, int size, const ZigguratTables& z, double scale,
                      double* __restrict out, int* __restrict outside) {
    int count = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint32_t word = words[i];
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        // magnitude * (-s) is -(magnitude * s) exactly: the values of the
        // scalar Next().
        out[i] = scale * (magnitude * z.signedScale[word & (2 * kLayers - 1)]);
        if (magnitude >= z.inside[word & (kLayers - 1)]) [[unlikely]]
            outside[count++] = i;
    }
    return count;
}

#if PR4EYE_SIMD_X86
// The same products as RectanglesGeneric, in the same order, sixteen words
// at a time: the scalar loop's three loads and a conversion per word keep
// it near eight cycles a word. The tables are read from registers. It
// leaves the last size % 16 words to the scalar loop and returns where they
// start; outside gets the indices of the words before that, in order. (An
// AVX2 variant that read the tables by gathers was no faster than the
// scalar loop, BM_Simd/Rectangles, and is gone.) GCC 12's masked forms
// start from a deliberately undefined register.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Entry layer[i] of a 256-entry table of 32-bit words, for sixteen layers
// at once: eight two-register permutes (32 entries each, by the layer's low
// five bits) and a tree of blends on its top three bits. AVX-512 gathers
// read the same entries, but on the Skylake-SP measured they cost more than
// all of this (a stream of 155 against 191 million values a second).
struct LayerMasks {
    __mmask16 bit5, bit6, bit7;
};
PR4EYE_SIMD_AVX512 [[gnu::always_inline]] inline __m512i LookUp(const std::uint32_t* table, __m512i layer, LayerMasks masks) {
    const __m512i* t = reinterpret_cast<const __m512i*>(table);
    __m512i r[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) r[k] = _mm512_permutex2var_epi32(t[2 * k], layer, t[2 * k + 1]);
    __m512i s[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) s[j] = _mm512_mask_blend_epi32(masks.bit5, r[2 * j], r[2 * j + 1]);
    const __m512i u0 = _mm512_mask_blend_epi32(masks.bit6, s[0], s[1]);
    const __m512i u1 = _mm512_mask_blend_epi32(masks.bit6, s[2], s[3]);
    return _mm512_mask_blend_epi32(masks.bit7, u0, u1);
}

PR4EYE_SIMD_AVX512 int RectanglesAvx512Body(const std::uint32_t* __restrict words, int size, const ZigguratTables& z,
                                   double scale, double* __restrict out, int* __restrict outside, int& count) {
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512d factor = _mm512_set1_pd(scale);
    // Dword d of the pair (low, high) for the doubles of words 0 .. 7 and
    // of words 8 .. 15: low d, high d, in memory order.
    const __m512i firstEight = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i lastEight = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    int i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m512i word = _mm512_loadu_si512(words + i);
        const __m512i magnitude = _mm512_srli_epi32(word, 32 - kMagnitudeBits);
        const LayerMasks masks{_mm512_test_epi32_mask(word, _mm512_set1_epi32(32)),
                               _mm512_test_epi32_mask(word, _mm512_set1_epi32(64)),
                               _mm512_test_epi32_mask(word, _mm512_set1_epi32(128))};
        const __m512i inside = LookUp(z.inside.data(), word, masks);
        const __m512i low = LookUp(z.scaleLow.data(), word, masks);
        // The sign bit (word bit 8) moved to the top of the high half: the
        // double is then signedScale's entry, -scale exactly where negative.
        const __m512i high = _mm512_ternarylogic_epi32(LookUp(z.scaleHigh.data(), word, masks),
                                                       _mm512_slli_epi32(word, 31 - 8), signBit, 0xf8);
        const __m512d lowScale = _mm512_castsi512_pd(_mm512_permutex2var_epi32(low, firstEight, high));
        const __m512d highScale = _mm512_castsi512_pd(_mm512_permutex2var_epi32(low, lastEight, high));
        const __m512d lowMagnitude = _mm512_cvtepi32_pd(_mm512_castsi512_si256(magnitude));
        const __m512d highMagnitude = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(magnitude, 1));
        _mm512_storeu_pd(out + i, _mm512_mul_pd(factor, _mm512_mul_pd(lowMagnitude, lowScale)));
        _mm512_storeu_pd(out + i + 8, _mm512_mul_pd(factor, _mm512_mul_pd(highMagnitude, highScale)));
        unsigned beyond = _mm512_cmpge_epu32_mask(magnitude, inside);
        while (beyond) [[unlikely]] {
            outside[count++] = i + __builtin_ctz(beyond);
            beyond &= beyond - 1;
        }
    }
    return i;
}

#pragma GCC diagnostic pop

// A vector body's words, then the scalar loop's for the rest.
template <int (*kBody)(const std::uint32_t*, int, const ZigguratTables&, double, double*, int*, int&)>
int RectanglesWithTail(const std::uint32_t* words, int size, const ZigguratTables& z, double scale, double* out,
                       int* outside) {
    int count = 0;
    const int done = kBody(words, size, z, scale, out, outside, count);
    const int tail = RectanglesGeneric(words + done, size - done, z, scale, out + done, outside + count);
    for (int k = count; k < count + tail; ++k) outside[k] += done;
    return count + tail;
}
#endif

constexpr simd::Variant<kernels::RectanglesFn> kRectangles[] = {
    {"generic", simd::Isa::Generic, RectanglesGeneric},
#if PR4EYE_SIMD_X86
    {"avx512", simd::Isa::Avx512, RectanglesWithTail<RectanglesAvx512Body>},
#endif
};

} // namespace

std::span<const simd::Variant<kernels::RectanglesFn>> kernels::Rectangles() { return kRectangles; }

void NormalStream::Fill(double* out, int count, double scale) {
    const ZigguratTables& z = *tables_;
    std::array<int, WordStream::kBatch> outside;
    for (int done = 0; done < count;) {
        int size = 0;
        const std::uint32_t* words = words_.Take(count - done, size);
        static const kernels::RectanglesFn rectangles = simd::Best(kernels::Rectangles());
        const int slow = rectangles(words, size, z, scale, out + done, outside.data());
        for (int k = 0; k < slow; ++k) out[done + outside[k]] = scale * Slow(words[outside[k]]);
        done += size;
    }
}

double NormalStream::Slow(std::uint32_t word) {
    for (;;) {
        const std::uint32_t layer = word & (kLayers - 1);
        const std::uint32_t magnitude = word >> (32 - kMagnitudeBits);
        const bool negative = (word & kLayers) != 0;
        const double x = magnitude * tables_->scale[layer];
        if (magnitude < tables_->inside[layer]) return negative ? -x : x;
        if (layer == 0) {
            // Beyond the base strip's rectangle: the tail x > r, by
            // Marsaglia's exponential rejection.
            double t, y;
            do {
                t = -std::log(retries_.UniformOpenZero()) / kTailStart;
                y = -std::log(retries_.UniformOpenZero());
            } while (y + y < t * t);
            return negative ? -(kTailStart + t) : kTailStart + t;
        }
        // In the wedge between the layer's inner edge and its outer one.
        const double y = tables_->height[layer] +
                         retries_.UniformOpenZero() * (tables_->height[layer + 1] - tables_->height[layer]);
        if (y < Density(x)) return negative ? -x : x;
        word = retries_.Next();
    }
}

} // namespace detect
