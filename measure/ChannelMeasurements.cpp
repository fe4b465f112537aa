// Measurements of the last synthesis and the settings' names for them.
#include "measure/ChannelMeasurements.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace measure {

// A synthesis is measured against the nominal levels of its target, and channel settings are
// turned into lists of name and value. One list carries the settings in the command line's
// spelling, the other in readable words without those that had no effect. Both take jitter from
// the same rounding step and format figures the same way, so the two agree on the numbers.
measure::EyeMeasurements MeasureSynthesis(const signal_model::Synthesis& synthesis, signal_model::Target target,
                                          double phase) {
    const std::vector<double> levels = signal_model::TargetLevels(target);
    return measure::MeasureEye(synthesis.waveform, synthesis.instantLevels, levels, phase);
}

std::string TargetOption(signal_model::Target target) {
    std::string name(signal_model::TargetName(target));
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a signed char could hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

double JitterPercent(const signal_model::ChannelSettings& settings) {
    char text[32];
    // The rounding goes through text: 100.0 * 0.07 gives 7.000000000000001, is written as "7" and
    // reads back as 7. Twelve digits with sign, point and exponent fit easily in 32 characters.
    const auto end = std::to_chars(text, text + sizeof text, 100.0 * settings.jitter, std::chars_format::general, 12);
    double value = 0;
    std::from_chars(text, end.ptr, value);
    return value;
}

std::vector<measure::SettingField> SettingFields(const signal_model::ChannelSettings& settings) {
    std::vector<measure::SettingField> fields{
        {"target", TargetOption(settings.target)},
        {"channel", std::string(signal_model::ChannelKindName(settings.channel))},
        {"density", measure::FormatFigure(settings.density)},
        {"taps", std::to_string(settings.taps)},
        {"snr", settings.snrDb ? measure::FormatFigure(*settings.snrDb) : "off"},
        {"jitter", measure::FormatFigure(JitterPercent(settings))},
        {"seed", std::to_string(settings.seed)},
    };
    // Only when set, so that the tables of the default sampling stay as they were.
    if (settings.phase != 0.0) fields.push_back({"phase", measure::FormatFigure(settings.phase)});
    return fields;
}


std::vector<measure::SettingField> ReadableSettingFields(const signal_model::ChannelSettings& settings) {
    std::vector<measure::SettingField> fields{
        {"Target", std::string(signal_model::TargetName(settings.target))},
        {"Channel", settings.channel == signal_model::ChannelKind::Lorentzian ? "Lorentzian" : "ideal"},
    };
    if (settings.channel == signal_model::ChannelKind::Lorentzian) {
        fields.push_back({"Density (PW50/T)", measure::FormatFigure(settings.density)});
        fields.push_back({"Equaliser taps", std::to_string(settings.taps)});
    }
    fields.push_back({"SNR (dB)", settings.snrDb ? measure::FormatFigure(*settings.snrDb) : "off"});
    fields.push_back({"Jitter (% of T)", measure::FormatFigure(JitterPercent(settings))});
    // The test is whether an SNR is set, not its value, so a setting of 0 dB still lists the seed.
    if (settings.snrDb || settings.jitter > 0) fields.push_back({"Seed", std::to_string(settings.seed)});
    if (settings.phase != 0.0) fields.push_back({"Sampling phase (T)", measure::FormatFigure(settings.phase)});
    return fields;
}

} // namespace measure
