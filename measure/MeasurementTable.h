// The eye measurements as a table of text cells, and as tab-separated text:
// what pr4eye-snapshot --measure prints and what the Measurements window
// shows and copies.
#pragma once

#include "measure/EyeMeasurements.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace measure {

// A setting the figures were measured under, as a name and its value's text.
using SettingField = std::pair<std::string, std::string>;

using TableRow = std::vector<std::string>;

// Rows, top to bottom:
//   "level" nominal count mean std min max         one header row, then one
//   <index> ...                                    row per level, lowest first;
//   "eye" lower upper threshold height height_fraction q width left_offset
//   right_offset                                   a header row, one row per eye;
//   "overall" min_height min_height_eye min_width min_width_eye <setting names>
//   "" <the overall figures> <setting values>      the overall line.
// Figures measured at a BER (figures.atBer) add "height_at_ber" and
// "width_at_ber" after each eye's "height", and "at_ber" after the settings.
// Numbers are in the shortest form to six significant digits, independent of
// the locale; "∞" stands for an infinite Q and "n/a" for a figure a level
// without instants leaves undefined.
std::vector<TableRow> MeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings);

// The table with cells separated by tabs and rows ended by '\n'.
std::string FormatMeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings);

// One figure as the table shows it.
std::string FormatFigure(double value);

// The figures as a reader wants them: three tables (levels, eyes, the overall
// line) with headers in words and units, numbers to four significant digits,
// "∞" for an infinite Q and "closed" where an eye has no opening (a standard
// deviation keeps its four digits however small). For the
// window; FormatMeasurementTable stays the exact form for spreadsheets.
struct ReadableTable {
    std::string title;
    TableRow headers;
    std::vector<TableRow> rows;
};
struct ReadableTables {
    ReadableTable levels;  // one row per level, lowest first
    ReadableTable eyes;    // one row per eye, lowest first
    // Two columns, a name and its value: the worst eyes, then settings.
    ReadableTable overall;
};
// settings: names and values in words, only those that applied.
ReadableTables MakeReadableTables(const EyeMeasurements& figures, std::span<const SettingField> settings);

// value to four significant digits, "∞" for +infinity and "n/a" for NaN.
std::string FormatReadable(double value);

} // namespace measure
