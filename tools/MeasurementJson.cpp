// JSON form of the eye measurements, built with QJsonDocument.
#include "tools/MeasurementJson.h"

#include "measure/ChannelMeasurements.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace {

QJsonValue Number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null); }
QJsonValue Index(int index) { return index >= 0 ? QJsonValue(index) : QJsonValue(QJsonValue::Null); }

} // namespace

QJsonObject MeasurementJson(const measure::EyeMeasurements& figures, const ChannelSettings& settings,
                            const capture::CapturedSignal* input) {
    QJsonObject settingsObject{
        {"target", QString::fromStdString(TargetOption(settings.target))},
        {"channel", QString::fromStdString(std::string(ChannelKindName(settings.channel)))},
        {"density", settings.density},
        {"taps", settings.taps},
        {"snr", settings.snrDb ? QJsonValue(*settings.snrDb) : QJsonValue(QJsonValue::Null)},
        {"jitter", JitterPercent(settings)},
        {"seed", static_cast<qint64>(settings.seed)},
    };
    if (input) {
        const capture::Recovery& r = input->recovery;
        settingsObject.insert("input", QJsonObject{
                                           {"file", QString::fromStdString(input->path)},
                                           {"samples_per_bit", r.samplesPerBit},
                                           {"samples_per_bit_source", r.samplesPerBitEstimated ? "estimated" : "given"},
                                           {"gain", r.gain},
                                           {"offset", r.offset},
                                           {"timing", QString::fromStdString(std::string(capture::TimingModeName(r.timing)))},
                                       });
    }
    QJsonArray levels;
    for (const measure::LevelFigures& level : figures.levels)
        levels.append(QJsonObject{{"nominal", level.nominal},
                                  {"count", level.count},
                                  {"mean", Number(level.mean)},
                                  {"std", Number(level.std)},
                                  {"min", Number(level.min)},
                                  {"max", Number(level.max)}});
    QJsonArray eyes;
    for (const measure::EyeFigures& eye : figures.eyes)
        eyes.append(QJsonObject{{"lower", eye.lower},
                                {"upper", eye.upper},
                                {"threshold", eye.threshold},
                                {"height", Number(eye.height)},
                                {"height_fraction", Number(eye.heightFraction)},
                                {"q", Number(eye.q)},
                                {"width", Number(eye.width)},
                                {"left_offset", Number(eye.leftOffset)},
                                {"right_offset", Number(eye.rightOffset)}});
    const measure::OverallFigures& overall = figures.overall;
    return QJsonObject{{"settings", settingsObject},
                       {"levels", levels},
                       {"eyes", eyes},
                       {"overall", QJsonObject{{"min_height", Number(overall.minHeight)},
                                               {"min_height_eye", Index(overall.minHeightEye)},
                                               {"min_width", Number(overall.minWidth)},
                                               {"min_width_eye", Index(overall.minWidthEye)}}}};
}

QByteArray MeasurementJsonText(const measure::EyeMeasurements& figures, const ChannelSettings& settings,
                               const capture::CapturedSignal* input) {
    return QJsonDocument(MeasurementJson(figures, settings, input)).toJson(QJsonDocument::Indented);
}
