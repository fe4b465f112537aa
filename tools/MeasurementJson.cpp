// JSON form of the eye measurements, built with QJsonDocument.
#include "tools/MeasurementJson.h"

#include "capture/Equaliser.h"
#include "measure/ChannelMeasurements.h"
#include "measure/MeasurementFields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tools {

namespace {

// JSON cannot write an infinity or a NaN. Turning them into null here keeps the key in its object,
// so a script finds it whether or not the figure exists.
QJsonValue Number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null); }
// A negative index means there is nothing to point at. Zero must pass as a number, being the index
// of the lowest eye.
QJsonValue Index(int index) { return index >= 0 ? QJsonValue(index) : QJsonValue(QJsonValue::Null); }

// Fills an object from a table that pairs keys with members. An entry holds two pointers to
// members: a set figure is read as a floating-point value, otherwise number is read as an index,
// so one of the two must be set. The table's order does not show in the text, because QJsonObject
// keeps its keys sorted.
template <typename Figures, std::size_t N>
QJsonObject Object(const Figures& figures, const std::array<measure::FigureField<Figures>, N>& fields) {
    QJsonObject object;
    for (const auto& field : fields)
        object.insert(field.name, field.figure ? Number(figures.*field.figure) : Index(figures.*field.number));
    return object;
}

} // namespace

QJsonObject MeasurementJson(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                            const capture::CapturedSignal* input, const capture::PulseEstimate* pulse,
                            std::optional<double> bitRate) {
    QJsonObject settingsObject{
        {"target", QString::fromStdString(measure::TargetOption(settings.target))},
        {"channel", QString::fromStdString(std::string(signal_model::ChannelKindName(settings.channel)))},
        {"density", settings.density},
        {"taps", settings.taps},
        {"snr", settings.snrDb ? QJsonValue(*settings.snrDb) : QJsonValue(QJsonValue::Null)},
        {"jitter", measure::JitterPercent(settings)},
        {"seed", static_cast<qint64>(settings.seed)},
    };
    // A script has to read the absence of this key as phase 0.
    if (settings.phase != 0.0) settingsObject.insert("phase", settings.phase);
    if (input) {
        const capture::Recovery& r = input->recovery;
        QJsonObject object{
            {"file", QString::fromStdString(input->path)},
            {"samples_per_bit", r.samplesPerBit},
            {"samples_per_bit_source", r.samplesPerBitEstimated ? "estimated" : "given"},
            {"gain", r.gain},
            {"offset", r.offset},
            {"timing", QString::fromStdString(std::string(capture::TimingModeName(r.timing)))},
            {"lock", QJsonObject{{"locked", r.lock.locked},
                                 {"phase_error_rms", r.lock.phaseErrorRms},
                                 {"cycle_slips", static_cast<qint64>(r.lock.cycleSlips)},
                                 {"acquisition_bits", static_cast<qint64>(r.lock.acquisitionBits)}}},
        };
        if (r.timing == capture::TimingMode::Track) object.insert("loop_bandwidth", r.loopBandwidth);
        // Without taps the whole object is left out. The noise gain is worked out from the same
        // taps that are listed, so the two agree; an unset user density is written as 0.
        if (!r.equaliserTaps.empty()) {
            QJsonArray taps;
            for (const double f : r.equaliserTaps) taps.append(f);
            object.insert("equaliser", QJsonObject{{"taps", taps},
                                                   {"noise_gain", capture::NoiseGain(r.equaliserTaps)},
                                                   {"user_density", r.userDensity.value_or(0.0)}});
        }
        settingsObject.insert("input", object);
    }
    QJsonArray levels;
    for (const measure::LevelFigures& level : figures.levels) levels.append(Object(level, measure::kLevelFields));
    // figures.atBer decides both this setting and the extra keys of the eyes below, so they come
    // and go together.
    if (figures.atBer) settingsObject.insert(measure::kAtBerSetting, *figures.atBer);
    QJsonArray eyes;
    for (const measure::EyeFigures& eye : figures.eyes) {
        QJsonObject object = Object(eye, measure::kEyeFields);
        // Entries of this table are read through figure without a test, so it cannot hold index
        // members.
        if (figures.atBer)
            for (const auto& field : measure::kEyeAtBerFields) object.insert(field.name, Number(eye.*field.figure));
        eyes.append(object);
    }
    // The settings are copied into the document here, so whatever belongs in them has to be
    // inserted before this point.
    QJsonObject document{{"settings", settingsObject},
                         {"levels", levels},
                         {"eyes", eyes},
                         {"overall", Object(figures.overall, measure::kOverallFields)}};
    if (pulse) {
        const capture::PulseEstimate& p = *pulse;
        QJsonObject object{
            {"pw50", p.pw50},
            {"user_density", p.UserDensity()},
            {"taa_positive", p.taaPositive},
            {"taa_negative", p.taaNegative},
            {"asymmetry", p.asymmetry},
            {"baseline_shift", p.baseline},
            {"resolution", p.resolution},
            {"noise_sigma", p.noiseSigma},
            {"least_noise_gain", QString::fromStdString(measure::TargetOption(p.leastNoiseGain))},
        };
        // A width in bit periods divided by bits per second gives seconds: 2.5 / 1000000 =
        // 0.0000025.
        if (bitRate) object.insert("pw50_seconds", p.pw50 / *bitRate);
        // The key ends in the same option text that least_noise_gain uses, so a script can join
        // "noise_gain_" and that value to look up the gain.
        for (const capture::TargetNoiseGain& gain : p.noiseGains)
            object.insert(QString::fromStdString("noise_gain_" + measure::TargetOption(gain.target)), gain.noiseGain);
        document.insert("pulse", object);
    }
    return document;
}

QByteArray MeasurementJsonText(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                               const capture::CapturedSignal* input, const capture::PulseEstimate* pulse,
                               std::optional<double> bitRate) {
    return QJsonDocument(MeasurementJson(figures, settings, input, pulse, bitRate)).toJson(QJsonDocument::Indented);
}

} // namespace tools
