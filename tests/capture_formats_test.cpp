// Text captures in the layouts oscilloscopes and spreadsheets export: each
// read with no option but the column, its signal, sample rate and the
// columns it took; and the refusals particular to those layouts.
#include "capture/CaptureFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 40;
constexpr double kStart = -1.2e-5;     // s, the first sample's time
constexpr double kInterval = 4e-9;     // s, 250 MS/s
constexpr double kRate = 1 / kInterval;

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Two channels' values as written, a few millivolts apart, and each row's time.
struct Series {
    std::vector<std::string> ch1, ch2;
    double Time(int n) const { return kStart + n * kInterval; }
};

const Series& Values() {
    static const Series series = [] {
        Series s;
        for (int n = 0; n < kRows; ++n) {
            s.ch1.push_back(Format("%.4f", ((n * 7) % 17 - 8) * 0.0051));
            s.ch2.push_back(Format("%.4f", ((n * 5) % 13 - 6) * -0.0033));
        }
        return s;
    }();
    return series;
}

// The value a field holds, decimal comma or point.
float Expected(std::string field) {
    std::replace(field.begin(), field.end(), ',', '.');
    double value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return static_cast<float>(value);
}

std::string WithCommas(std::string number) {
    std::replace(number.begin(), number.end(), '.', ',');
    return number;
}

// ---- The exports, as the instruments write them ----------------------------

// Tektronix TDS/TBS: the settings as name, value, unit in the first three
// columns beside the first rows of time and value; CRLF lines, each ending
// in a comma or not.
std::string TekSidePreamble(const Series& s, bool trailingComma = true) {
    static const char* const kPreamble[] = {
        "Record Length,4.000000e+01,Points", "Sample Interval,4.000000e-09,s", "Trigger Point,3.000000000000e+03,Samples",
        ",,", ",,", "Source,CH1,", "Vertical Units,V,", "Vertical Scale,2.000000e-02,", "Vertical Offset,0.000000e+00,",
        "Horizontal Units,s,", "Horizontal Scale,5.000000e-07,", "Pt Fmt,Y,", "Yzero,0.000000e+00,",
        "Probe Atten,1.000000e+01,", "Model Number,TDS2024B,", "Serial Number,C012345,", "Firmware Version,FV:v22.01,"};
    std::string text;
    for (int n = 0; n < kRows; ++n) {
        text += n < static_cast<int>(std::size(kPreamble)) ? kPreamble[n] : ",,";
        text += ',';
        text += Format("%.12f", s.Time(n)) + "," + s.ch1[n] + (trailingComma ? ",\r\n" : "\r\n");
    }
    return text;
}

// Names over units, time first: Keysight InfiniiVision, Rigol's older
// scopes, PicoScope (which gives the time in microseconds here).
std::string Rows(const Series& s, const std::string& head, double timeScale, const char* timeFormat, bool twoChannels) {
    std::string text = head;
    for (int n = 0; n < kRows; ++n)
        text += Format(timeFormat, s.Time(n) / timeScale) + "," + s.ch1[n] + (twoChannels ? "," + s.ch2[n] : "") + "\n";
    return text;
}

// Rigol DS1000Z: a sample index, the first time and the interval in the header.
std::string RigolIndex(const Series& s, bool twoChannels) {
    std::string text = twoChannels ? "X,CH1,CH2,Start,Increment,\nSequence,Volt,Volt,-1.200000e-05,4.000000e-09\n"
                                   : "X,CH1,Start,Increment,\nSequence,Volt,-1.200000e-05,4.000000e-09\n";
    for (int n = 0; n < kRows; ++n)
        text += std::to_string(n) + "," + s.ch1[n] + (twoChannels ? "," + s.ch2[n] : "") + ",,\n";
    return text;
}

// LeCroy: a few lines on the segments, then Time,Ampl with three-digit exponents.
std::string LeCroy(const Series& s) {
    return Rows(s,
                "LECROYWR104Xi,47152,Waveform\nSegments,1,SegmentSize,40\nSegment,TrigTime,TimeSinceSegment1\n"
                "#1,18-Dec-2026 10:11:12,0                 \nTime,Ampl\n",
                1, "%.10e", false);
}

// Tektronix MSO/DPO: settings one per line, a label line, then TIME and channels.
std::string TekMso(const Series& s) {
    return Rows(s,
                "Model,MSO44\nFirmware Version,1.30.2.24\n,\nWaveform Type,ANALOG\nPoint Format,Y\nHorizontal Units,s\n"
                "Sample Interval,4e-09\nRecord Length,40\nVertical Units,V\n,\nLabel,,\nTIME,CH1,CH2\n",
                1, "%.9e", true);
}

// A spreadsheet in a decimal-comma locale: semicolons between the fields.
std::string DecimalCommas(const Series& s) {
    std::string text = "Time;CH1\n";
    for (int n = 0; n < kRows; ++n) text += WithCommas(Format("%.9E", s.Time(n))) + ";" + WithCommas(s.ch1[n]) + "\n";
    return text;
}

// A copy of text with its line `line` (from 1) replaced.
std::string ReplaceLine(const std::string& text, int line, const std::string& with) {
    std::size_t begin = 0;
    for (int n = 1; n < line; ++n) begin = text.find('\n', begin) + 1;
    std::string replaced = text;
    replaced.replace(begin, text.find('\n', begin) - begin, with);
    return replaced;
}

// ---- Reading ---------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::function<std::string(const Series&)> write;
    int column;   // --column; 0 for none
    bool second;  // the signal read is CH2
    std::optional<double> sampleRate;
    const char* description;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayouts[] = {
    {"TekSidePreamble", [](auto& s) { return TekSidePreamble(s); }, 0, false, kRate, "text, column 5 (column 4 time)"},
    {"TekSidePreambleNoTrailingComma", [](auto& s) { return TekSidePreamble(s, false); }, 0, false, kRate,
     "text, column 5 (column 4 time)"},
    {"TekSidePreambleColumnGiven", [](auto& s) { return TekSidePreamble(s); }, 5, false, kRate, "text, column 5 (column 4 time)"},
    {"NamesOverUnits", [](auto& s) { return Rows(s, "Time,Channel 1\n(s),(V)\n", 1, "%.9e", false); }, 0, false, kRate,
     "text, column 2 (column 1 time)"},
    {"KeysightTwoChannels", [](auto& s) { return Rows(s, "x-axis,1,2\nsecond,Volt,Volt\n", 1, "%.9E", true); }, 0, false,
     kRate, "text, column 2 (column 1 time)"},
    {"RigolNamesOverUnits", [](auto& s) { return Rows(s, "X,CH1,CH2,\nSecond,Volt,Volt,\n", 1, "%.6e", true); }, 3, true,
     kRate, "text, column 3 (column 1 time)"},
    {"PicoScopeMicroseconds", [](auto& s) { return Rows(s, "Time,Channel A\n(us),(V)\n\n", 1e-6, "%.8f", false); }, 0,
     false, kRate, "text, column 2 (column 1 time)"},
    {"RigolIndex", [](auto& s) { return RigolIndex(s, false); }, 0, false, kRate,
     "text, column 2 (column 1 sample index, 4e-09 s apart)"},
    {"RigolIndexSecondChannel", [](auto& s) { return RigolIndex(s, true); }, 3, true, kRate,
     "text, column 3 (column 1 sample index, 4e-09 s apart)"},
    {"LeCroy", LeCroy, 0, false, kRate, "text, column 2 (column 1 time)"},
    {"TekMsoFirstChannel", TekMso, 0, false, kRate, "text, column 2 (column 1 time)"},
    {"TekMsoSecondChannel", TekMso, 3, true, kRate, "text, column 3 (column 1 time)"},
    {"DecimalCommas", DecimalCommas, 0, false, kRate, "text, column 2 (column 1 time), decimal commas"},
    // The first row needs no comma; the semicolons say that the later ones are decimal marks.
    {"DecimalCommasFromTheSecondRow", [](auto& s) { return ReplaceLine(DecimalCommas(s), 2, "-12E-6;-408E-4"); }, 0,
     false, kRate, "text, column 2 (column 1 time), decimal commas"},
    // Channels with no time: the one asked for, and no rate.
    {"ChannelsWithoutTime", [](auto& s) { return Rows(s, "CH1,CH2,CH3\n", 1, "%.9e", true); }, 3, true, std::nullopt,
     "text, column 3"},
};

class TextLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TextLayout, ReadsTheSignalAndTheSampleRate) {
    const LayoutCase& c = GetParam();
    const Series& s = Values();
    capture::ReadOptions options;
    options.column = c.column;
    const capture::Capture read = capture::ParseTextCapture(c.write(s), std::string(c.name) + ".csv", options);
    ASSERT_EQ(read.samples.size(), static_cast<std::size_t>(kRows));
    const std::vector<std::string>& want = c.second ? s.ch2 : s.ch1;
    for (int n = 0; n < kRows; ++n) ASSERT_EQ(read.samples[n], Expected(want[n])) << "row " << n;
    ASSERT_EQ(read.sampleRate.has_value(), c.sampleRate.has_value());
    if (c.sampleRate) {
        EXPECT_NEAR(*read.sampleRate, *c.sampleRate, *c.sampleRate * 1e-6);
    }
    EXPECT_EQ(read.description, c.description);
}

INSTANTIATE_TEST_SUITE_P(Exports, TextLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// The oscilloscope's file from disk, by its name, as --input reads it.
TEST(TextLayoutFile, ATektronixFileReadsFromDisk) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("pr4eye-formats-" + std::to_string(::getpid()) + "-F0001CH1.CSV"))
            .string();
    std::ofstream(path, std::ios::binary) << TekSidePreamble(Values());
    const capture::Capture read = capture::ReadCapture(path);
    std::filesystem::remove(path);
    ASSERT_EQ(read.samples.size(), static_cast<std::size_t>(kRows));
    EXPECT_EQ(read.samples[kRows - 1], Expected(Values().ch1[kRows - 1]));
    ASSERT_TRUE(read.sampleRate.has_value());
    EXPECT_NEAR(*read.sampleRate, kRate, kRate * 1e-6);
}

// ---- Refusals --------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<std::string()> text;
    int column;
    const char* message;  // after the name
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"ColumnInTheSidePreamble", [] { return TekSidePreamble(Values()); }, 2,
     ":1: --column 2 is in the preamble beside the data, whose columns start at 4"},
    {"SidePreambleRowCutShort", [] { return ReplaceLine(TekSidePreamble(Values()), 25, ",-0.000011904000\r"); }, 0,
     ":25: has no data in columns 4 on"},
    {"SidePreambleSampleMissing", [] { return ReplaceLine(TekSidePreamble(Values()), 6, "Source,CH1,,\r"); }, 0,
     ":7: the time column's spacing is not uniform"},
    {"RigolIncrementZero",
     [] { return ReplaceLine(RigolIndex(Values(), false), 2, "Sequence,Volt,-1.200000e-05,0"); }, 0,
     ":2: the sample increment '0' is not a positive number of seconds"},
    {"RigolIncrementMissing", [] { return ReplaceLine(RigolIndex(Values(), false), 2, "Sequence,Volt"); }, 0,
     ":2: the sample increment '' is not a positive number of seconds"},
    {"DecimalCommaNotANumber", [] { return ReplaceLine(DecimalCommas(Values()), 4, "1,0E-05;x"); }, 0,
     ":4: 'x' in column 2 is not a number"},
    {"TimeNamedButUneven", [] { return ReplaceLine(TekMso(Values()), 20, "-1.1e-05,0.1,0.2"); }, 0,
     ":20: the time column's spacing is not uniform"},
    // Names that are not the time leave the choice to the user, as before.
    {"ChannelsWithoutTime", [] { return Rows(Values(), "CH1,CH2,CH3\n", 1, "%.9e", true); }, 0,
     ":2: the rows have 3 columns; choose the signal's with --column N"},
};

class TextLayoutRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TextLayoutRefusal, NamesTheFileAndTheLine) {
    const RefusalCase& c = GetParam();
    capture::ReadOptions options;
    options.column = c.column;
    try {
        capture::ParseTextCapture(c.text(), "scope.csv", options);
        FAIL() << "accepted";
    } catch (const capture::CaptureError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind(std::string("scope.csv") + c.message, 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Exports, TextLayoutRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
