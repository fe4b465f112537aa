// The colour scale of the density view: trace counts to palette indices
// 128..255 on a logarithmic scale, and the legend that shows it.
#pragma once

#include "display/DisplayPalette.h"
#include "raster/raster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace display {

// The ramp's indices are named in DisplayPalette.h.

// Count to index for one top count T: 0 for 0, and for a count c >= 1
// 128 + round(127 ln c / ln T), at most 255; with T <= 1 every count >= 1 is
// 255. Counts below 65536 look up a table of their own; larger ones look up
// the entry of their highest nine bits (raster::CountShade), which is the
// index of the least count with those bits: at most one step off. The tables
// are rebuilt when the top changes, so a pixel costs one lookup.
class DensityScale {
public:
    DensityScale();

    std::uint32_t Top() const { return top_; }
    raster::CountShade Shade() const { return {direct_.data(), wide_.data()}; }
    std::uint8_t Index(std::uint32_t count) const {
        return count < raster::kDirectCounts ? direct_[count] : wide_[raster::WideShadeKey(count)];
    }

    // True when largest, the largest count present, has outgrown the scale:
    // on the current top it would lie more than half a colour step past the
    // ramp's end. Until then the scale stays, counts above the top show in
    // the top colour, and no colour is more than one step from the one an
    // exact top would give; a frame then recolours only the pixels it hits.
    bool Outgrown(std::uint32_t largest) const;
    // Rebuilds the tables for a new top count.
    void SetTop(std::uint32_t top);

private:
    std::uint32_t top_ = 0;
    std::vector<std::uint8_t> direct_;
    std::vector<std::uint8_t> wide_;
};

// A count as a person reads it at a glance: up to 9999 in full, then three
// significant digits with k, M or G ("12.3k", "1.05M", "4.29G").
std::string CountText(std::uint64_t count);

// The legend in the picture's top right corner, on a black box with a frame:
// the total number of traces counted ("1.23M traces"), a bar of the ramp from
// count 1 to the largest count present with ticks at both ends and in the
// middle (the count halfway up the logarithmic scale), each labelled ("+"
// once a counter is full). Drawn over whatever is there; covers columns
// kLegendLeft..497 and rows kLegendBottom..397.
inline constexpr std::uint32_t kLegendLeft = 365;
inline constexpr std::uint32_t kLegendBottom = 350;
void DrawDensityLegend(raster::RowTable rows, std::uint32_t largest, std::uint64_t traces);

} // namespace display
