// The PR4 signal model: the channel's response to one write transition, the
// synthesised read-back waveform, and the pseudo-random source that decides
// the transitions and picks the stretches the renderer draws.
#pragma once

#include "signal/InstantGrid.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace signal_model {

// A PR4 transition written at slot s puts its two unit samples at s + 95 and
// s + 105 (see InstantGrid.h for the grid they fall on).
inline constexpr int kPulseLength = 200;
inline constexpr int kWaveformLength = 8000;
inline constexpr int kSlotCount = 780;  // slots 0, 10, ..., 7790

// Read-back samples at offsets 0..199 after a positive transition written at
// offset 0: sinc((95 - j)/10) + sinc((105 - j)/10). Written only by
// BuildPulseTable.
extern std::array<float, kPulseLength> PulseTable;

// The read-back signal. Samples 0..199 lack the tails of transitions before
// slot 0 and 7990..7999 are always 0; readers use 200..7210. Written only by
// SynthesizeWaveform.
extern std::array<float, kWaveformLength> Waveform;

// Fills PulseTable. Every intermediate is rounded to single precision as it
// is stored; the sines are taken in double precision.
void BuildPulseTable();

// The data of one synthesis: bit s set when slot 10 s carries a transition.
using SlotBits = std::bitset<kSlotCount>;

// 780 NextRandom draws, one per slot in ascending order, an even draw
// meaning a transition.
SlotBits DrawSlotBits();

// Clears out and builds the signal of bits in it: transitions alternate in
// sign, the first positive, each adding PulseTable in single precision.
void SynthesizePlain(const SlotBits& bits, std::array<float, kWaveformLength>& out);

// Clears Waveform and builds a new signal: SynthesizePlain(DrawSlotBits(),
// Waveform). Takes exactly 780 draws.
void SynthesizeWaveform();

// One step of the generator, state := state * 22695477 + 1 (mod 2^32),
// returning bits 16..30 of the new state: 0..32767. At program start the
// first draw returns 130, then 10982, 1090, ...
int NextRandom();

// Puts the generator back where it stands when the program starts, so that
// tools and tests can replay the program's first Run. The program itself
// never reseeds.
void ResetRandom();

} // namespace signal_model
