// Each row converter, whichever this CPU would pick, against a plain lookup
// in the palette, with a guard band of untouched colours around the row.
#include "platform/RowConverters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simd {
template <class Fn>
void PrintTo(const Variant<Fn>& v, std::ostream* os) { *os << v.name; }
} // namespace simd

namespace {

using ConverterCase = simd::Variant<platform::RowConverter>;

class RowConverters : public ::testing::TestWithParam<ConverterCase> {
protected:
    void SetUp() override {
        const std::string_view reason = simd::Unavailable(GetParam().isa);
        if (!reason.empty()) GTEST_SKIP() << GetParam().name << " cannot run here: " << reason;
    }
};

constexpr QRgb kGuard = 0xDEADBEEF;
constexpr int kGuardColours = 80;  // more than one 64-pixel block on either side

// Every entry distinct in each of its four bytes' positions, so that a byte
// taken from the wrong plane, entry or pixel shows.
std::vector<QRgb> TestPalette() {
    std::vector<QRgb> palette(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        palette[i] = (((i * 37 + 11) & 0xFF) << 24) | (((i * 101 + 7) & 0xFF) << 16) | (((255 - i) & 0xFF) << 8) |
                     ((i * 13 + 5) & 0xFF);
    return palette;
}

// Indices that visit every palette entry, the high half (bit 7) as well as
// the low one, with runs of background (index 0) that the baseline converter
// writes without looking them up.
std::vector<std::uint8_t> TestIndices(int n) {
    std::vector<std::uint8_t> indices(n);
    for (int i = 0; i < n; ++i) indices[i] = (i / 9) % 3 == 1 ? 0 : static_cast<std::uint8_t>(i * 71 + i / 256);
    return indices;
}

// Widths on either side of the 8-pixel and 64-pixel blocks, and a whole
// picture row; each at every start alignment of a 16-byte register.
TEST_P(RowConverters, LookEveryPixelUpAndWriteNothingElse) {
    const std::vector<QRgb> colours = TestPalette();
    const platform::PreparedPalette palette = platform::PreparePalette(colours.data());
    const int widths[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200, 500};
    for (const int width : widths) {
        for (int shift = 0; shift < 4; ++shift) {
            const std::vector<std::uint8_t> source = TestIndices(width + shift);
            std::vector<QRgb> row(width + shift + 2 * kGuardColours, kGuard);
            QRgb* const dst = row.data() + kGuardColours + shift;
            GetParam().fn(source.data() + shift, dst, palette, width);
            for (int i = 0; i < width; ++i)
                ASSERT_EQ(dst[i], colours[source[shift + i]]) << "width " << width << " shift " << shift << " pixel " << i;
            for (int i = 0; i < kGuardColours + shift; ++i)
                ASSERT_EQ(row[i], kGuard) << "before the row: width " << width << " shift " << shift;
            for (int i = kGuardColours + shift + width; i < static_cast<int>(row.size()); ++i)
                ASSERT_EQ(row[i], kGuard) << "after the row: width " << width << " shift " << shift;
        }
    }
}

TEST_P(RowConverters, ARowOfBackgroundIsTheFirstColour) {
    const std::vector<QRgb> colours = TestPalette();
    const platform::PreparedPalette palette = platform::PreparePalette(colours.data());
    const std::vector<std::uint8_t> background(500, 0);
    std::vector<QRgb> row(500, kGuard);
    GetParam().fn(background.data(), row.data(), palette, 500);
    for (const QRgb colour : row) ASSERT_EQ(colour, colours[0]);
}

INSTANTIATE_TEST_SUITE_P(Palette, RowConverters, ::testing::ValuesIn(platform::RowConverters()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BestRowConverter, IsOneThatRunsHere) {
    const platform::RowConverter best = platform::BestRowConverter();
    if (simd::Runs(simd::Isa::Avx512Vbmi)) {
        EXPECT_EQ(best, &platform::IndexedToRgbVbmi);
    } else {
        EXPECT_EQ(best, &platform::IndexedToRgb);
    }
}

} // namespace
