// Detection's SIMD kernels as tables of named variants (see simd/Simd.h),
// for the tests and benchmarks that run each variant; the detectors and the
// random streams call the variant chosen once.
#pragma once

#include "detect/CounterRandom.h"
#include "detect/Detectors.h"
#include "detect/ErrorRateRun.h"
#include "simd/Simd.h"

#include <cstdint>
#include <span>

namespace detect::kernels {

// Philox4x32-10 on WordStream::kBatch / 4 consecutive counters:
// words[4 i + j] is word j of r123::Philox4x32 with key (key0, key1) on the
// counter (first + i, c1, c2, c3). The generic variant is Random123's own.
using PhiloxBatchFn = void (*)(std::uint32_t key0, std::uint32_t key1, std::uint32_t first, std::uint32_t c1,
                               std::uint32_t c2, std::uint32_t c3, std::uint32_t* words);
std::span<const simd::Variant<PhiloxBatchFn>> PhiloxBatch();

// The ziggurat's common case for words[0, size): out[i] = scale * the
// rectangle's value of words[i]; the indices of the words outside their
// rectangles, in order, go to outside[0, returned count).
using RectanglesFn = int (*)(const std::uint32_t* words, int size, const ZigguratTables& z, double scale,
                             double* out, int* outside);
std::span<const simd::Variant<RectanglesFn>> Rectangles();

// The ideal channel's samples for target order n: z[i] = (sum_m C(n, m)
// b_(i-m)) / n + w[i] for i in [0, count), with a[i - n - 1] readable;
// returns the slicer's level errors among i in [sliceFrom, sliceTo).
using IdealSamplesFn = std::uint64_t (*)(const std::int8_t* a, int order, const double* w, int count,
                                         int sliceFrom, int sliceTo, double* z);
std::span<const simd::Variant<IdealSamplesFn>> IdealSamples();

// The slicer's level errors at i in [from, to): z[i] against a[i]'s level.
using SliceSamplesFn = std::uint64_t (*)(int order, const std::int8_t* a, const double* z, int from, int to);
std::span<const simd::Variant<SliceSamplesFn>> SliceSamples();

// out[i] = sum over k = -half .. half, in that order, of taps[k + half]
// w[i - k], for i in [0, total): w reaches half values either side.
using EqualiseFn = void (*)(const double* taps, int half, const double* w, int total, double* out);
std::span<const simd::Variant<EqualiseFn>> Equalise();

// window[x - first] = sum over i = 0 .. 7 of (a_(x-i) = +1) 2^i for x in
// [first, end), with nothing before x = 0.
using WindowsFn = void (*)(const std::int8_t* a, int first, int end, std::uint8_t* window);
std::span<const simd::Variant<WindowsFn>> Windows();

// ViterbiLanes::Run's steps, once its arguments are checked.
using RunViterbiFn = void (*)(ViterbiLanes::State& state, int order, const double* const* z, int to,
                              std::int8_t* const* decided);
std::span<const simd::Variant<RunViterbiFn>> RunViterbi();

// The same with each decision's margin given to the state's sink (the state
// made for margins: State::marginRing set).
using RunViterbiMarginsFn = RunViterbiFn;
std::span<const simd::Variant<RunViterbiMarginsFn>> RunViterbiMargins();

// A block's errors e_x = (a_x - â_x) / 2 for x in [begin, end): a_x where
// the decided â_x differs, else 0; returns whether there is any.
using NrzErrorsFn = bool (*)(const std::int8_t* a, const std::int8_t* decided, std::int8_t* e, int begin, int end);
std::span<const simd::Variant<NrzErrorsFn>> NrzErrors();

// The Viterbi's level and bit errors of target order n at x in
// [from, from + count), from the errors e alone (e[from - n - 1] readable),
// into counts' viterbiLevelErrors and bitErrors.
using ViterbiErrorsFn = void (*)(int n, const std::int8_t* e, int from, int count, DetectionCounts& counts);
std::span<const simd::Variant<ViterbiErrorsFn>> ViterbiErrors();

} // namespace detect::kernels
