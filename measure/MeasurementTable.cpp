// Text cells of the eye measurements.
#include "measure/MeasurementTable.h"

#include <charconv>
#include <cmath>

namespace measure {

std::string FormatFigure(double value) {
    if (std::isnan(value)) return "n/a";
    if (std::isinf(value)) return value > 0 ? "∞" : "-∞";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

namespace {

std::string FormatIndex(int index) { return index < 0 ? "n/a" : std::to_string(index); }

} // namespace

std::vector<TableRow> MeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    std::vector<TableRow> rows;
    rows.push_back({"level", "nominal", "count", "mean", "std", "min", "max"});
    for (std::size_t l = 0; l < figures.levels.size(); ++l) {
        const LevelFigures& level = figures.levels[l];
        rows.push_back({std::to_string(l), FormatFigure(level.nominal), std::to_string(level.count),
                        FormatFigure(level.mean), FormatFigure(level.std), FormatFigure(level.min),
                        FormatFigure(level.max)});
    }
    rows.push_back({"eye", "lower", "upper", "threshold", "height", "height_fraction", "q", "width", "left_offset",
                    "right_offset"});
    for (std::size_t e = 0; e < figures.eyes.size(); ++e) {
        const EyeFigures& eye = figures.eyes[e];
        rows.push_back({std::to_string(e), FormatFigure(eye.lower), FormatFigure(eye.upper),
                        FormatFigure(eye.threshold), FormatFigure(eye.height), FormatFigure(eye.heightFraction),
                        FormatFigure(eye.q), FormatFigure(eye.width), FormatFigure(eye.leftOffset),
                        FormatFigure(eye.rightOffset)});
    }
    TableRow header{"overall", "min_height", "min_height_eye", "min_width", "min_width_eye"};
    const OverallFigures& overall = figures.overall;
    TableRow line{"", FormatFigure(overall.minHeight), FormatIndex(overall.minHeightEye),
                  FormatFigure(overall.minWidth), FormatIndex(overall.minWidthEye)};
    for (const SettingField& setting : settings) {
        header.push_back(setting.first);
        line.push_back(setting.second);
    }
    rows.push_back(std::move(header));
    rows.push_back(std::move(line));
    return rows;
}

std::string FormatMeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    std::string text;
    for (const TableRow& row : MeasurementTable(figures, settings)) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) text += '\t';
            text += row[c];
        }
        text += '\n';
    }
    return text;
}

} // namespace measure
