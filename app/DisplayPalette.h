// The display palette of the eye picture, as PaletteData bytes.
#pragma once

#include <cstdint>

// 256 entries of red, green, blue and a spare byte.
inline constexpr int kPaletteEntries = 256;
inline constexpr int kPaletteBytes = 4 * kPaletteEntries;

// Writes the display colours into a 1024-byte PaletteData image: entry 96 + i
// is (0, 8i, 8i) for the trace ramp, entry 2 (0, 128, 0) for the crosshairs,
// entry 10 (0, 255, 0) for the border, entry 0 black. Every other byte is
// left as it is, so a zeroed buffer ends with every other entry black.
void WriteDisplayPalette(std::uint8_t* paletteData);

// Writes the density view's colour ramp into entries 128..255: viridis, a
// perceptually uniform ramp from dark violet (128, count 1) through blue and
// green to yellow (255, the top count). Entries 0..127 are left as they are.
void WriteDensityRamp(std::uint8_t* paletteData);
