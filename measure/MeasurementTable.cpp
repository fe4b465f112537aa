// Text cells of the eye measurements.
#include "measure/MeasurementTable.h"

#include "measure/MeasurementFields.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace measure {

namespace {

// NaN and the infinities are caught first, since to_chars would write them as "nan" and "inf".
// Everything else follows printf's %g in the C locale: trailing zeros are dropped and very large
// or small values take an exponent, so 0.0000123456789 at 6 digits gives "1.23457e-05".
std::string FormatDigits(double value, int digits) {
    if (std::isnan(value)) return "n/a";
    if (std::isinf(value)) return value > 0 ? "∞" : "-∞";
    char text[32];
    // The result's error code goes unread because callers ask for at most 6 digits: the longest
    // text is then like "-1.23457e-308", 13 of the 32 characters. A much larger digits would need
    // a larger buffer.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    // to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    return std::string(text, result.ptr);
}

} // namespace

std::string FormatFigure(double value) { return FormatDigits(value, 6); }

std::string FormatReadable(double value) {
    // A mean of -4e-9 at a level of 0 is zero to any reader: figures far
    // below the level spacing's resolution read as 0.
    if (std::isfinite(value) && std::abs(value) < 5e-7) value = 0.0;
    // A value set to 0.0 above also loses its minus sign, so the cell reads "0" and not "-0".
    return FormatDigits(value, 4);
}

namespace {

// Index 0 is a real entry and prints "0"; only a negative index means there is none.
std::string FormatIndex(int index) { return index < 0 ? "n/a" : std::to_string(index); }

// A header cell then each field's name; a row's cells then each field's text.
template <typename Figures, std::size_t N>
TableRow Header(const char* first, const std::array<FigureField<Figures>, N>& fields) {
    TableRow row{first};
    for (const auto& field : fields) row.push_back(field.name);
    return row;
}

// Walks the same field array as Header, in the same order, which keeps cells under their names.
// Each field points to a floating-point member (figure) or an index member (number); where figure
// is null, number must be set, as it is dereferenced unchecked.
template <typename Figures, std::size_t N>
TableRow Row(std::string first, const Figures& figures, const std::array<FigureField<Figures>, N>& fields) {
    TableRow row{std::move(first)};
    for (const auto& field : fields)
        row.push_back(field.figure ? FormatFigure(figures.*field.figure) : FormatIndex(figures.*field.number));
    return row;
}

// An eye's header or row with the cells of the figures at a BER (after their
// first cell) put in after "height".
TableRow WithAtBer(TableRow row, const TableRow& atBer) {
    // Cell 0 is the row's label, so field i sits in cell i + 1. If "height" is the fourth field,
    // the search stops at column 4 and the new cells go in at index 5.
    std::size_t column = 1;
    while (column <= kEyeFields.size() && std::string_view(kEyeFields[column - 1].name) != kEyeAtBerAfter) ++column;
    // When no field has the name sought, column + 1 passes the end of the row, and min turns the
    // insertion into an append.
    row.insert(row.begin() + static_cast<std::ptrdiff_t>(std::min(column + 1, row.size())), atBer.begin() + 1,
               atBer.end());
    return row;
}

} // namespace

std::vector<TableRow> MeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    std::vector<TableRow> rows;
    rows.push_back(Header("level", kLevelFields));
    for (std::size_t l = 0; l < figures.levels.size(); ++l)
        rows.push_back(Row(std::to_string(l), figures.levels[l], kLevelFields));
    const bool atBer = figures.atBer.has_value();
    // The header and the eye rows below must test the same atBer flag, or the columns after
    // "height" would shift against their names.
    rows.push_back(atBer ? WithAtBer(Header("eye", kEyeFields), Header("", kEyeAtBerFields)) : Header("eye", kEyeFields));
    for (std::size_t e = 0; e < figures.eyes.size(); ++e) {
        TableRow row = Row(std::to_string(e), figures.eyes[e], kEyeFields);
        rows.push_back(atBer ? WithAtBer(std::move(row), Row("", figures.eyes[e], kEyeAtBerFields)) : std::move(row));
    }
    // The header and its line grow side by side: whatever adds a cell to one must add a cell to
    // the other.
    TableRow header = Header("overall", kOverallFields);
    TableRow line = Row("", figures.overall, kOverallFields);
    for (const SettingField& setting : settings) {
        header.push_back(setting.first);
        line.push_back(setting.second);
    }
    if (figures.atBer) {
        header.push_back(kAtBerSetting);
        line.push_back(FormatFigure(*figures.atBer));
    }
    rows.push_back(std::move(header));
    rows.push_back(std::move(line));
    return rows;
}

// Headers and cells are listed by hand here, not taken from the field arrays, so a column added or
// moved in a header list must be changed in its row too.
ReadableTables MakeReadableTables(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    ReadableTables tables;
    tables.levels = {"Levels", {"Level", "Nominal", "Instants", "Mean", "Std dev", "Min", "Max"}, {}};
    for (std::size_t l = 0; l < figures.levels.size(); ++l) {
        const LevelFigures& level = figures.levels[l];
        // The count skips the four-digit rounding, which would turn 1234567 instants into
        // "1.235e+06".
        tables.levels.rows.push_back({std::to_string(l), FormatReadable(level.nominal), std::to_string(level.count),
                                      // A spread is never rounded to 0: the ideal eye's
                                      // 5.6e-8 beside a Q of 7e6 is its true figure.
                                      FormatReadable(level.mean), FormatDigits(level.std, 4),
                                      FormatReadable(level.min), FormatReadable(level.max)});
    }
    tables.eyes = {"Eyes",
                   {"Eye", "Between", "Threshold", "Height", "Height (% of spacing)", "Q", "Width (bits)",
                    "Left edge (samples)", "Right edge (samples)"},
                   {}};
    if (figures.atBer) {
        const std::string rate = FormatDigits(*figures.atBer, 3);
        // Index 4 is just after "Height" (Eye 0, Between 1, Threshold 2, Height 3); the row
        // insertion below uses the same index.
        tables.eyes.headers.insert(tables.eyes.headers.begin() + 4,
                                   {"Height at BER " + rate, "Width at BER " + rate + " (bits)"});
    }
    // A negative height is the overlap of a closed eye: it is shown, but the
    // eye is called what it is.
    const auto height = [](double value) {
        // NaN fails the comparison and comes out as "n/a"; a height of exactly 0 counts as open.
        // For example, -0.25 gives "closed (-0.25)".
        return value < 0 ? "closed (" + FormatReadable(value) + ")" : FormatReadable(value);
    };
    for (std::size_t e = 0; e < figures.eyes.size(); ++e) {
        const EyeFigures& eye = figures.eyes[e];
        // Taken from the plain height alone. The height at the BER is judged separately by the
        // lambda, so an eye can be open in one column and closed in the other.
        const bool closed = eye.height < 0;
        TableRow row{std::to_string(e), FormatReadable(eye.lower) + " to " + FormatReadable(eye.upper),
                     FormatReadable(eye.threshold), height(eye.height),
                     closed ? "closed" : FormatReadable(100 * eye.heightFraction), FormatReadable(eye.q),
                     FormatReadable(eye.width), FormatReadable(eye.leftOffset), FormatReadable(eye.rightOffset)};
        if (figures.atBer)
            row.insert(row.begin() + 4, {height(eye.heightAtBer), FormatReadable(eye.widthAtBer)});
        tables.eyes.rows.push_back(std::move(row));
    }
    const OverallFigures& overall = figures.overall;
    tables.overall = {"Overall", {"Figure", "Value"}, {}};
    const auto eyeName = [&](int index) { return index < 0 ? std::string("n/a") : "eye " + std::to_string(index); };
    tables.overall.rows.push_back({"Lowest eye", eyeName(overall.minHeightEye)});
    tables.overall.rows.push_back(
        {"Its height", overall.minHeight < 0 ? "closed (" + FormatReadable(overall.minHeight) + ")"
                                             : FormatReadable(overall.minHeight)});
    tables.overall.rows.push_back({"Narrowest eye", eyeName(overall.minWidthEye)});
    tables.overall.rows.push_back({"Its width (bits)", FormatReadable(overall.minWidth)});
    for (const SettingField& setting : settings) tables.overall.rows.push_back({setting.first, setting.second});
    if (figures.atBer) tables.overall.rows.push_back({"Margins at BER", FormatDigits(*figures.atBer, 3)});
    return tables;
}

std::string FormatMeasurementTable(const EyeMeasurements& figures, std::span<const SettingField> settings) {
    std::string text;
    for (const TableRow& row : MeasurementTable(figures, settings)) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Tabs go only between cells, so the overall line, whose first cell is empty, starts
            // with a tab and stays aligned with its header.
            if (c > 0) text += '\t';
            text += row[c];
        }
        text += '\n';
    }
    return text;
}

} // namespace measure
