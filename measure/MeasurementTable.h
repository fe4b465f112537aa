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
// Numbers are in the shortest form to six significant digits, independent of
// the locale; "∞" stands for an infinite Q and "n/a" for a figure a level
// without instants leaves undefined.
std::vector<TableRow> MeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings);

// The table with cells separated by tabs and rows ended by '\n'.
std::string FormatMeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings);

// One figure as the table shows it.
std::string FormatFigure(double value);

} // namespace measure
