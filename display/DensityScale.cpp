// The density view's logarithmic colour scale and its legend.
#include "display/DensityScale.h"

#include "display/FrameRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace display {

namespace {

// Digits, letters and signs in a 5 x 7 pixel font, top row first, bit 4 the
// left column.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
};
// An advance one more than the width leaves a blank column between characters.
constexpr std::uint32_t kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;

// The blank column after the last character is not counted: five characters take 5 * 6 - 1 = 29
// pixels.
std::uint32_t TextWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<std::uint32_t>(text.size()) * kGlyphAdvance - 1;
}

// Text with its bottom-left pixel at (x, y); a character without a glyph is a space.
void DrawText(raster::RowTable rows, std::uint32_t x, std::uint32_t y, const std::string& text,
              std::uint32_t colour) {
    for (char c : text) {
        const Glyph* glyph = std::find_if(std::begin(kGlyphs), std::end(kGlyphs), [c](const Glyph& g) { return g.c == c; });
        // Glyph rows are stored top first but picture rows grow upwards, so row r lands at y + 6 -
        // r. Clear bits write nothing and the background shows through.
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
constexpr std::uint32_t kBarLeft = kLegendLeft + 7, kBarWidth = 120;
constexpr std::uint32_t kBarRight = kBarLeft + kBarWidth - 1;
// 119 / 2 rounds down, so the middle tick stands 59 columns right of the bar's left edge.
constexpr std::uint32_t kBarMiddle = kBarLeft + (kBarWidth - 1) / 2;
constexpr std::uint32_t kTotalBottom = kLegendTop - 3 - (kGlyphHeight - 1);  // rows 388..394
constexpr std::uint32_t kBarTop = kTotalBottom - 4, kBarBottom = kBarTop - 9;  // rows 375..384
constexpr std::uint32_t kTickBottom = kBarBottom - 3;                          // rows 372..374
constexpr std::uint32_t kLabelBottom = kTickBottom - 2 - kGlyphHeight;         // rows 363..369

// Step k (index 128 + k) begins at the least count c with
// 127 ln c / ln top + 1/2 >= k, that is c >= top^((k - 1/2) / 127):
// firsts[k - 1] for k = 1..127, as 64-bit counts.
std::vector<std::uint64_t> StepFirsts(std::uint32_t top) {
    const double logTop = std::log(static_cast<double>(top));
    std::vector<std::uint64_t> firsts;
    std::uint64_t last = 1;
    for (std::uint32_t k = 0; k < kDensitySteps; ++k) {
        // k counts from 0 here, so k + 0.5 is the lower edge of step k + 1. For a top of 1000 the
        // first edge is 1.03, giving count 2, and the last is 973.2, giving 974.
        const double next = std::ceil(std::exp((k + 0.5) * logTop / kDensitySteps));
        // The maximum keeps the list from ever falling, as the binary search in SetTop needs.
        last = std::max<std::uint64_t>(last, next >= 0x1p40 ? std::uint64_t{1} << 40 : static_cast<std::uint64_t>(next));
        firsts.push_back(last);
    }
    return firsts;
}

} // namespace

// The tables get their full size once, and SetTop(0) fills them so that lookups are valid before a
// top is known.
DensityScale::DensityScale() : direct_(raster::kDirectCounts), wide_(raster::kWideShadeKeys) { SetTop(0); }

// True once largest would round to a step past the last colour, so small growth does not force new
// tables. With a top of 1000 the limit is 1000^(255/254), about 1027.6: 1027 still fits, 1028 does
// not.
bool DensityScale::Outgrown(std::uint32_t largest) const {
    if (largest <= top_) return false;
    // The logarithm of 1 is 0 and that of 0 is not finite, so the comparison below needs a top of
    // at least 2.
    if (top_ <= 1) return true;
    // 128 + 127 ln largest / ln top >= 255.5
    return 2.0 * kDensitySteps * std::log(static_cast<double>(largest)) >=
           (2.0 * kDensitySteps + 1.0) * std::log(static_cast<double>(top_));
}

void DensityScale::SetTop(std::uint32_t top) {
    top_ = top;
    direct_[0] = 0;
    // A top of 0 or 1 leaves the logarithmic scale no length, so each count but 0 gets the last
    // colour.
    if (top <= 1) {
        std::memset(direct_.data() + 1, kDensityLastIndex, raster::kDirectCounts - 1);
        std::memset(wide_.data(), kDensityLastIndex, wide_.size());
        return;
    }
    const std::vector<std::uint64_t> firsts = StepFirsts(top);
    // The number of steps that begin at or below count is its step. With a top of 1000, count 2
    // has 13 of them and gets index 128 + 13 = 141.
    const auto index = [&](std::uint64_t count) {
        const auto steps = std::upper_bound(firsts.begin(), firsts.end(), count) - firsts.begin();
        return static_cast<std::uint8_t>(kDensityFirstIndex + steps);
    };
    std::uint64_t begin = 1;
    // Fills the direct table in runs of equal colour: run k goes from the end of the run before it
    // up to firsts[k], and the last run to the table's end, so counts above top keep the last
    // colour. Low steps often begin at the same count and leave empty runs: with a top of 1000,
    // run 0 holds count 1, runs 1 to 12 are empty and run 13 holds count 2.
    for (std::uint32_t k = 0; k <= kDensitySteps; ++k) {
        const std::uint64_t end = std::min<std::uint64_t>(k < kDensitySteps ? firsts[k] : raster::kDirectCounts,
                                                          raster::kDirectCounts);
        if (end > begin) std::memset(direct_.data() + begin, kDensityFirstIndex + k, end - begin);
        begin = std::max(begin, end);
    }
    for (std::uint32_t key = 0; key < raster::kWideShadeKeys; ++key) {
        const std::uint32_t width = 17 + key / 256;  // bits in the count
        // A key stands for the counts of one width that share the eight bits after the leading
        // one, and takes the colour of the lowest of them. Key 0 gives 256 << 8 = 65536, key 1
        // gives 65792, and key 256, one bit wider, 131072.
        wide_[key] = index(std::uint64_t{256 + key % 256} << (width - 9));
    }
}

std::string CountText(std::uint64_t count) {
    if (count < 10000) return std::to_string(count);
    static constexpr struct {
        double unit;
        char suffix;
    } kUnits[] = {{1e3, 'k'}, {1e6, 'M'}, {1e9, 'G'}, {1e12, 'T'}};
    char text[32];
    for (const auto& u : kUnits) {
        const double v = static_cast<double>(count) / u.unit;
        // A value that would round to 1000 moves on to the next unit: 999600 becomes 1.00M, not
        // 1000k. The last unit is exempt, so text is always filled.
        if (v >= 999.5 && u.suffix != 'T') continue;
        // Keeps three significant digits, with limits set where rounding would add one: 12345
        // gives 12.3k, and 99960 gives 100k rather than 100.0k.
        const int decimals = v < 9.995 ? 2 : v < 99.95 ? 1 : 0;
        std::snprintf(text, sizeof text, "%.*f%c", decimals, v, u.suffix);
        break;
    }
    return text;
}

void DrawDensityLegend(raster::RowTable rows, std::uint32_t largest, std::uint64_t traces) {
    raster::RectSolid(rows, kLegendLeft, kLegendBottom, kLegendRight, kLegendTop, 0);
    raster::RectFrame(rows, kLegendLeft, kLegendBottom, kLegendRight, kLegendTop, kCrosshairColour);
    DrawText(rows, kBarLeft, kTotalBottom, CountText(traces) + (traces == 1 ? " trace" : " traces"), kBorderColour);
    // Every row of the bar is the same run of the ramp: one copy per row.
    static constexpr auto kBarRow = [] {
        std::array<std::uint8_t, kBarWidth> bar{};
        // Spreads the 128 colours over 120 columns with rounding, so a few are skipped but both
        // ends are exact: column 0 gives 128, column 59 gives 191 and column 119 gives 255.
        for (std::uint32_t i = 0; i < kBarWidth; ++i)
            bar[i] = static_cast<std::uint8_t>(kDensityFirstIndex +
                                               (i * kDensitySteps + (kBarWidth - 1) / 2) / (kBarWidth - 1));
        return bar;
    }();
    for (std::uint32_t y = kBarBottom; y <= kBarTop; ++y) std::memcpy(rows[y] + kBarLeft, kBarRow.data(), kBarWidth);
    // LineSet leaves out its end pixel, so the ticks stop just below the bar.
    for (const std::uint32_t x : {kBarLeft, kBarMiddle, kBarRight})
        raster::LineSet(rows, x, kTickBottom, x, kBarBottom, kBorderColour);
    DrawText(rows, kBarLeft, kLabelBottom, "1", kBorderColour);
    std::string top = CountText(largest);
    // The plus marks a count at the limit, where the true number may be higher.
    if (largest == raster::kCountLimit) top += '+';
    // Right-aligned: the text's last column falls on kBarRight.
    DrawText(rows, kBarRight + 1 - TextWidth(top), kLabelBottom, top, kBorderColour);
    // Halfway up the logarithmic scale: the square root of the top.
    if (largest >= 4) {
        // From 4 upwards the root is at least 2, so this label never repeats the 1 at the left;
        // for 1000 it reads 32.
        const std::string middle = CountText(static_cast<std::uint64_t>(std::llround(std::sqrt(double(largest)))));
        DrawText(rows, kBarMiddle - TextWidth(middle) / 2, kLabelBottom, middle, kBorderColour);
    }
}

} // namespace display
