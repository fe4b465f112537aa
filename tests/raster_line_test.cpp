// The line family, the outline and the fade, against hand-checked pixels and
// against the closed form of the traversal.
#include "raster/raster.h"
#include "tests/Canvas.h"
#include "testkit/ReferenceLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace {

Pixels Sorted(Pixels p) {
    std::sort(p.begin(), p.end(), [](const Pixel& a, const Pixel& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return p;
}

struct LineCase {
    std::uint32_t x1, y1, x2, y2;
    Pixels expected;  // in visiting order
};

// Named in test listings and by ctest by its end points, e.g. "From0_0To5_2".
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "(" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
}

std::string LineName(const ::testing::TestParamInfo<LineCase>& info) {
    const LineCase& c = info.param;
    return "From" + std::to_string(c.x1) + "_" + std::to_string(c.y1) + "To" + std::to_string(c.x2) + "_" +
           std::to_string(c.y2);
}

class LineSetCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSetCases, WritesExactlyTheVisitedPixels) {
    const LineCase& c = GetParam();
    Canvas canvas(12, 8);
    raster::LineSet(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 0x1FF);  // only the low 8 bits count
    EXPECT_EQ(canvas.Changed(), Sorted(c.expected));
    for (const auto& [x, y] : c.expected) EXPECT_EQ(canvas.At(x, y), 0xFF);
    EXPECT_TRUE(canvas.GuardIntact());
    // The visiting order, from the closed form.
    EXPECT_EQ(ReferenceLine(c.x1, c.y1, c.x2, c.y2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    HandChecked, LineSetCases,
    ::testing::Values(
        LineCase{0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        LineCase{0, 0, 2, 5, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        LineCase{5, 2, 0, 0, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}}},
        LineCase{0, 2, 5, 0, {{0, 2}, {1, 2}, {2, 1}, {3, 1}, {4, 0}}},
        LineCase{0, 0, 7, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}}},
        LineCase{3, 3, 3, 0, {{3, 3}, {3, 2}, {3, 1}}},
        LineCase{4, 3, 0, 3, {{4, 3}, {3, 3}, {2, 3}, {1, 3}}},
        LineCase{0, 3, 4, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        LineCase{4, 1, 1, 4, {{4, 1}, {3, 2}, {2, 3}}},
        LineCase{1, 1, 4, 4, {{1, 1}, {2, 2}, {3, 3}}},
        LineCase{2, 2, 2, 2, {}}),
    LineName);

// Lines in all eight directions, near-horizontal to near-vertical.
std::vector<LineCase> RandomLines(int count) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> coord(0, 39);
    std::vector<LineCase> lines;
    for (int i = 0; i < count; ++i) lines.push_back({coord(rng), coord(rng), coord(rng), coord(rng), {}});
    return lines;
}

TEST(LineFamily, LineSetMatchesTheClosedFormInEveryDirection) {
    for (const LineCase& c : RandomLines(400)) {
        Canvas canvas(40, 40);
        raster::LineSet(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 7);
        ASSERT_EQ(canvas.Changed(), Sorted(ReferenceLine(c.x1, c.y1, c.x2, c.y2)))
            << "line (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
    }
}

// Long sloped lines, up to 199 pixels, in every direction, on canvases whose
// row distance is small, and so wide that it is 2^15 bytes or more; each
// leaves exactly the closed form's pixels and an intact guard band.
TEST(LineFamily, LineSetMatchesTheClosedFormOnLongLinesAndWideRows) {
    struct Size {
        std::uint32_t width, height;
        int lines;
    };
    const Size sizes[] = {{200, 200, 60}, {32800, 24, 20}};
    std::mt19937 rng(777);
    for (const Size& size : sizes) {
        Canvas canvas(size.width, size.height);
        std::uniform_int_distribution<std::uint32_t> x(0, std::min<std::uint32_t>(size.width, 200) - 1);
        std::uniform_int_distribution<std::uint32_t> y(0, size.height - 1);
        for (int i = 0; i < size.lines; ++i) {
            const std::uint32_t x1 = x(rng), y1 = y(rng), x2 = x(rng), y2 = y(rng);
            raster::LineSet(canvas.Rows(), x1, y1, x2, y2, 7);
            ASSERT_EQ(canvas.Changed(), Sorted(ReferenceLine(x1, y1, x2, y2)))
                << "line (" << x1 << "," << y1 << ")-(" << x2 << "," << y2 << ") width " << size.width;
            ASSERT_TRUE(canvas.GuardIntact());
            for (const auto& [px, py] : ReferenceLine(x1, y1, x2, y2)) canvas.At(px, py) = 0;
        }
    }
}

// Each member applied to one background: the pixels it changes and what it
// leaves in them must be those LineSet visits, with the member's effect.
struct MemberCase {
    const char* name;
    std::uint8_t background;
    std::uint8_t expected;
    void (*draw)(raster::RowTable, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
};

const MemberCase kMembers[] = {
    {"LineInc 255 wraps", 255, 0, [](auto r, auto a, auto b, auto c, auto d) { raster::LineInc(r, a, b, c, d); }},
    {"LineDec 0 wraps", 0, 255, [](auto r, auto a, auto b, auto c, auto d) { raster::LineDec(r, a, b, c, d); }},
    {"LineXor 15 on 60", 60, 51, [](auto r, auto a, auto b, auto c, auto d) { raster::LineXor(r, a, b, c, d, 0x10F); }},
    {"LineAddSat 32 to 224", 224, 255,
     [](auto r, auto a, auto b, auto c, auto d) { raster::LineAddSat(r, a, b, c, d, 32); }},
    {"LineAddSat 16 to 224", 224, 240,
     [](auto r, auto a, auto b, auto c, auto d) { raster::LineAddSat(r, a, b, c, d, 16); }},
    {"LineSubSat 64 from 48", 48, 0,
     [](auto r, auto a, auto b, auto c, auto d) { raster::LineSubSat(r, a, b, c, d, 64); }},
    {"LineSubSat 8 from 48", 48, 40, [](auto r, auto a, auto b, auto c, auto d) { raster::LineSubSat(r, a, b, c, d, 8); }},
    {"LinePattern solid", 0, 9,
     [](auto r, auto a, auto b, auto c, auto d) {
         std::uint16_t pattern = 0xFFFF, fraction = 0;
         raster::LinePattern(r, a, b, c, d, 9, &pattern, &fraction);
     }},
};

TEST(LineFamily, EveryMemberVisitsTheSamePixelsAsLineSet) {
    for (const MemberCase& m : kMembers) {
        for (const LineCase& c : RandomLines(60)) {
            Canvas canvas(40, 40, 8, m.background);
            m.draw(canvas.Rows(), c.x1, c.y1, c.x2, c.y2);
            const Pixels visited = Sorted(ReferenceLine(c.x1, c.y1, c.x2, c.y2));
            ASSERT_EQ(canvas.Changed(m.background), visited) << m.name;
            for (const auto& [x, y] : visited) ASSERT_EQ(canvas.At(x, y), m.expected) << m.name;
            ASSERT_TRUE(canvas.GuardIntact()) << m.name;
        }
    }
}

// SetRun stores a line in blocks of 32 pixels: lengths on either side of one
// and two blocks, in the eight compass directions and in the eight octants
// between them, each from the middle of a canvas with a guard band, on rows
// laid out bottom first and top first (a negative row distance).
TEST(LineFamily, LineSetMatchesTheClosedFormAtBlockEdgesInEveryDirection) {
    const std::uint32_t lengths[] = {31, 32, 33, 64, 65};
    // Signs of the compass line and its major axis. Beside an axis the
    // octants take a third of the length as minor, beside a diagonal two thirds.
    const struct {
        int sx, sy;
        bool xMajor;
        const char* name;
    } directions[] = {
        {1, 0, true, "east"},   {1, 1, true, "north-east"}, {0, 1, false, "north"},  {-1, 1, true, "north-west"},
        {-1, 0, true, "west"},  {-1, -1, true, "south-west"}, {0, -1, false, "south"}, {1, -1, true, "south-east"},
    };
    constexpr std::uint32_t kSize = 140, kMiddle = 70;
    for (const Canvas::RowOrder order : {Canvas::RowOrder::BottomFirst, Canvas::RowOrder::TopFirst}) {
        for (const std::uint32_t length : lengths) {
            for (const auto& d : directions) {
                // The compass line itself, then the two octants on either side of it.
                for (const int share : {0, 1, -1}) {
                    const bool axis = d.sx == 0 || d.sy == 0;
                    std::int64_t dx = d.sx * std::int64_t{length}, dy = d.sy * std::int64_t{length};
                    if (share != 0) {
                        const std::int64_t minor = share * std::int64_t{length / 3};
                        if (axis && d.xMajor) dy = minor;
                        else if (axis) dx = minor;
                        else if (share > 0) dy = dy * 2 / 3;  // the octant nearer the x axis
                        else dx = dx * 2 / 3;                 // the octant nearer the y axis
                    }
                    const std::uint32_t x2 = static_cast<std::uint32_t>(kMiddle + dx);
                    const std::uint32_t y2 = static_cast<std::uint32_t>(kMiddle + dy);
                    Canvas canvas(kSize, kSize, 8, 0, order);
                    raster::LineSet(canvas.Rows(), kMiddle, kMiddle, x2, y2, 7);
                    const Pixels expected = ReferenceLine(kMiddle, kMiddle, x2, y2);
                    ASSERT_EQ(expected.size(), length);
                    ASSERT_EQ(canvas.Changed(), Sorted(expected))
                        << d.name << " length " << length << " to (" << x2 << "," << y2 << ")"
                        << (order == Canvas::RowOrder::TopFirst ? " top row first" : "");
                    ASSERT_TRUE(canvas.GuardIntact()) << d.name << " length " << length;
                }
            }
        }
    }
}

// A table of one row serves a horizontal line and a line of one pixel, which
// reaches for row 1 but never visits it. Every member is drawn, so that a
// read of an entry past the table is seen by AddressSanitizer.
TEST(LineFamily, EveryMemberDrawsOnAOneRowTable) {
    const LineCase lines[] = {
        {3, 0, 3, 1, {{3, 0}}}, {3, 0, 4, 1, {{3, 0}}}, {3, 0, 2, 1, {{3, 0}}},
        {1, 0, 6, 0, {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}}, {6, 0, 1, 0, {{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
    };
    for (const LineCase& c : lines) {
        Canvas set(8, 1);
        raster::LineSet(set.Rows(), c.x1, c.y1, c.x2, c.y2, 7);
        EXPECT_EQ(set.Changed(), c.expected) << "LineSet (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
        EXPECT_TRUE(set.GuardIntact());
        for (const MemberCase& m : kMembers) {
            Canvas canvas(8, 1, 8, m.background);
            m.draw(canvas.Rows(), c.x1, c.y1, c.x2, c.y2);
            EXPECT_EQ(canvas.Changed(m.background), c.expected) << m.name;
            EXPECT_TRUE(canvas.GuardIntact()) << m.name;
        }
    }
}

// LineCount on a 40 x 40 counter plane with a guard band, and the 8-bit
// picture it shades: the counters it raises, and the picture pixels it sets,
// are exactly those LineSet visits; counts past 16 bits take the wide table;
// a full counter stays full.
TEST(LineFamily, LineCountRaisesAndShadesExactlyTheVisitedPixels) {
    constexpr std::uint32_t kSize = 40, kGuard = 4, kPitch = kSize + 2 * kGuard;
    constexpr std::uint32_t kGuardCount = 0xBEEF;
    std::vector<std::uint8_t> direct(raster::kDirectCounts), wide(raster::kWideShadeKeys);
    for (std::size_t c = 0; c < direct.size(); ++c) direct[c] = static_cast<std::uint8_t>(c * 7 + 1);
    for (std::size_t k = 0; k < wide.size(); ++k) wide[k] = static_cast<std::uint8_t>(k * 5 + 3);
    const raster::CountShade shade{direct.data(), wide.data()};
    const auto shadeOf = [&](std::uint32_t count) {
        return count < raster::kDirectCounts ? direct[count] : wide[raster::WideShadeKey(count)];
    };
    const struct {
        const char* name;
        std::uint32_t background;
        std::uint32_t expected;
    } cases[] = {{"empty", 0, 1},
                 {"counted", 1234, 1235},
                 {"last direct", 65534, 65535},
                 {"first wide", 65535, 65536},
                 {"wide", 0x12345678, 0x12345679},
                 {"one short of full", 0xFFFFFFFE, 0xFFFFFFFF},
                 {"full", 0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& k : cases) {
        for (const LineCase& c : RandomLines(60)) {
            std::vector<std::uint32_t> plane(std::size_t{kPitch} * kPitch, kGuardCount);
            const auto counts = raster::BuildCountRowTable(plane.data() + kGuard * kPitch + kGuard, kPitch, kSize);
            for (std::uint32_t y = 0; y < kSize; ++y)
                for (std::uint32_t x = 0; x < kSize; ++x) counts[y][x] = k.background;
            Canvas picture(kSize, kSize);
            const std::uint32_t largest =
                raster::LineCount({counts.data(), picture.Rows()}, c.x1, c.y1, c.x2, c.y2, shade);
            const Pixels visited = Sorted(ReferenceLine(c.x1, c.y1, c.x2, c.y2));
            ASSERT_EQ(picture.Changed(), visited) << k.name;
            ASSERT_TRUE(picture.GuardIntact()) << k.name;
            for (const auto& [x, y] : visited) {
                ASSERT_EQ(counts[y][x], k.expected) << k.name;
                ASSERT_EQ(picture.At(x, y), shadeOf(k.expected)) << k.name;
            }
            std::size_t raised = 0, guardKept = 0;
            for (std::uint32_t r = 0; r < kPitch; ++r)
                for (std::uint32_t col = 0; col < kPitch; ++col) {
                    const bool inside = r >= kGuard && r < kGuard + kSize && col >= kGuard && col < kGuard + kSize;
                    const std::uint32_t v = plane[r * kPitch + col];
                    if (inside) raised += v != k.background;
                    else guardKept += v == kGuardCount;
                }
            if (k.background != k.expected) {
                ASSERT_EQ(raised, visited.size()) << k.name;
            }
            ASSERT_EQ(guardKept, std::size_t{kPitch} * kPitch - std::size_t{kSize} * kSize) << k.name;
            ASSERT_EQ(largest, visited.empty() ? 0 : k.expected) << k.name;
        }
    }
}

// LineTally on a 40 x 40 counter plane with a guard band, laid out bottom row
// first and top row first (a negative row distance): it raises by one exactly
// the counters LineSet visits, from any starting count, and returns the
// largest count it left. Lines up to 40 pixels long take the closed form, the
// one-pixel lines the walk; a horizontal line with a one-row table reads no
// other entry.
TEST(LineFamily, LineTallyRaisesExactlyTheVisitedCounters) {
    constexpr std::uint32_t kSize = 40, kGuard = 4, kPitch = kSize + 2 * kGuard;
    constexpr std::uint32_t kGuardCount = 0xBEEF;
    for (const bool topFirst : {false, true}) {
        for (const std::uint32_t background : {0u, 1234u, 0xFFFFFFF0u}) {
            std::vector<LineCase> lines = RandomLines(200);
            lines.push_back({5, 5, 6, 5, {}});  // one pixel
            lines.push_back({7, 7, 7, 7, {}});  // none
            for (const LineCase& c : lines) {
                std::vector<std::uint32_t> plane(std::size_t{kPitch} * kPitch, kGuardCount);
                std::vector<std::uint32_t*> counts(kSize);
                for (std::uint32_t y = 0; y < kSize; ++y) {
                    const std::uint32_t row = topFirst ? kSize - 1 - y : y;
                    counts[y] = plane.data() + (kGuard + row) * kPitch + kGuard;
                    for (std::uint32_t x = 0; x < kSize; ++x) counts[y][x] = background;
                }
                const std::uint32_t largest = raster::LineTally(counts.data(), c.x1, c.y1, c.x2, c.y2);
                const Pixels visited = Sorted(ReferenceLine(c.x1, c.y1, c.x2, c.y2));
                std::size_t raised = 0;
                for (std::uint32_t y = 0; y < kSize; ++y)
                    for (std::uint32_t x = 0; x < kSize; ++x) raised += counts[y][x] != background;
                ASSERT_EQ(raised, visited.size()) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
                for (const auto& [x, y] : visited) ASSERT_EQ(counts[y][x], background + 1);
                ASSERT_EQ(largest, visited.empty() ? 0 : background + 1);
                const std::size_t guardKept = static_cast<std::size_t>(
                    std::count(plane.begin(), plane.end(), kGuardCount));
                ASSERT_EQ(guardKept, std::size_t{kPitch} * kPitch - std::size_t{kSize} * kSize);
            }
        }
    }
    // A horizontal line through a table of its one row.
    std::vector<std::uint32_t> row(10, 0);
    std::uint32_t* const oneRow[] = {row.data()};
    EXPECT_EQ(raster::LineTally(oneRow, 2, 0, 8, 0), 1u);
    EXPECT_EQ(std::count(row.begin(), row.end(), 1u), 6);
    // A largest count passed in stands unless the line leaves a larger one,
    // by the closed form, the walk and for no pixel at all.
    EXPECT_EQ(raster::LineTally(oneRow, 2, 0, 8, 0, 1), 2u);
    EXPECT_EQ(raster::LineTally(oneRow, 2, 0, 8, 0, 9), 9u);
    EXPECT_EQ(raster::LineTally(oneRow, 0, 0, 1, 0, 0), 1u);
    EXPECT_EQ(raster::LineTally(oneRow, 0, 0, 1, 0, 9), 9u);
    EXPECT_EQ(raster::LineTally(oneRow, 4, 0, 4, 0, 7), 7u);
    EXPECT_EQ(std::count(row.begin(), row.end(), 3u), 6);
    EXPECT_EQ(row[0], 2u);
}

// The wide key: the count's bit length and the 8 bits below its highest.
TEST(LineFamily, WideShadeKeysRunThroughTheTableInCountOrder) {
    EXPECT_EQ(raster::WideShadeKey(65536), 0u);
    EXPECT_EQ(raster::WideShadeKey(65536 + 255), 0u);
    EXPECT_EQ(raster::WideShadeKey(65536 + 256), 1u);
    EXPECT_EQ(raster::WideShadeKey(131071), 255u);
    EXPECT_EQ(raster::WideShadeKey(131072), 256u);
    EXPECT_EQ(raster::WideShadeKey(0xFFFFFFFFu), raster::kWideShadeKeys - 1);
}

TEST(LineFamily, LineThick2CoversTheTwoByTwoPenOfEveryVisitedPixel) {
    Canvas hand(8, 8);
    raster::LineThick2(hand.Rows(), 0, 0, 3, 1, 5);
    EXPECT_EQ(hand.Changed(), Sorted({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 2}}));
    EXPECT_TRUE(hand.GuardIntact());

    for (const LineCase& c : RandomLines(60)) {
        Canvas canvas(41, 41);
        raster::LineThick2(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 5);
        std::set<Pixel> pen;
        for (const auto& [x, y] : ReferenceLine(c.x1, c.y1, c.x2, c.y2))
            for (std::uint32_t d = 0; d < 4; ++d) pen.emplace(x + (d & 1), y + (d >> 1));
        ASSERT_EQ(canvas.Changed(), Sorted(Pixels(pen.begin(), pen.end())));
    }
}

TEST(LineFamily, LineIncPolylineRaisesASharedVertexOnce) {
    Canvas canvas(12, 4);
    raster::LineInc(canvas.Rows(), 0, 0, 5, 2);
    raster::LineInc(canvas.Rows(), 5, 2, 10, 0);
    const Pixels expected = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 1}, {8, 1}, {9, 0}};
    EXPECT_EQ(canvas.Changed(), Sorted(expected));
    for (const auto& [x, y] : expected) EXPECT_EQ(canvas.At(x, y), 1);
    EXPECT_EQ(canvas.At(10, 0), 0);
}

TEST(LineFamily, LineXorTwiceRestoresEveryPixel) {
    Canvas canvas(40, 40, 8, 0x3C);
    for (const LineCase& c : RandomLines(50)) {
        raster::LineXor(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 0x5A);
        const Pixels visited = Sorted(ReferenceLine(c.x1, c.y1, c.x2, c.y2));
        ASSERT_EQ(canvas.Changed(0x3C), visited) << "line (" << c.x1 << "," << c.y1 << ")-(" << c.x2 << "," << c.y2 << ")";
        for (const auto& [x, y] : visited) ASSERT_EQ(canvas.At(x, y), 0x3C ^ 0x5A);
        raster::LineXor(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 0x5A);
        ASSERT_TRUE(canvas.Changed(0x3C).empty());
    }
    EXPECT_TRUE(canvas.GuardIntact());
}

struct PatternCase {
    const char* name;
    std::uint32_t x1, y1, x2, y2;
    std::uint16_t pattern, fraction;
    Pixels written;
    std::uint16_t patternAfter, fractionAfter;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }

class LinePatternCases : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LinePatternCases, WritesTheDashesAndHandsBackItsState) {
    const PatternCase& c = GetParam();
    Canvas canvas(24, 8);
    std::uint16_t pattern = c.pattern, fraction = c.fraction;
    raster::LinePattern(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 3, &pattern, &fraction);
    EXPECT_EQ(canvas.Changed(), Sorted(c.written));
    EXPECT_EQ(pattern, c.patternAfter);
    EXPECT_EQ(fraction, c.fractionAfter);
}

Pixels Run(std::uint32_t from, std::uint32_t to, std::uint32_t y) {
    Pixels p;
    for (std::uint32_t x = from; x <= to; ++x) p.emplace_back(x, y);
    return p;
}

Pixels Concat(Pixels a, const Pixels& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    HandChecked, LinePatternCases,
    ::testing::Values(
        // the fraction stays, 20 rotations = rotate by 4
        PatternCase{"Horizontal", 0, 0, 20, 0, 0x00FF, 0, Concat(Run(0, 7, 0), Run(16, 19, 0)), 0xF00F, 0},
        // every pixel adds 27146, the third carries
        PatternCase{"Diagonal", 0, 0, 4, 4, 0x5555, 0, {{0, 0}, {2, 2}, {3, 3}}, 0xAAAA, 43048},
        // the first minor step carries and skips one pattern bit
        PatternCase{"Sloped", 0, 0, 6, 2, 0x0F0F, 49152, {{0, 0}, {1, 0}, {2, 1}}, 0x1E1E, 37908},
        // both words come back unchanged
        PatternCase{"NothingVisited", 3, 3, 3, 3, 0x1234, 777, {}, 0x1234, 777}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinePattern, ConsecutiveSegmentsContinueThePattern) {
    // One 20-pixel run drawn as two segments must match the single line.
    Canvas whole(24, 2), split(24, 2);
    std::uint16_t p1 = 0x0F0F, f1 = 0, p2 = 0x0F0F, f2 = 0;
    raster::LinePattern(whole.Rows(), 0, 0, 20, 0, 1, &p1, &f1);
    raster::LinePattern(split.Rows(), 0, 0, 7, 0, 1, &p2, &f2);
    raster::LinePattern(split.Rows(), 7, 0, 20, 0, 1, &p2, &f2);
    EXPECT_EQ(whole.Changed(), split.Changed());
    EXPECT_EQ(p1, p2);
}

struct FrameCase {
    std::uint32_t x1, y1, x2, y2;
};

TEST(RectFrame, DrawsTheClosedOutlineWithCornersInAnyOrder) {
    const FrameCase orders[] = {{2, 1, 6, 4}, {6, 4, 2, 1}, {6, 1, 2, 4}, {2, 4, 6, 1}};
    Pixels expected;
    for (std::uint32_t y = 1; y <= 4; ++y)
        for (std::uint32_t x = 2; x <= 6; ++x)
            if (x == 2 || x == 6 || y == 1 || y == 4) expected.emplace_back(x, y);
    ASSERT_EQ(expected.size(), 14u);
    for (const FrameCase& c : orders) {
        Canvas canvas(10, 8);
        raster::RectFrame(canvas.Rows(), c.x1, c.y1, c.x2, c.y2, 0x10A);
        EXPECT_EQ(canvas.Changed(), expected);
        EXPECT_EQ(canvas.At(2, 1), 10);
        EXPECT_TRUE(canvas.GuardIntact());
    }
}

TEST(RectFrame, DegenerateRectanglesAreALineOrOnePixel) {
    const struct {
        FrameCase corners;
        Pixels expected;
    } cases[] = {
        {{3, 1, 3, 4}, {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},
        {{1, 2, 4, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
        {{5, 5, 5, 5}, {{5, 5}}},
    };
    for (const auto& c : cases) {
        Canvas canvas(8, 8);
        raster::RectFrame(canvas.Rows(), c.corners.x1, c.corners.y1, c.corners.x2, c.corners.y2, 1);
        EXPECT_EQ(canvas.Changed(), c.expected);
        EXPECT_TRUE(canvas.GuardIntact());
    }
}

TEST(RectFrame, OutlinesTheWholePicture) {
    std::vector<std::uint8_t> store(504 * 400, 0);
    const auto rows = raster::BuildRowTable(store.data(), 504, 400);
    raster::RectFrame(rows.data(), 0, 0, 499, 399, 10);
    for (std::uint32_t y = 0; y < 400; ++y)
        for (std::uint32_t x = 0; x < 504; ++x) {
            const bool edge = x < 500 && (x == 0 || x == 499 || y == 0 || y == 399);
            ASSERT_EQ(store[y * 504 + x], edge ? 10 : 0) << "at (" << x << "," << y << ")";
        }
}

TEST(FadeStep, LowersTheIntensityAndClearsExhaustedBytes) {
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {0x00, 0x00}, {0x01, 0x00}, {0x1F, 0x1E}, {0x20, 0x00}, {0x21, 0x20},
        {0x7F, 0x7E}, {0x60, 0x00}, {0xE0, 0x00}, {0xFF, 0xFE}, {0x0A, 0x09},
    };
    // Every byte value, checked against the rule, plus the table above.
    for (int v = 0; v < 256; ++v) {
        Canvas canvas(3, 2, 4, static_cast<std::uint8_t>(v));
        raster::FadeStep(canvas.Rows(), 2, 3 + 8);  // the run covers two whole rows with their guard columns
        const std::uint8_t want = (v & 0x1F) ? static_cast<std::uint8_t>(v - 1) : 0;
        ASSERT_EQ(canvas.At(0, 0), want) << "value " << v;
    }
    std::vector<std::uint8_t> store(64, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) store[8 + i] = cases[i].first;
    std::uint8_t* const rows[] = {store.data() + 8, store.data() + 13};
    raster::FadeStep(rows, 2, 5);  // ten bytes from entry 0
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(store[8 + i], cases[i].second) << "case " << i;
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(store[i], 0);
}

TEST(FadeStep, LeavesEveryByteOutsideItsRunAlone) {
    std::vector<std::uint8_t> store(1000, 0x7F);
    const auto rows = raster::BuildRowTable(store.data() + 100, 37, 20);
    raster::FadeStep(rows.data(), 20, 37);
    for (std::size_t i = 0; i < store.size(); ++i) {
        const bool inside = i >= 100 && i < 100 + 20 * 37;
        ASSERT_EQ(store[i], inside ? 0x7E : 0x7F) << "byte " << i;
    }
    raster::FadeStep(rows.data(), 0, 37);  // an empty run touches nothing
    EXPECT_EQ(store[100], 0x7E);
}

} // namespace
