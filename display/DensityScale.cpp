// The density view's logarithmic colour scale and its legend.
#include "display/DensityScale.h"

#include "display/FrameRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kCountValues = std::size_t{raster::kCountLimit} + 1;

// Digits and '+' in a 3 x 5 pixel font, top row first, bit 2 the left column.
struct Glyph {
    char c;
    std::uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'+', {0, 2, 7, 2, 0}},
};
constexpr std::uint32_t kGlyphWidth = 3, kGlyphHeight = 5, kGlyphAdvance = 4;

std::uint32_t TextWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<std::uint32_t>(text.size()) * kGlyphAdvance - 1;
}

// Text with its bottom-left pixel at (x, y).
void DrawText(raster::RowTable rows, std::uint32_t x, std::uint32_t y, const std::string& text,
              std::uint32_t colour) {
    for (char c : text) {
        const Glyph* glyph = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [c](const Glyph& g) { return g.c == c; });
        if (glyph != std::end(kGlyphs))
            for (std::uint32_t r = 0; r < kGlyphHeight; ++r)
                for (std::uint32_t col = 0; col < kGlyphWidth; ++col)
                    if (glyph->rows[r] >> (kGlyphWidth - 1 - col) & 1u)
                        rows[y + kGlyphHeight - 1 - r][x + col] = static_cast<std::uint8_t>(colour);
        x += kGlyphAdvance;
    }
}

// Legend layout, in picture coordinates (row numbers grow upwards).
constexpr std::uint32_t kLegendRight = 497, kLegendTop = 397;
constexpr std::uint32_t kBarLeft = kLegendLeft + 6, kBarWidth = 100;
constexpr std::uint32_t kBarBottom = kLegendBottom + 12, kBarTop = kLegendTop - 5;  // rows 384..391
constexpr std::uint32_t kLabelBottom = kLegendBottom + 4;

} // namespace

DensityScale::DensityScale() : shade_(kCountValues) { SetTop(0); }

bool DensityScale::Outgrown(std::uint16_t largest) const {
    if (largest <= top_) return false;
    if (top_ <= 1) return true;
    // 128 + 127 ln largest / ln top >= 255.5
    return 2.0 * kDensitySteps * std::log(largest) >= (2.0 * kDensitySteps + 1.0) * std::log(top_);
}

void DensityScale::SetTop(std::uint16_t top) {
    top_ = top;
    shade_[0] = 0;
    if (top <= 1) {
        std::memset(shade_.data() + 1, kDensityLastIndex, kCountValues - 1);
        return;
    }
    // Step k (index 128 + k) begins at the least count c with
    // 127 ln c / ln top + 1/2 >= k, that is c >= top^((k - 1/2) / 127).
    const double logTop = std::log(static_cast<double>(top));
    std::size_t begin = 1;
    for (std::uint32_t k = 0; k <= kDensitySteps; ++k) {
        std::size_t end = kCountValues;
        if (k < kDensitySteps) {
            const double next = std::ceil(std::exp((k + 0.5) * logTop / kDensitySteps));
            end = std::clamp(static_cast<std::size_t>(next), begin, kCountValues);
        }
        std::memset(shade_.data() + begin, static_cast<int>(kDensityFirstIndex + k), end - begin);
        begin = end;
    }
}

void DrawDensityLegend(raster::RowTable rows, std::uint16_t largest) {
    raster::RectSolid(rows, kLegendLeft, kLegendBottom, kLegendRight, kLegendTop, 0);
    raster::RectFrame(rows, kLegendLeft, kLegendBottom, kLegendRight, kLegendTop, kCrosshairColour);
    for (std::uint32_t i = 0; i < kBarWidth; ++i) {
        const std::uint32_t index = kDensityFirstIndex + (i * kDensitySteps + (kBarWidth - 1) / 2) / (kBarWidth - 1);
        raster::LineSet(rows, kBarLeft + i, kBarBottom, kBarLeft + i, kBarTop + 1, index);
    }
    DrawText(rows, kBarLeft, kLabelBottom, "1", kBorderColour);
    std::string top = std::to_string(largest);
    if (largest == raster::kCountLimit) top += '+';
    DrawText(rows, kBarLeft + kBarWidth - TextWidth(top), kLabelBottom, top, kBorderColour);
}
