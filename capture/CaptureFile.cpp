// Capture readers: text columns parsed with std::from_chars over the mapped
// file, audio through libsndfile, raw samples read in blocks.
#include "capture/CaptureFile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

constexpr std::uint64_t kProgressBytes = std::uint64_t{16} << 20;  // report every 16 MiB
constexpr double kTimeSpacingTolerance = 1e-3;                     // relative
constexpr std::size_t kRawBlockBytes = std::size_t{1} << 20;
constexpr sf_count_t kAudioBlockFrames = 1 << 16;

[[noreturn]] void Fail(const std::string& name, const std::string& what) {
    throw CaptureError(Printable(name) + ": " + what);
}
[[noreturn]] void FailAt(const std::string& name, std::uint64_t line, const std::string& what) {
    throw CaptureError(Printable(name) + ":" + std::to_string(line) + ": " + what);
}

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t length = b < 0xC2 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // No overlong three- or four-byte forms, no surrogates, nothing past U+10FFFF.
    if ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) > 0x9F) || (b == 0xF0 && byte(i + 1) < 0x90) ||
        (b == 0xF4 && byte(i + 1) > 0x8F))
        return 0;
    return length;
}

std::string Lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Extension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lowercase(path.substr(dot + 1));
}

// An open file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular, non-empty file for reading and gives its size.
FileDescriptor OpenInput(const std::string& path, std::uint64_t& size) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) Fail(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) Fail(path, "is a directory");
    if (!S_ISREG(info.st_mode)) Fail(path, "is not a regular file");
    if (info.st_size == 0) Fail(path, "is empty");
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) Fail(path, std::strerror(errno));
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// ---- Text ----------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ',' || c == ';'; }

// Splits one line into fields: runs of spaces or tabs separate, and so does
// one comma or semicolon with any blanks around it, so "1, 2", "1;2",
// "1\t2" and "1   2" each hold two fields and "1,,2" three.
class FieldReader {
public:
    FieldReader(const char* begin, const char* end) : p_(begin), end_(end) {
        while (p_ < end_ && IsBlank(*p_)) ++p_;
        more_ = p_ < end_;
    }
    bool More() const { return more_; }
    std::string_view Next() {
        const char* const start = p_;
        while (p_ < end_ && !IsBlank(*p_) && !IsSeparator(*p_)) ++p_;
        const std::string_view field(start, static_cast<std::size_t>(p_ - start));
        while (p_ < end_ && IsBlank(*p_)) ++p_;
        bool separated = false;
        if (p_ < end_ && IsSeparator(*p_)) {
            ++p_;
            separated = true;
            while (p_ < end_ && IsBlank(*p_)) ++p_;
        }
        more_ = separated || p_ < end_;
        return field;
    }

private:
    const char* p_;
    const char* end_;
    bool more_ = false;
};

// A whole field as a number; a leading '+' is allowed, as scopes write it.
bool ParseNumber(std::string_view field, double& value) {
    const char* first = field.data();
    const char* const last = first + field.size();
    if (first < last && *first == '+') ++first;
    if (first == last) return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last;
}

// Most numbers a scope writes ("+1.234567e-06", "-0.0123") have at most 15
// significant digits and a small exponent. Their digits then make an integer
// that a double holds exactly, and one multiplication or division by an
// exact power of ten rounds it correctly (Clinger's fast path): some three
// times faster than std::from_chars, which handles the rest. Returns the end
// of the number, or null when the number is not such a one.
const char* ParseSimpleDecimal(const char* p, const char* end, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMaxDigits = 15;
    constexpr int kMaxPower = 22;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    std::uint64_t mantissa = 0;
    int digits = 0, exponent = 0;
    bool any = false;
    for (; p < end && *p >= '0' && *p <= '9'; ++p, any = true) {
        if (mantissa == 0 && *p == '0') continue;  // leading zeros
        if (++digits > kMaxDigits) return nullptr;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p < end && *p == '.') {
        for (++p; p < end && *p >= '0' && *p <= '9'; ++p, any = true) {
            --exponent;
            if (mantissa == 0 && *p == '0') continue;
            if (++digits > kMaxDigits) return nullptr;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        }
    }
    if (!any) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p < end && (*p == '-' || *p == '+')) negativeExponent = *p++ == '-';
        if (p == end || *p < '0' || *p > '9') return nullptr;
        int e = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if ((e = e * 10 + (*p - '0')) > 1000) return nullptr;
        exponent += negativeExponent ? -e : e;
    }
    if (exponent < -kMaxPower || exponent > kMaxPower) return nullptr;
    const double m = static_cast<double>(mantissa);
    value = exponent < 0 ? m / kPowers[-exponent] : m * kPowers[exponent];
    if (negative) value = -value;
    return p;
}

// Columns 1 .. last of a data row straight from the line in one pass: the
// time from column 1 when timed, the value from column last. False where
// anything is out of the ordinary; the field by field reading then says what.
bool ParseRowFast(const char* p, const char* end, int last, bool timed, double& time, double& value) {
    for (int column = 1;; ++column) {
        while (p < end && IsBlank(*p)) ++p;
        double v = 0;
        const char* e = ParseSimpleDecimal(p, end, v);
        if (!e) {
            if (p < end && *p == '+') ++p;
            const auto [last, ec] = std::from_chars(p, end, v);
            if (ec != std::errc{} || last == p) return false;
            e = last;
        }
        if (e < end && !IsBlank(*e) && !IsSeparator(*e)) return false;
        if (timed && column == 1) time = v;
        if (column == last) {
            value = v;
            return true;
        }
        p = e;
        while (p < end && IsBlank(*p)) ++p;
        if (p < end && IsSeparator(*p)) ++p;
        if (p >= end) return false;
    }
}

std::string Quoted(std::string_view field) {
    constexpr std::size_t kShown = 24;
    std::string shown = Printable(field.substr(0, kShown));
    if (field.size() > kShown) shown += "...";
    return "'" + shown + "'";
}

// How the data rows of a text capture lie, found from the first data row and
// the lines above it. Columns count from 1 within the data fields; the
// file's column numbers, in options and messages, add the skipped ones.
struct TextLayout {
    // Fields before the data's on every row, skipped whatever they hold: a
    // preamble of names and values written beside the data. Counted as
    // delimiter characters, since the names hold blanks.
    int skipped = 0;
    char skipDelimiter = ',';
    // ';' separates the fields and ',' is the decimal mark, as spreadsheets
    // in many countries write CSV.
    bool decimalComma = false;
    int columns = 0;       // data fields of the first data row, trailing empty ones not counted; 0 before it
    int signalColumn = 0;  // from 1
    bool timed = false;    // data field 1 is the time, or a sample index
    // Seconds per unit of data field 1: for a time, what its header's unit
    // says ("(us)"), 1 without one; for an index column (0, 1, 2 ...), the
    // increment its header gives.
    double timeUnit = 1;
    bool indexed = false;
};

// The position after count delimiters in [p, end), or null when the line
// holds fewer.
const char* SkipFields(const char* p, const char* end, char delimiter, int count) {
    for (; count > 0; --count) {
        p = static_cast<const char*>(std::memchr(p, delimiter, static_cast<std::size_t>(end - p)));
        if (!p) return nullptr;
        ++p;
    }
    return p;
}

// The empty fields a line begins with (",,,-1.2e-05,0.04" begins with three),
// and their delimiter; 0 when it begins with a field.
int LeadingEmptyFields(const char* p, const char* end, char& delimiter) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end || !IsSeparator(*p)) return 0;
    delimiter = *p;
    int count = 0;
    while (p < end && *p == delimiter) {
        ++count;
        for (++p; p < end && IsBlank(*p); ++p) {}
    }
    return count;
}

// True when the first field of [p, end) is a number.
bool BeginsWithNumber(const char* p, const char* end) {
    FieldReader fields(p, end);
    double ignored = 0;
    return fields.More() && ParseNumber(fields.Next(), ignored);
}

// A header line's names, split at delimiter (at runs of blanks for ' '),
// without the blanks and quotes around them, in lower case.
std::vector<std::string> HeaderNames(std::string_view line, char delimiter) {
    std::vector<std::string> names;
    const auto trimmed = [](std::string_view name) {
        while (!name.empty() && (IsBlank(name.front()) || name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
        while (!name.empty() && (IsBlank(name.back()) || name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
        return Lowercase(std::string(name));
    };
    std::size_t i = 0;
    while (i <= line.size()) {
        if (delimiter == ' ') {
            while (i < line.size() && IsBlank(line[i])) ++i;
            if (i == line.size()) break;
        }
        std::size_t j = i;
        while (j < line.size() && (delimiter == ' ' ? !IsBlank(line[j]) : line[j] != delimiter)) ++j;
        names.push_back(trimmed(line.substr(i, j - i)));
        i = j + 1;
    }
    return names;
}

// Seconds per unit of a column named or unitted as the time ("Time",
// "TIME", "Time (s)", "x-axis", "X", "Second", "(s)", "in s", and "(us)" or
// "Time (ms)" in other units), or none for another name.
std::optional<double> TimeUnit(std::string_view name) {
    if (name == "x" || name == "t" || name == "x-axis") return 1.0;
    const bool named = name.starts_with("time");
    if (named) name.remove_prefix(4);
    const auto trim = [&] {
        while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
        while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    };
    trim();
    if (name.starts_with("in ")) name.remove_prefix(3);
    if (name.size() >= 2 && (name.front() == '(' || name.front() == '[') && (name.back() == ')' || name.back() == ']')) {
        name = name.substr(1, name.size() - 2);
        trim();
    }
    static constexpr struct {
        std::string_view unit;
        double seconds;
    } kUnits[] = {{"s", 1},         {"sec", 1},           {"secs", 1},          {"second", 1}, {"seconds", 1},
                  {"ms", 1e-3},     {"us", 1e-6},         {"\xc2\xb5s", 1e-6}, {"\xce\xbcs", 1e-6},
                  {"ns", 1e-9},     {"ps", 1e-12}};
    for (const auto& u : kUnits)
        if (name == u.unit) return u.seconds;
    if (named) return 1.0;
    return std::nullopt;
}

// A line of the text before the first data row, with its number.
struct HeaderLine {
    std::string_view text;
    std::uint64_t number = 0;
};

// What the two lines above the first data row say of its first column:
// named as the time, or a sample index whose increment a "Start,Increment"
// header gives on the line below it ("X,CH1,Start,Increment" over
// "Sequence,Volt,-1.2e-05,2e-09").
void ReadHeader(const std::string& name, const HeaderLine& upper, const HeaderLine& lower, char delimiter,
                TextLayout& layout, bool& timeNamed) {
    const std::vector<std::string> upperNames = HeaderNames(upper.text, delimiter);
    const std::vector<std::string> lowerNames = HeaderNames(lower.text, delimiter);
    // "Time" over "(us)": the unit that is not seconds counts.
    const std::optional<double> upperUnit = upperNames.empty() ? std::nullopt : TimeUnit(upperNames[0]);
    const std::optional<double> lowerUnit = lowerNames.empty() ? std::nullopt : TimeUnit(lowerNames[0]);
    timeNamed = upperUnit || lowerUnit;
    if (lowerUnit && (*lowerUnit != 1.0 || !upperUnit)) layout.timeUnit = *lowerUnit;
    else if (upperUnit) layout.timeUnit = *upperUnit;
    const auto increment = std::find(upperNames.begin(), upperNames.end(), "increment");
    if (increment == upperNames.end() || lower.number == 0) return;
    const auto at = static_cast<std::size_t>(increment - upperNames.begin());
    const std::string_view field = at < lowerNames.size() ? std::string_view(lowerNames[at]) : std::string_view();
    double seconds = 0;
    if (!ParseNumber(field, seconds) || !(seconds > 0) || !std::isfinite(seconds))
        FailAt(name, lower.number, "the sample increment " + Quoted(field) + " is not a positive number of seconds");
    layout.indexed = true;
    layout.timeUnit = seconds;
    timeNamed = true;
}

// The signal's column among the data fields, from 1, for rows of
// layout.skipped fields beside `columns` data fields.
int SignalColumn(const std::string& name, std::uint64_t line, const TextLayout& layout, int asked, bool timeNamed) {
    const int total = layout.skipped + layout.columns;
    if (asked > total)
        FailAt(name, line, "--column " + std::to_string(asked) + " asked for, but the rows have " +
                               std::to_string(total) + " column" + (total == 1 ? "" : "s"));
    if (asked > 0 && asked <= layout.skipped)
        FailAt(name, line, "--column " + std::to_string(asked) + " is in the preamble beside the data, whose columns start at " +
                               std::to_string(layout.skipped + 1));
    if (asked > 0) return asked - layout.skipped;
    if (layout.columns <= 2) return layout.columns;
    if (timeNamed) return 2;  // the first channel after the time
    FailAt(name, line, "the rows have " + std::to_string(total) + " columns; choose the signal's with --column N");
}

// The first data row's fields, trailing empty ones ("1,2," or "0,0.04,,")
// not counted.
int CountColumns(FieldReader fields) {
    int columns = 0, filled = 0;
    while (fields.More()) {
        ++columns;
        if (!fields.Next().empty()) filled = columns;
    }
    return filled;
}

// A data row field by field, failing with what is wrong.
void ReadRowSlowly(FieldReader fields, const std::string& name, std::uint64_t line, const TextLayout& layout,
                   double& time, double& value) {
    const int signalColumn = layout.signalColumn;
    const auto fileColumn = [&](int column) { return std::to_string(layout.skipped + column); };
    int column = 0;
    std::string_view field;
    while (fields.More() && column < signalColumn) {
        field = fields.Next();
        ++column;
        if (layout.timed && column == 1 && !ParseNumber(field, time))
            FailAt(name, line, "the time " + Quoted(field) + " is not a number");
    }
    if (column < signalColumn) {
        const int total = layout.skipped + column;
        FailAt(name, line, "has " + std::to_string(total) + " column" + (total == 1 ? "" : "s") + ", not column " +
                               fileColumn(signalColumn));
    }
    if (!ParseNumber(field, value))
        FailAt(name, line, Quoted(field) + " in column " + fileColumn(signalColumn) + " is not a number");
}

// The delimiter of a data row's fields, for splitting the header above it.
char RowDelimiter(const char* p, const char* end, const TextLayout& layout) {
    if (layout.skipped > 0) return layout.skipDelimiter;
    if (layout.decimalComma) return ';';
    for (const char c : {',', ';', '\t'})
        if (std::memchr(p, c, static_cast<std::size_t>(end - p))) return c;
    return ' ';
}

} // namespace

Capture ParseTextCapture(std::string_view text, const std::string& name, const ReadOptions& options) {
    Capture capture;
    TextLayout layout;
    double firstTime = 0, lastTime = 0, spacing = 0;
    std::uint64_t rows = 0;
    std::uint64_t lineNumber = 0;
    std::uint64_t nextProgress = kProgressBytes;
    HeaderLine upper, lower;  // the last two lines with fields before the first data row
    std::string converted;    // a row with decimal commas, with points
    bool commasRead = false;  // a decimal comma was read

    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        const char* const next = lineEnd < end ? lineEnd + 1 : end;
        if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        ++lineNumber;
        const char* const lineStart = p;
        p = next;
        if (options.progress && static_cast<std::uint64_t>(p - text.data()) >= nextProgress) {
            options.progress(static_cast<std::uint64_t>(p - text.data()), text.size());
            nextProgress += kProgressBytes;
        }
        const char* rowStart = lineStart;
        const char* rowEnd = lineEnd;
        if (layout.skipped > 0) {
            rowStart = SkipFields(lineStart, lineEnd, layout.skipDelimiter, layout.skipped);
            if (!rowStart) {
                if (!FieldReader(lineStart, lineEnd).More()) continue;  // blank line
                FailAt(name, lineNumber, "has no data in columns " + std::to_string(layout.skipped + 1) + " on");
            }
        }
        if (layout.decimalComma && std::memchr(rowStart, ',', static_cast<std::size_t>(rowEnd - rowStart))) {
            commasRead = true;
            converted.assign(rowStart, rowEnd);
            std::replace(converted.begin(), converted.end(), ',', '.');
            rowStart = converted.data();
            rowEnd = rowStart + converted.size();
        }
        double value = 0;
        double time = 0;
        // Most rows go the fast way; the first, blank ones and bad ones the
        // field by field way, which finds the layout and says what is wrong.
        if (layout.columns == 0 ||
            !ParseRowFast(rowStart, rowEnd, layout.signalColumn, layout.timed, time, value)) {
            FieldReader fields(rowStart, rowEnd);
            if (!fields.More()) continue;  // blank line
            if (layout.columns == 0) {
                // A preamble or header line until the first field is a number.
                if (!BeginsWithNumber(rowStart, rowEnd)) {
                    char delimiter = ',';
                    const int skipped = layout.skipped == 0 ? LeadingEmptyFields(lineStart, lineEnd, delimiter) : 0;
                    if (skipped == 0 ||
                        !BeginsWithNumber(SkipFields(lineStart, lineEnd, delimiter, skipped), lineEnd)) {
                        upper = lower;
                        lower = {std::string_view(lineStart, static_cast<std::size_t>(lineEnd - lineStart)), lineNumber};
                        continue;
                    }
                    // Data beside a preamble: it starts on the first line
                    // that holds a number past the preamble's fields, which
                    // may be the first line of the file. Read again from
                    // there, skipping those fields.
                    layout.skipped = skipped;
                    layout.skipDelimiter = delimiter;
                    upper = lower = {};
                    p = text.data();
                    lineNumber = 0;
                    // The line just read is one such, so this ends there at the latest.
                    for (;;) {
                        const char* e = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
                        const char* const following = e ? e + 1 : end;
                        if (!e) e = end;
                        if (e > p && e[-1] == '\r') --e;
                        const char* const data = SkipFields(p, e, delimiter, skipped);
                        if ((data && BeginsWithNumber(data, e)) || following >= next) break;
                        if (FieldReader(p, e).More()) {
                            upper = lower;
                            lower = {std::string_view(p, static_cast<std::size_t>(e - p)), lineNumber + 1};
                        }
                        p = following;
                        ++lineNumber;
                    }
                    continue;
                }
                // Semicolons on the first data row: any comma is a decimal
                // mark, on this row and the rest.
                if (layout.skipped == 0 && std::memchr(rowStart, ';', static_cast<std::size_t>(rowEnd - rowStart))) {
                    layout.decimalComma = true;
                    if (std::memchr(rowStart, ',', static_cast<std::size_t>(rowEnd - rowStart))) {
                        commasRead = true;
                        converted.assign(rowStart, rowEnd);
                        std::replace(converted.begin(), converted.end(), ',', '.');
                        rowStart = converted.data();
                        rowEnd = rowStart + converted.size();
                        fields = FieldReader(rowStart, rowEnd);
                    }
                }
                layout.columns = CountColumns(fields);
                bool timeNamed = false;
                ReadHeader(name, upper, lower, RowDelimiter(lineStart, lineEnd, layout), layout, timeNamed);
                layout.signalColumn = SignalColumn(name, lineNumber, layout, options.column, timeNamed);
                layout.timed = layout.signalColumn != 1 && (layout.columns == 2 || timeNamed);
                // Room for the rest, guessed from this line's length, so that the
                // vector seldom grows (a growth briefly holds two copies).
                // At most 64 Mi values: a short first line in a large,
                // sparse file must not ask for gigabytes at once.
                const auto lineBytes = static_cast<std::size_t>(next - lineStart);
                capture.owned.reserve(std::min<std::size_t>(
                    static_cast<std::size_t>(end - lineStart) / lineBytes * 9 / 8 + 1024, std::size_t{1} << 26));
            }
            ReadRowSlowly(fields, name, lineNumber, layout, time, value);
        }
        if (!std::isfinite(value) || (layout.timed && !std::isfinite(time)))
            FailAt(name, lineNumber, "NaN or infinite value");
        // Samples are floats: a larger value would become infinite.
        if (std::fabs(value) > std::numeric_limits<float>::max())
            FailAt(name, lineNumber, "a value beyond the range of a float (3.4e38)");
        if (layout.timed) {
            if (rows == 0) {
                firstTime = time;
            } else if (rows == 1) {
                spacing = time - lastTime;
                if (!(spacing > 0)) FailAt(name, lineNumber, "the time column does not increase");
            } else if (std::abs(time - lastTime - spacing) > kTimeSpacingTolerance * spacing) {
                FailAt(name, lineNumber, "the time column's spacing is not uniform (a step of " +
                                             std::to_string(time - lastTime) + " s after steps of " +
                                             std::to_string(spacing) + " s)");
            }
            lastTime = time;
        }
        capture.owned.push_back(static_cast<float>(value));
        ++rows;
    }
    if (rows == 0) Fail(name, "has no numeric rows");
    capture.samples = capture.owned;
    if (layout.timed && rows >= 2)
        capture.sampleRate = static_cast<double>(rows - 1) / ((lastTime - firstTime) * layout.timeUnit);
    const std::string first = std::to_string(layout.skipped + 1);
    std::string description = "text, column " + std::to_string(layout.skipped + layout.signalColumn);
    if (layout.indexed) {
        char increment[32];
        std::snprintf(increment, sizeof increment, "%g", layout.timeUnit);
        description += " (column " + first + " sample index, " + increment + " s apart)";
    } else if (layout.timed) {
        description += " (column " + first + " time)";
    }
    if (commasRead) description += ", decimal commas";
    capture.description = description;
    return capture;
}

namespace {

// Reads size bytes of fd into to, a block at a time, calling use(done)
// after each block with done the bytes read so far. The file is read, not
// mapped: a file that shrinks while it is read ends early with a message,
// where a mapping would kill the program with SIGBUS at the first page past
// its new end.
template <typename Use>
void ReadBlocks(const std::string& path, const FileDescriptor& fd, std::uint64_t size, unsigned char* to, Use use) {
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kRawBlockBytes, size - done));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd.Get(), to + done + got, want - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail(path, std::strerror(errno));
            if (n == 0) Fail(path, "ended early (the file shrank while it was read)");
            got += static_cast<std::size_t>(n);
        }
        done += want;
        use(done);
    }
}

// Room for count elements in v, not yet touched, asked to be backed by huge
// pages where it spans them: a file's worth of fresh memory otherwise costs
// one page fault per 4 KiB, which on a virtual machine costs more than the
// copy into it (100 MiB: about 0.9 s against 0.05 s measured).
template <typename Container>
void ReserveLarge(Container& v, std::size_t count) {
    v.reserve(count);
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + count * sizeof(*v.data())) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Refuses a read that needs more memory than the machine has, before the
// allocation: past that it would fail, or be granted and then end the
// program when touched.
void FitsInMemory(const std::string& path, std::uint64_t bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return;
    const std::uint64_t memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes);
    if (bytes > memory)
        Fail(path, "needs " + std::to_string(bytes >> 20) + " MiB to read, more than this machine's " +
                       std::to_string(memory >> 20) + " MiB of memory");
}

Capture ReadText(const std::string& path, const ReadOptions& options) {
    std::uint64_t size = 0;
    const FileDescriptor fd = OpenInput(path, size);
    FitsInMemory(path, size);
    std::string text;
    ReserveLarge(text, static_cast<std::size_t>(size));
    text.resize(static_cast<std::size_t>(size));
    ReadBlocks(path, fd, size, reinterpret_cast<unsigned char*>(text.data()), [](std::uint64_t) {});
    return ParseTextCapture(text, path, options);
}

// ---- Raw samples ---------------------------------------------------------

// Raw samples are taken as the host's own numbers, mapped or copied.
static_assert(std::endian::native == std::endian::little, "raw captures are little-endian");

std::size_t SampleBytes(RawFormat format) {
    switch (format) {
    case RawFormat::F32: return 4;
    case RawFormat::F64: return 8;
    case RawFormat::S16: return 2;
    case RawFormat::S8: return 1;
    }
    return 1;
}

// False when one of count samples is NaN or infinite, with its index in
// bad. All exponent bits set is NaN or infinity: looked for without a branch
// per sample, and placed only when there is one.
bool CheckFinite(const float* samples, std::size_t count, std::size_t& bad) {
    std::uint32_t special = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, samples + i, 4);
        special |= static_cast<std::uint32_t>((word & 0x7F800000u) == 0x7F800000u);
    }
    if (special == 0) return true;
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i])) return bad = i, false;
    return true;
}

// Converts count little-endian samples at bytes into out; false when a
// value is NaN or infinite, with its index in bad.
bool Convert(RawFormat format, const unsigned char* bytes, std::size_t count, float* out, std::size_t& bad) {
    switch (format) {
    case RawFormat::F32: {
        std::memcpy(out, bytes, count * 4);
        return CheckFinite(out, count, bad);
    }
    case RawFormat::F64:
        for (std::size_t i = 0; i < count; ++i) {
            double v;
            std::memcpy(&v, bytes + 8 * i, 8);
            // Beyond a float's range it would become infinite.
            if (!(std::fabs(v) <= std::numeric_limits<float>::max())) return bad = i, false;
            out[i] = static_cast<float>(v);
        }
        return true;
    case RawFormat::S16:
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = static_cast<float>(v) * (1.0f / 32768.0f);
        }
        return true;
    case RawFormat::S8:
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<std::int8_t>(bytes[i])) * (1.0f / 128.0f);
        return true;
    }
    return true;
}

Capture ReadRaw(const std::string& path, RawFormat format, const ReadOptions& options) {
    std::uint64_t size = 0;
    const FileDescriptor fd = OpenInput(path, size);
    const std::size_t sampleBytes = SampleBytes(format);
    if (size % sampleBytes != 0)
        Fail(path, "has " + std::to_string(size) + " bytes, not a whole number of " +
                       std::string(RawFormatName(format)) + " samples");
    FitsInMemory(path, size / sampleBytes * sizeof(float));
    Capture capture;
    ReserveLarge(capture.owned, static_cast<std::size_t>(size / sampleBytes));
    capture.owned.resize(size / sampleBytes);
    std::uint64_t nextProgress = kProgressBytes;
    const auto progress = [&](std::uint64_t done) {
        if (options.progress && done >= nextProgress) {
            options.progress(done, size);
            nextProgress += kProgressBytes;
        }
    };
    // Each block is a whole number of samples of every format. f32 is read
    // straight into the samples and looked over; the others are converted
    // from the block they were read into.
    std::vector<unsigned char> block(format == RawFormat::F32 ? 0 : kRawBlockBytes);
    std::uint64_t converted = 0;
    const auto convert = [&](std::uint64_t done) {
        const std::size_t first = static_cast<std::size_t>(converted / sampleBytes);
        const std::size_t count = static_cast<std::size_t>((done - converted) / sampleBytes);
        std::size_t bad = 0;
        const bool finite = format == RawFormat::F32
                                ? CheckFinite(capture.owned.data() + first, count, bad)
                                : Convert(format, block.data(), count, capture.owned.data() + first, bad);
        if (!finite)
            Fail(path, "sample " + std::to_string(first + bad + 1) +
                           (format == RawFormat::F64 ? " is NaN, infinite or beyond a float's range" : " is NaN or infinite"));
        converted = done;
        progress(done);
    };
    if (format == RawFormat::F32) {
        ReadBlocks(path, fd, size, reinterpret_cast<unsigned char*>(capture.owned.data()), convert);
    } else {
        // The block is filled afresh for each stretch of the file.
        for (std::uint64_t done = 0; done < size;) {
            const std::uint64_t stretch = std::min<std::uint64_t>(kRawBlockBytes, size - done);
            ReadBlocks(path, fd, stretch, block.data(), [](std::uint64_t) {});
            done += stretch;
            convert(done);
        }
    }
    capture.samples = capture.owned;
    capture.description = "raw " + std::string(RawFormatName(format));
    return capture;
}

// ---- Audio through libsndfile --------------------------------------------

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Null when libsndfile cannot open the file; its reason in error.
std::unique_ptr<SNDFILE, SndfileCloser> OpenAudio(const std::string& path, SF_INFO& info, std::string& error) {
    info = SF_INFO{};
    SNDFILE* const file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) error = sf_strerror(nullptr);
    return std::unique_ptr<SNDFILE, SndfileCloser>(file);
}

std::string AudioFormatName(const SF_INFO& info) {
    SF_FORMAT_INFO format{};
    format.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name) {
        std::string name = format.name;
        const std::size_t space = name.find(' ');
        return space == std::string::npos ? name : name.substr(0, space);
    }
    return "audio";
}

Capture ReadAudio(const std::string& path, std::unique_ptr<SNDFILE, SndfileCloser> file, const SF_INFO& info,
                  const ReadOptions& options) {
    if (options.channel < 1 || options.channel > info.channels)
        Fail(path, "has " + std::to_string(info.channels) + " channel" + (info.channels == 1 ? "" : "s") +
                       ", not channel " + std::to_string(options.channel));
    if (info.frames <= 0) Fail(path, "holds no samples");
    FitsInMemory(path, static_cast<std::uint64_t>(info.frames) * sizeof(float));
    Capture capture;
    capture.owned.reserve(static_cast<std::size_t>(info.frames));
    std::vector<float> block(static_cast<std::size_t>(kAudioBlockFrames) * static_cast<std::size_t>(info.channels));
    const int channel = options.channel - 1;
    sf_count_t done = 0;
    std::uint64_t nextProgress = kProgressBytes;
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), block.data(), kAudioBlockFrames);
        if (got <= 0) break;
        for (sf_count_t i = 0; i < got; ++i) {
            const float v = block[static_cast<std::size_t>(i * info.channels + channel)];
            if (!std::isfinite(v)) Fail(path, "sample " + std::to_string(done + i + 1) + " is NaN or infinite");
            capture.owned.push_back(v);
        }
        done += got;
        const std::uint64_t bytes = static_cast<std::uint64_t>(done) * 4 * static_cast<std::uint64_t>(info.channels);
        if (options.progress && bytes >= nextProgress) {
            options.progress(bytes, static_cast<std::uint64_t>(info.frames) * 4 * static_cast<std::uint64_t>(info.channels));
            nextProgress += kProgressBytes;
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) Fail(path, sf_strerror(file.get()));
    if (capture.owned.empty()) Fail(path, "holds no samples");
    capture.samples = capture.owned;
    if (info.samplerate > 0) capture.sampleRate = info.samplerate;
    capture.description = AudioFormatName(info) + ", channel " + std::to_string(options.channel);
    return capture;
}

// True when the file's first bytes read as text: no NUL and few control bytes.
bool LooksLikeText(const std::string& path) {
    std::uint64_t size = 0;
    const FileDescriptor fd = OpenInput(path, size);
    std::array<unsigned char, 4096> head{};
    const ssize_t n = read(fd.Get(), head.data(), head.size());
    if (n <= 0) return false;
    int control = 0;
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = head[static_cast<std::size_t>(i)];
        if (c == 0) return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') ++control;
    }
    return control * 100 < n;
}

constexpr std::array<std::string_view, 6> kTextExtensions{"csv", "txt", "tsv", "dat", "asc", "prn"};

} // namespace

std::optional<RawFormat> ParseRawFormat(std::string_view text) {
    const std::string name = Lowercase(std::string(text));
    if (name == "f32") return RawFormat::F32;
    if (name == "f64") return RawFormat::F64;
    if (name == "s16") return RawFormat::S16;
    if (name == "s8") return RawFormat::S8;
    return std::nullopt;
}

std::string_view RawFormatName(RawFormat format) {
    switch (format) {
    case RawFormat::F32: return "f32";
    case RawFormat::F64: return "f64";
    case RawFormat::S16: return "s16";
    case RawFormat::S8: return "s8";
    }
    return "";
}

namespace {

std::string Escaped(std::string_view text, bool backslashes) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F && (b != '\\' || !backslashes)) {
            shown += static_cast<char>(b);
            ++i;
        } else if (b == '\\') {
            shown += "\\\\";
            ++i;
        } else if (const std::size_t length = b >= 0x80 ? Utf8Length(text, i) : 0; length > 0) {
            shown.append(text.substr(i, length));
            i += length;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            shown += hex;
            ++i;
        }
    }
    return shown;
}

} // namespace

std::string Printable(std::string_view text) { return Escaped(text, true); }

std::string PrintableMessage(std::string_view text) { return Escaped(text, false); }

Capture ReadCapture(const std::string& path, const ReadOptions& options) {
    const std::string extension = Extension(path);
    if (options.rawFormat) return ReadRaw(path, *options.rawFormat, options);
    if (const auto raw = ParseRawFormat(extension)) return ReadRaw(path, *raw, options);
    if (std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end())
        return ReadText(path, options);
    std::uint64_t size = 0;
    OpenInput(path, size);  // a missing or empty file is named as such, not as unreadable audio
    SF_INFO info;
    std::string error;
    auto audio = OpenAudio(path, info, error);
    if (audio) return ReadAudio(path, std::move(audio), info, options);
    if (LooksLikeText(path)) return ReadText(path, options);
    Fail(path, "is not a capture this program reads (libsndfile: " + error +
                   "); text files end in .csv or .txt, raw samples in .f32, .f64, .s16 or .s8 (or give --input-format)");
}

} // namespace capture
