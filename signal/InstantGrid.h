// The window's instant grid: where the eye windows start, where their bit
// sampling instants fall, and which samples their lines join. The renderer,
// the read channel and the measurements all take it from here.
#pragma once

namespace signal_model {

// Ten samples per bit period. A transition written at slot s (a multiple of
// 10) puts its first target sample at s + 95, so bit sampling instants are
// the sample indices 5 more than a multiple of 10.
inline constexpr int kSamplesPerBit = 10;
inline constexpr int kFirstUnitSample = 95;  // a transition's first target sample, from its slot

// Eye windows start on the bit-cell boundaries 200, 210, ..., 7190 and span
// two bits (20 samples), so their lines join samples 200..7210.
inline constexpr int kFirstWindowStart = 200;
inline constexpr int kWindowStarts = 700;
inline constexpr int kWindowSamples = 2 * kSamplesPerBit;
inline constexpr int kFirstLineSample = kFirstWindowStart;
inline constexpr int kLastLineSample = kFirstWindowStart + kSamplesPerBit * (kWindowStarts - 1) + kWindowSamples;

// The sampling instants that eye windows show: 205, 215, ..., 7205.
inline constexpr int kFirstInstant = kFirstWindowStart + kSamplesPerBit / 2;
inline constexpr int kInstantCount = kWindowStarts + 1;

} // namespace signal_model
