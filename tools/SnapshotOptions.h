// The snapshot tool's options: what it takes on its command line, how each
// value is checked, and the settings they give a run.
#pragma once

#include "cli/CommandLine.h"
#include "cli/InputOptions.h"
#include "display/EyeGeometry.h"
#include "display/Persistence.h"
#include "signal/ChannelSettings.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

inline constexpr const char* kProgram = "pr4eye-snapshot";
inline constexpr std::uint32_t kDefaultFrames = 64;
inline constexpr const char* kDefaultOutput = "eye.png";
extern const char* const kDescription;

// Bad input or an unwritable output: one line, without the program's name,
// that names the option or the file; the tool prints it and exits with 1.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::uint32_t frames = kDefaultFrames;
    std::string output = kDefaultOutput;
    std::string palette;  // empty: the display palette alone
    display::Persistence persistence;
    std::string counts;   // empty: no counts written
    bool window = false;
    display::ScaleChoice scale = display::ScaleChoice::One;
    signal_model::ChannelSettings channel;
    std::string waveform;  // empty: not written
    std::string response;
    bool measure = false;
    std::string measureJson;  // empty: not written
    std::optional<cli::CaptureInput> input;  // empty: the model's synthesis
    // The head's pulse measured from the capture: its figures join the
    // measurements, and pulsePlot (when not empty) is its picture.
    bool pulse = false;
    std::string pulsePlot;
    // With input: the timing loop's picture (PNG), or its points when the
    // name ends .csv; empty: not written.
    std::string timingPlot;
    // Margins from the statistics of every waveform drawn: the bathtubs as
    // CSV and as a picture, the BER contours over the picture, and the
    // measurements' figures at atBer (set by --at-ber, or to the default by
    // any of the others).
    std::string bathtub;
    std::string bathtubPlot;
    bool contours = false;
    std::optional<double> atBer;
    // The histograms at the cursors over the frames drawn, as CSV; empty:
    // not written. The vertical cursor's time in bit periods from the
    // instant; the horizontal cursor's level (empty: the first eye's
    // threshold).
    std::string histogram;
    double cursorTime = 0.0;
    std::optional<double> cursorLevel;
};

// An error rate in 1e-15..0.1 as a decimal or exponent number, nothing else.
std::optional<double> ParseErrorRate(std::string_view text);

// A whole decimal number in 0..2^32-1: no sign, no spaces, no trailing junk.
std::optional<std::uint32_t> ParseFrameCount(std::string_view text);

// Adds every option of the tool, the channel options among them.
void AddOptions(cli::CommandLine& commandLine);

// The settings the parsed options give. Throws SnapshotError for a value out
// of range or options that do not go together, CommandLineError for a bad
// channel option. Reads no file: files are checked when they are opened.
Options ReadOptions(const cli::CommandLine& commandLine);

} // namespace tools
