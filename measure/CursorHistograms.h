// Histograms at the eye's cursors, from the accumulated statistics: the
// values at a chosen time in the bit period (a vertical cursor) and the
// crossing times of a chosen level (a horizontal cursor), and their CSV.
#pragma once

#include "measure/EyeStatistics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace measure {

// A vertical cursor's time, in bit periods from the sampling instant, -0.5
// to 0.5: the statistics hold whole samples, so it is taken at the nearest
// one (a tenth of a bit), halves away from the instant.
int OffsetIndexOfTime(double bits);
double TimeOfOffsetIndex(int offset);  // in bit periods

// The values of every level at offset index `offset`, in one histogram.
ValueHistogram ValuesOfAllLevels(const EyeStatistics& statistics, int offset);

// The edges of crossing bin `bin`, in bit periods from the instant: bin b
// holds (CrossingBinLow(b), CrossingBinLow(b + 1)].
double CrossingBinLow(int bin);

// Both cursors' histograms as CSV, header "histogram,level,low,high,count":
//  - "value" rows: the values at the vertical cursor (offset index), of all
//    levels ("all") and then of each nominal level (its value), one row per
//    bin with its edges [low, high) in signal units, and a first and last
//    row for the values below and above the bins (low -inf, high inf);
//  - "crossing" rows: the cursor level's crossing times (level its value),
//    one row per bin, (low, high] in bit periods from the instant; none
//    when the statistics have no cursor level.
// The "all" value counts sum to statistics.Instants().
std::string CursorHistogramCsv(const EyeStatistics& statistics, int offset);

} // namespace measure
