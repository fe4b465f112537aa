// The colour scale of the density view: trace counts to palette indices
// 128..255 on a logarithmic scale, and the legend that shows it.
#pragma once

#include "display/DisplayPalette.h"
#include "raster/raster.h"

#include <cstdint>
#include <vector>

// The ramp's indices are named in DisplayPalette.h.

// Count to index for one top count T: 0 for 0, and for a count c >= 1
// 128 + round(127 ln c / ln T), at most 255; with T <= 1 every count >= 1 is
// 255. The whole map is a 65536-entry table, rebuilt when the top changes, so
// a pixel costs one lookup.
class DensityScale {
public:
    DensityScale();

    std::uint16_t Top() const { return top_; }
    // 65536 entries: the index of each count.
    const std::uint8_t* Shade() const { return shade_.data(); }
    std::uint8_t Index(std::uint16_t count) const { return shade_[count]; }

    // True when largest, the largest count present, has outgrown the scale:
    // on the current top it would lie more than half a colour step past the
    // ramp's end. Until then the scale stays, counts above the top show in
    // the top colour, and no colour is more than one step from the one an
    // exact top would give; a frame then recolours only the pixels it hits.
    bool Outgrown(std::uint16_t largest) const;
    // Rebuilds the table for a new top count.
    void SetTop(std::uint16_t top);

private:
    std::uint16_t top_ = 0;
    std::vector<std::uint8_t> shade_;
};

// The legend in the picture's top right corner: a bar of the ramp from count
// 1 to the largest count present, labelled with both ("65535+" once counters
// are full), on a black box with a frame. Drawn over whatever is there;
// covers columns kLegendLeft..497 and rows kLegendBottom..397.
inline constexpr std::uint32_t kLegendLeft = 385;
inline constexpr std::uint32_t kLegendBottom = 372;
void DrawDensityLegend(raster::RowTable rows, std::uint16_t largest);
