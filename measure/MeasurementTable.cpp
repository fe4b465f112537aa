// Text cells of the eye measurements.
#include "measure/MeasurementTable.h"

#include "measure/MeasurementFields.h"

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

// A header cell then each field's name; a row's cells then each field's text.
template <typename Figures, std::size_t N>
TableRow Header(const char* first, const std::array<FigureField<Figures>, N>& fields) {
    TableRow row{first};
    for (const auto& field : fields) row.push_back(field.name);
    return row;
}

template <typename Figures, std::size_t N>
TableRow Row(std::string first, const Figures& figures, const std::array<FigureField<Figures>, N>& fields) {
    TableRow row{std::move(first)};
    for (const auto& field : fields)
        row.push_back(field.figure ? FormatFigure(figures.*field.figure) : FormatIndex(figures.*field.number));
    return row;
}

} // namespace

std::vector<TableRow> MeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    std::vector<TableRow> rows;
    rows.push_back(Header("level", kLevelFields));
    for (std::size_t l = 0; l < figures.levels.size(); ++l)
        rows.push_back(Row(std::to_string(l), figures.levels[l], kLevelFields));
    rows.push_back(Header("eye", kEyeFields));
    for (std::size_t e = 0; e < figures.eyes.size(); ++e)
        rows.push_back(Row(std::to_string(e), figures.eyes[e], kEyeFields));
    TableRow header = Header("overall", kOverallFields);
    TableRow line = Row("", figures.overall, kOverallFields);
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
