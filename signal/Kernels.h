// The signal model's SIMD kernels as tables of named variants (see
// simd/Simd.h), for the tests and benchmarks that run each variant; the
// model calls the variant chosen once.
#pragma once

#include "simd/Simd.h"

#include <cstdint>
#include <span>

namespace signal_model {

namespace kernels {

// The 64-bit Mersenne Twister's twist of the whole 312-word state x, in
// place, and every word tempered into out.
using TwistAndTemperFn = void (*)(std::uint64_t* x, std::uint64_t* out);
std::span<const simd::Variant<TwistAndTemperFn>> TwistAndTemper();

// out[i] = PortableLog(x[i]) for normal x[i] in (0, 1), i in [0, count).
using PortableLogsFn = void (*)(const double* x, double* out, int count);
std::span<const simd::Variant<PortableLogsFn>> PortableLogs();

// out[i] = x[i] rounded to single precision, i in [0, count).
using ToSingleFn = void (*)(const double* x, int count, float* out);
std::span<const simd::Variant<ToSingleFn>> ToSingle();

// acc[accStride m] = sum over j = 0..taps-1, in that order, of
// kernel[j] x[m + stride j], for m = 0..count-1.
using CorrelateFn = void (*)(const double* kernel, int taps, int stride, const double* x, int count, double* acc,
                             int accStride);
std::span<const simd::Variant<CorrelateFn>> Correlate();

// One transition's share of the read-back: out[start + i] gets
// ca a[i] + cb b[i] (SumBetween) or a[i] as it stands (SumRows, which reads
// neither b nor the factors) for i = 0..length-1. The rows stay readable from
// a[-kSumBlock] to a[length + kSumBlock - 1] (and b likewise; SumRows's rows
// by kRowPad), though only 0..length-1 count; a single row holds zeros there.
struct TransitionTerm {
    int start;
    const double* a;
    const double* b;
    double ca;
    double cb;
};
// Outputs of the transition sum held in registers at a time: at most 32, so
// that rows padded by 32 either side can be read a block at a time.
inline constexpr int kSumBlock = 32;
// SumRows's rows' padding: wide enough for its blocks.
inline constexpr int kRowPad = 64;

// out[o] for o = 0..outCount-1 (a multiple of kSumBlock): the sum over the
// terms (sorted by start), in their order, of each term's share (0 where
// none reaches), plus after[o] when after is not null.
using SumTermsFn = void (*)(const TransitionTerm* terms, int termCount, int length, const double* after,
                            double* out, int outCount);
std::span<const simd::Variant<SumTermsFn>> SumRows();
std::span<const simd::Variant<SumTermsFn>> SumBetween();

} // namespace kernels

} // namespace signal_model
