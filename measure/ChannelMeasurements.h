// The eye measurements of a synthesis, and the settings they were measured
// under in the words the command line uses: one source for the window, the
// picture's markers and the snapshot tool.
#pragma once

#include "signal/ChannelSettings.h"
#include "signal/ReadChannel.h"
#include "measure/EyeMeasurements.h"
#include "measure/MeasurementTable.h"

#include <string>
#include <vector>

namespace measure {

// Measures a synthesis made by a channel of this target, sampled phase T
// after the instants (the channel settings' phase).
measure::EyeMeasurements MeasureSynthesis(const signal_model::Synthesis& synthesis, signal_model::Target target,
                                          double phase = 0.0);

// Every channel setting, named and valued as the options take them: target
// "pr4", channel "ideal", density, taps, snr ("off" or dB), jitter (percent
// of T), seed, and phase (T) only when it is not 0.
std::vector<measure::SettingField> SettingFields(const signal_model::ChannelSettings& settings);

// The settings that shaped the figures, in words with their units, as the
// Measurements window lists them: the density and the taps only for the
// Lorentzian channel, the seed only where noise or jitter draws from it, the
// sampling phase only when it is not 0.
std::vector<measure::SettingField> ReadableSettingFields(const signal_model::ChannelSettings& settings);

// The command line's spelling of a target: "pr4", "epr4", "e2pr4".
std::string TargetOption(signal_model::Target target);
// Jitter in percent of T, rounded to 12 significant digits so that 10 % reads
// back as 10 and not as 10.000000000000002.
double JitterPercent(const signal_model::ChannelSettings& settings);

} // namespace measure

