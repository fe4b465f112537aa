// Reading a captured read-back waveform from a file: text or CSV columns,
// anything libsndfile reads (WAV, FLAC, AIFF), or raw little-endian samples.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// Bad input, as one line that names the file (and the line, for text).
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raw little-endian sample formats, chosen by extension or by hand.
enum class RawFormat { F32, F64, S16, S8 };
// "f32", "f64", "s16", "s8".
std::optional<RawFormat> ParseRawFormat(std::string_view text);
std::string_view RawFormatName(RawFormat format);

struct ReadOptions {
    // Text: the column that holds the signal, counted from 1 over the whole
    // row; 0 picks it: one data column is the signal; of two, the second,
    // the first being the time; of more, the first after a column that the
    // header names as the time ("Time", "X", "x-axis", "Second", "(s)") or
    // as a sample index (Rigol's "Start,Increment"). More columns and no
    // such header ask for a column.
    int column = 0;
    // Audio files: the channel, counted from 1.
    int channel = 1;
    // Raw samples in this format whatever the file's extension.
    std::optional<RawFormat> rawFormat;
    // Called now and then while a file is read: bytes done and the file's size.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct Capture {
    Capture() = default;
    Capture(Capture&&) = default;
    Capture& operator=(Capture&&) = default;
    Capture(const Capture&) = delete;  // samples may point into owned
    Capture& operator=(const Capture&) = delete;

    // The signal, into owned. Files are read, never mapped, so that one
    // that shrinks while it is read ends with a message, not SIGBUS.
    std::span<const float> samples;
    std::vector<float> owned;

    // In hertz, from an audio file's header or a text file's time column.
    std::optional<double> sampleRate;
    // What was read, for messages: "text, column 2", "WAV, channel 1", "raw f32".
    std::string description;
};

// Reads the whole signal. Integer samples are scaled to -1..1 (a scale the
// gain fit takes out again). Throws CaptureError for a missing, empty or
// unreadable file, a format it cannot tell, no numeric rows, a NaN or an
// infinite value, or a time column whose spacing is not uniform to a
// relative 1e-3.
//
// Text is inferred from the lines up to the first data row, as scopes and
// spreadsheets export it:
// - lines before it (a preamble, one or two header lines of names and units)
//   are skipped, and the last two name the columns;
// - data beside a preamble (Tektronix's "Record Length,2500,Points,t,v"
//   over ",,,t,v"): the fields before the data's are skipped on every row,
//   whatever they hold, from the first row with a number past them;
// - the time column gives the sample rate, in the unit its header gives
//   ("(us)", "Time (ms)"; seconds otherwise); an index column under a
//   "Start,Increment" header gives it as 1 / Increment;
// - semicolons on the first data row make every comma a decimal mark;
// - trailing empty fields ("t,v,") are no column.
Capture ReadCapture(const std::string& path, const ReadOptions& options = {});

// The text reader alone, over bytes already in memory; name is the file's,
// for messages.
Capture ParseTextCapture(std::string_view text, const std::string& name, const ReadOptions& options = {});

// Text from a file or a file name as one line of a message, a table cell or
// a JSON string can show it: control characters (a NUL, a newline, a tab,
// an escape sequence) and bytes that are not UTF-8 become \xHH, and a
// backslash becomes \\. Valid UTF-8 stays as it is.
std::string Printable(std::string_view text);

// A whole message as one line on a terminal: the same, but a backslash stays
// as it is, so that what Printable already quoted in it reads the same. The
// programs print every message through it, so that a name that reached a
// message unquoted cannot split the line or reach the terminal raw.
std::string PrintableMessage(std::string_view text);

} // namespace capture
