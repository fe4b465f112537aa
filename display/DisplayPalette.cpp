// Display palette: a pure function, so tests check it against exact bytes.
#include "display/DisplayPalette.h"

namespace display {

namespace {

// Entry index occupies bytes 4 * index to 4 * index + 3, so index 255 ends at byte 1023. Nothing
// checks the range here: callers must keep index at 255 or below and pass a buffer of 1024 bytes.
void SetEntry(std::uint8_t* paletteData, std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* const e = paletteData + 4 * index;
    e[0] = r;
    e[1] = g;
    e[2] = b;
    e[3] = 0;
}

// viridis (van der Walt and Smith, CC0), its 256 colours sampled at 128
// evenly spaced points and rounded to 8 bits.
constexpr std::uint8_t kViridis[kDensitySteps + 1][3] = {
    {68, 1, 84}, {69, 4, 87}, {70, 7, 90}, {70, 10, 93}, {71, 13, 96}, {71, 16, 99}, {71, 19, 101}, {72, 22, 104},
    {72, 24, 106}, {72, 27, 109}, {72, 29, 111}, {72, 32, 113}, {72, 35, 116}, {72, 37, 118}, {72, 40, 120}, {71, 42, 122},
    {71, 45, 123}, {71, 47, 125}, {70, 50, 126}, {70, 52, 128}, {69, 55, 129}, {68, 57, 131}, {68, 59, 132}, {67, 62, 133},
    {66, 64, 134}, {65, 66, 135}, {64, 69, 136}, {63, 71, 136}, {62, 73, 137}, {62, 76, 138}, {61, 78, 138}, {60, 80, 139},
    {59, 82, 139}, {58, 84, 140}, {57, 86, 140}, {56, 89, 140}, {55, 91, 141}, {54, 93, 141}, {53, 95, 141}, {52, 97, 141},
    {51, 99, 141}, {50, 101, 142}, {49, 103, 142}, {48, 105, 142}, {47, 107, 142}, {46, 109, 142}, {46, 111, 142}, {45, 113, 142},
    {44, 114, 142}, {43, 116, 142}, {42, 118, 142}, {42, 120, 142}, {41, 122, 142}, {40, 124, 142}, {39, 126, 142}, {39, 128, 142},
    {38, 130, 142}, {37, 131, 142}, {37, 133, 142}, {36, 135, 142}, {35, 137, 142}, {34, 139, 141}, {34, 141, 141}, {33, 143, 141},
    {32, 146, 140}, {32, 147, 140}, {31, 149, 139}, {31, 151, 139}, {31, 153, 138}, {30, 155, 138}, {30, 157, 137}, {31, 159, 136},
    {31, 161, 136}, {31, 162, 135}, {32, 164, 134}, {33, 166, 133}, {34, 168, 132}, {36, 170, 131}, {37, 172, 130}, {39, 173, 129},
    {41, 175, 127}, {44, 177, 126}, {46, 179, 124}, {49, 181, 123}, {52, 182, 121}, {55, 184, 120}, {58, 186, 118}, {61, 188, 116},
    {64, 189, 114}, {68, 191, 112}, {72, 193, 110}, {76, 194, 108}, {80, 196, 106}, {84, 197, 104}, {88, 199, 101}, {92, 200, 99},
    {96, 202, 96}, {101, 203, 94}, {105, 205, 91}, {110, 206, 88}, {115, 208, 86}, {119, 209, 83}, {124, 210, 80}, {129, 211, 77},
    {134, 213, 73}, {139, 214, 70}, {144, 215, 67}, {149, 216, 64}, {155, 217, 60}, {160, 218, 57}, {165, 219, 54}, {170, 220, 50},
    {176, 221, 47}, {181, 222, 43}, {186, 222, 40}, {192, 223, 37}, {197, 224, 33}, {202, 225, 31}, {208, 225, 28}, {213, 226, 26},
    {218, 227, 25}, {223, 227, 24}, {229, 228, 25}, {234, 229, 26}, {239, 229, 28}, {244, 230, 30}, {248, 230, 33}, {253, 231, 37},
};

} // namespace

// The ramp fills entries 96..127 and the three single colours lie below it, so the writes never
// overlap and their order is free.
void WriteDisplayPalette(std::uint8_t* paletteData) {
    // Trace ramp: intensity i darkens by 8 in green and blue per fade step.
    for (int i = 0; i < kRampLevels; ++i) {
        // The highest level is 8 * 31 = 248, which still fits a byte; more than 32 levels would
        // wrap around to dark again.
        const auto level = static_cast<std::uint8_t>(8 * i);
        SetEntry(paletteData, kTraceRampFirst + i, 0, level, level);
    }
    // Set explicitly because the buffer need not arrive zeroed.
    SetEntry(paletteData, kBlackColour, 0, 0, 0);
    SetEntry(paletteData, kCrosshairColour, 0, 128, 0);
    SetEntry(paletteData, kBorderColour, 0, 255, 0);
}

void WriteDensityRamp(std::uint8_t* paletteData) {
    // The bound is inclusive: 127 steps join 128 colours, so row 0 lands in entry 128 and row 127
    // in entry 255, the palette's last.
    for (std::uint32_t i = 0; i <= kDensitySteps; ++i)
        SetEntry(paletteData, kDensityFirstIndex + i, kViridis[i][0], kViridis[i][1], kViridis[i][2]);
}

// Works on a copy, so base must be the untouched palette on each call: a composed result passed
// back in has already lost the colours under the ramp and markers. The two flags touch separate
// entries, 128..255 against 20 and 24, and so combine freely.
PaletteBytes ComposeDisplayPalette(const PaletteBytes& base, bool densityRamp, bool eyeHeightMarkers) {
    PaletteBytes palette = base;
    // Through SetEntry this also zeroes the spare bytes of entries 128..255, whatever base held
    // there.
    if (densityRamp) WriteDensityRamp(palette.data());
    if (eyeHeightMarkers) {
        // The spare byte stays base's: only the colour is the markers'.
        std::uint8_t* const entry = palette.data() + 4 * kEyeHeightColour;
        entry[0] = kEyeHeightRed;
        entry[1] = kEyeHeightGreen;
        entry[2] = kEyeHeightBlue;
        // Byte offset 4 * 24 = 96, not palette index 96, where the trace ramp starts; byte 99
        // keeps base's value.
        std::uint8_t* const closed = palette.data() + 4 * kClosedEyeColour;
        closed[0] = kClosedEyeRed;
        closed[1] = kClosedEyeGreen;
        closed[2] = kClosedEyeBlue;
    }
    return palette;
}

} // namespace display
