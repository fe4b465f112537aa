// The cursors' histograms and their CSV.
#include "measure/CursorHistograms.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace measure {

namespace {

// Shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// Fields are joined without quoting, so none may contain a comma. Numbers come from to_chars,
// which writes a point as decimal mark whatever the locale.
void AppendRow(std::string& out, const char* histogram, const std::string& level, const std::string& low,
               const std::string& high, std::uint64_t count) {
    out += histogram;
    out += ',';
    out += level;
    out += ',';
    out += low;
    out += ',';
    out += high;
    out += ',';
    out += std::to_string(count);
    out += '\n';
}

std::string Number(double value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

void AppendValues(std::string& out, const ValueHistogram& histogram, const std::string& level) {
    const int bins = static_cast<int>(histogram.counts.size());
    // The open-ended first and last rows share their finite edge with the neighbouring bin, so the
    // rows cover the whole axis without a gap.
    AppendRow(out, "value", level, "-inf", Number(histogram.BinLow(0)), histogram.below);
    for (int b = 0; b < bins; ++b)
        AppendRow(out, "value", level, Number(histogram.BinLow(b)), Number(histogram.BinLow(b + 1)), histogram.counts[b]);
    AppendRow(out, "value", level, Number(histogram.BinLow(bins)), "inf", histogram.above);
}

} // namespace

int OffsetIndexOfTime(double bits) {
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected as
    // well.
    if (!(bits >= -0.5 && bits <= 0.5)) throw std::invalid_argument("a cursor time lies from -0.5 to 0.5 bit");
    // At ten samples per bit, 0.25 becomes 2.5 and rounds to 3, and -0.25 rounds to -3, before
    // kHalfBit shifts the result to an index.
    return static_cast<int>(std::lround(bits * kInstantSpacing)) + static_cast<int>(kHalfBit);
}

double TimeOfOffsetIndex(int offset) { return static_cast<double>(kOffsetOfStat(offset)) / kInstantSpacing; }

ValueHistogram ValuesOfAllLevels(const EyeStatistics& statistics, int offset) {
    ValueHistogram all;
    const int levels = static_cast<int>(statistics.TargetLevels().size());
    for (int l = 0; l < levels; ++l) {
        const ValueHistogram& one = statistics.Values(l, offset);
        if (l == 0) {
            // The first level is copied whole to take over its bin edges. The later ones add only
            // counts, which relies on all levels having the same bins at this offset.
            all = one;
            continue;
        }
        for (std::size_t b = 0; b < all.counts.size(); ++b) all.counts[b] += one.counts[b];
        all.below += one.below;
        all.above += one.above;
    }
    return all;
}

// Bin 0 starts at -0.5 and the argument kCrossingBinsPerBit gives 0.5, so b + 1 is a valid upper
// edge for the last bin too.
double CrossingBinLow(int bin) { return -0.5 + static_cast<double>(bin) / kCrossingBinsPerBit; }

std::string CursorHistogramCsv(const EyeStatistics& statistics, int offset) {
    std::string out = "histogram,level,low,high,count\n";
    // Without levels there is no histogram to take bin edges from, so the result is the header
    // alone.
    if (statistics.TargetLevels().empty()) return out;
    AppendValues(out, ValuesOfAllLevels(statistics, offset), "all");
    const auto levels = statistics.TargetLevels();
    for (int l = 0; l < static_cast<int>(levels.size()); ++l) AppendValues(out, statistics.Values(l, offset), Number(levels[l]));
    if (const auto cursor = statistics.CursorLevel()) {
        const auto crossings = statistics.CursorCrossings();
        for (int b = 0; b < kCrossingBinsPerBit; ++b)
            AppendRow(out, "crossing", Number(*cursor), Number(CrossingBinLow(b)), Number(CrossingBinLow(b + 1)), crossings[b]);
    }
    return out;
}

} // namespace measure
