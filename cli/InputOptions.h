// The options that show a captured waveform instead of the model, shared by
// pr4eye and pr4eye-snapshot: --input and how to read and recover it.
#pragma once

#include "capture/CapturedSignal.h"
#include "cli/CommandLine.h"
#include "signal/ChannelSettings.h"

#include <optional>
#include <string>

namespace cli {

struct CaptureInput {
    std::string path;
    capture::InputOptions options;
};

// inputHelp, when given, replaces the help line of --input (a program that
// does something other than show the capture).
void AddInputOptions(CommandLine& commandLine, const char* inputHelp = nullptr);

// Empty without --input. Throws CommandLineError, in one line that names the
// option, for a bad value, for a capture option without --input, for
// --samples-per-bit with --bit-rate, and for a model option (--channel,
// --density, --taps, --snr, --jitter, --seed, --phase) with --input: a
// capture brings its own channel and timing, and only --target applies to it.
std::optional<CaptureInput> ReadInputOptions(const CommandLine& commandLine, signal_model::Target target);

// Reads and recovers the capture, showing on a terminal how the reading goes
// once it has taken a second ("<program>: reading FILE (40%)"). Throws what
// capture::LoadCapturedSignal throws.
capture::CapturedSignal LoadInputShowingProgress(const CaptureInput& input, const char* program);

} // namespace cli
