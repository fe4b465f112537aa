// Display palette: a pure function, so tests check it against exact bytes.
#include "app/DisplayPalette.h"

namespace {

void SetEntry(std::uint8_t* paletteData, int index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* const e = paletteData + 4 * index;
    e[0] = r;
    e[1] = g;
    e[2] = b;
    e[3] = 0;
}

} // namespace

void WriteDisplayPalette(std::uint8_t* paletteData) {
    // Trace ramp: intensity i darkens by 8 in green and blue per fade step.
    for (int i = 0; i < 32; ++i) {
        const auto level = static_cast<std::uint8_t>(8 * i);
        SetEntry(paletteData, 96 + i, 0, level, level);
    }
    SetEntry(paletteData, 0, 0, 0, 0);
    SetEntry(paletteData, 2, 0, 128, 0);    // threshold crosshairs
    SetEntry(paletteData, 10, 0, 255, 0);   // picture border
}
