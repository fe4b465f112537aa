// The channel settings as command-line options, shared by pr4eye and
// pr4eye-snapshot: --target --channel --density --taps --snr --jitter --seed
// --phase.
#pragma once

#include "cli/CommandLine.h"
#include "signal/ChannelSettings.h"

#include <vector>

namespace cli {

// How --snr is read: one value (or off), or for a sweep also a range
// FROM:TO:STEP, which ReadSnrSweep reads.
enum class SnrOption { Single, Sweep };

void AddChannelOptions(CommandLine& commandLine, SnrOption snr = SnrOption::Single);

// The settings the parsed options give, defaults for those not given.
// Throws CommandLineError with one line naming the option and its range for
// a bad value, and for --density or --taps without --channel lorentzian.
// With SnrOption::Sweep the settings' snrDb is left empty.
signal_model::ChannelSettings ReadChannelOptions(const CommandLine& commandLine, SnrOption snr = SnrOption::Single);

// The SNR points of --snr: one value, "off" (one point without noise, given
// as an empty optional) or FROM:TO:STEP, from FROM towards TO in steps of
// STEP, TO included when a step lands on it. Throws CommandLineError for a
// value out of range, a step of 0, or a step whose sign points away from TO.
std::vector<std::optional<double>> ReadSnrSweep(const CommandLine& commandLine);
// The points of a range: from, from + step, ... up to to (within 1e-9 of a
// step), each rounded to 12 significant digits so that 14:15:0.1 gives 14.3
// and not 14.300000000000001. step is not 0 and goes towards to.
std::vector<double> SnrSteps(double from, double to, double step);

} // namespace cli
