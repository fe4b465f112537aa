// The display palette of the eye picture, as PaletteData bytes, and the
// names of the colour indices the picture is drawn in.
#pragma once

#include <array>
#include <cstdint>

namespace display {

// 256 entries of red, green, blue and a spare byte.
inline constexpr int kPaletteEntries = 256;
inline constexpr int kPaletteBytes = 4 * kPaletteEntries;
using PaletteBytes = std::array<std::uint8_t, kPaletteBytes>;

// Colour indices: upper 3 bits a ramp group, lower 5 bits an intensity, so
// that a fade step lowers the intensity and leaves the group.
inline constexpr int kRampLevels = 32;
inline constexpr std::uint32_t kBlackColour = 0;
inline constexpr std::uint32_t kCrosshairColour = 2;    // group 0, intensity 2
inline constexpr std::uint32_t kBorderColour = 10;      // group 0, intensity 10
// Group 0, intensity 20: like the crosshairs, an eye-height marker fades to a
// black entry between frames and is drawn again before the next is shown.
// The entry has this colour only while the markers are shown.
inline constexpr std::uint32_t kEyeHeightColour = 20;
inline constexpr std::uint8_t kEyeHeightRed = 255;
inline constexpr std::uint8_t kEyeHeightGreen = 112;
inline constexpr std::uint8_t kEyeHeightBlue = 0;
// Group 0, intensity 24: a closed eye's bar, the overlap of its two levels,
// in magenta, so that it never reads as an opening. Shown with the markers.
inline constexpr std::uint32_t kClosedEyeColour = 24;
inline constexpr std::uint8_t kClosedEyeRed = 255;
inline constexpr std::uint8_t kClosedEyeGreen = 0;
inline constexpr std::uint8_t kClosedEyeBlue = 255;
inline constexpr std::uint32_t kTraceRampFirst = 96;    // group 3, intensity 0
inline constexpr std::uint32_t kTraceColour = 127;      // group 3, intensity 31
// The density view's ramp occupies indices 128 (count 1) to 255 (the top
// count); index 0, black, stands for no trace. Indices 0..127 keep their
// meanings.
inline constexpr std::uint32_t kDensityFirstIndex = 128;
inline constexpr std::uint32_t kDensityLastIndex = 255;
inline constexpr std::uint32_t kDensitySteps = kDensityLastIndex - kDensityFirstIndex;  // 127

// Writes the display colours into a 1024-byte PaletteData image: entry
// kTraceRampFirst + i is (0, 8i, 8i) for the trace ramp, kCrosshairColour
// (0, 128, 0), kBorderColour (0, 255, 0), kBlackColour black. Every other
// byte is left as it is, so a zeroed buffer ends with every other entry black.
void WriteDisplayPalette(std::uint8_t* paletteData);

// Writes the density view's colour ramp into entries 128..255: viridis, a
// perceptually uniform ramp from dark violet (128, count 1) through blue and
// green to yellow (255, the top count). Entries 0..127 are left as they are.
void WriteDensityRamp(std::uint8_t* paletteData);

// The palette the picture is shown through: base (the display palette, or a
// palette file's bytes) with the density ramp while the density view is on
// and the eye-height colours (open and closed) while the markers are shown. Turning either off
// gives base's own bytes back.
PaletteBytes ComposeDisplayPalette(const PaletteBytes& base, bool densityRamp, bool eyeHeightMarkers);

} // namespace display
