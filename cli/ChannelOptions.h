// The channel settings as command-line options, shared by pr4eye and
// pr4eye-snapshot: --target --channel --density --taps --snr --jitter --seed.
#pragma once

#include "cli/CommandLine.h"
#include "signal/ChannelSettings.h"

void AddChannelOptions(CommandLine& commandLine);

// The settings the parsed options give, defaults for those not given.
// Throws CommandLineError with one line naming the option and its range for
// a bad value, and for --density or --taps without --channel lorentzian.
ChannelSettings ReadChannelOptions(const CommandLine& commandLine);
