// The remembered state as QSettings keys, in the command line's words.
#include "gui/SavedSettings.h"

#include "measure/ChannelMeasurements.h"

#include <QSettings>

namespace {

std::optional<QPoint> ReadPoint(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (!value.isValid() || !value.canConvert<QPoint>()) return std::nullopt;
    return value.toPoint();
}

void WritePoint(QSettings& settings, const QString& key, const std::optional<QPoint>& point) {
    if (point) settings.setValue(key, *point);
}

std::string_view PersistenceOption(const Persistence& persistence) {
    for (const PersistenceChoice& choice : PersistenceChoices())
        if (choice.persistence == persistence) return choice.option;
    return {};
}

} // namespace

SavedState ReadSavedState(const QSettings& settings) {
    SavedState state;
    ChannelSettings channel;
    bool ok = true;
    const auto number = [&](const QString& key, double fallback) {
        if (!settings.contains(key)) return fallback;
        bool good = false;
        const double value = settings.value(key).toDouble(&good);
        ok = ok && good;
        return good ? value : fallback;
    };
    if (settings.contains("channel/target")) {
        const auto target = ParseTarget(settings.value("channel/target").toString().toStdString());
        ok = ok && target.has_value();
        if (target) channel.target = *target;
    }
    if (settings.contains("channel/channel")) {
        const auto kind = ParseChannelKind(settings.value("channel/channel").toString().toStdString());
        ok = ok && kind.has_value();
        if (kind) channel.channel = *kind;
    }
    channel.density = number("channel/density", channel.density);
    channel.taps = static_cast<int>(number("channel/taps", channel.taps));
    if (settings.contains("channel/snr") && settings.value("channel/snr").toString() != "off")
        channel.snrDb = number("channel/snr", 0.0);
    channel.jitter = number("channel/jitter", 0.0) / 100.0;
    channel.seed = static_cast<std::uint32_t>(number("channel/seed", channel.seed));
    if (ok && ValidateChannelSettings(channel).empty()) state.channel = channel;

    if (settings.contains("display/persistence"))
        if (const auto persistence = ParsePersistence(settings.value("display/persistence").toString().toStdString()))
            state.persistence = *persistence;
    state.showEyeHeight = settings.value("display/eyeHeight", false).toBool();
    if (const auto scale = ParseScale(settings.value("display/scale").toString().toStdString())) state.scale = *scale;
    if (const auto view = ParseView(settings.value("display/view").toString().toStdString())) state.view = *view;
    if (state.view == ViewChoice::Fit) {
        const QVariant size = settings.value("windows/mainSize");
        if (size.isValid() && size.canConvert<QSize>() && size.toSize().isValid()) state.mainSize = size.toSize();
    }

    state.mainWindow = ReadPoint(settings, "windows/main");
    state.channelWindow = ReadPoint(settings, "windows/channel");
    state.measurementsWindow = ReadPoint(settings, "windows/measurements");
    state.channelOpen = settings.value("windows/channelOpen", false).toBool();
    state.measurementsOpen = settings.value("windows/measurementsOpen", false).toBool();
    return state;
}

void WriteSavedState(QSettings& settings, const SavedState& state) {
    settings.clear();
    const ChannelSettings& c = state.channel;
    settings.setValue("channel/target", QString::fromStdString(TargetOption(c.target)));
    settings.setValue("channel/channel", QString::fromUtf8(ChannelKindName(c.channel).data()));
    settings.setValue("channel/density", c.density);
    settings.setValue("channel/taps", c.taps);
    settings.setValue("channel/snr", c.snrDb ? QVariant(*c.snrDb) : QVariant(QString("off")));
    settings.setValue("channel/jitter", JitterPercent(c));
    settings.setValue("channel/seed", static_cast<qulonglong>(c.seed));
    const std::string_view persistence = PersistenceOption(state.persistence);
    if (!persistence.empty())
        settings.setValue("display/persistence",
                          QString::fromUtf8(persistence.data(), static_cast<qsizetype>(persistence.size())));
    settings.setValue("display/eyeHeight", state.showEyeHeight);
    const std::string_view scale = ScaleOption(state.scale), view = ViewOption(state.view);
    settings.setValue("display/scale", QString::fromUtf8(scale.data(), static_cast<qsizetype>(scale.size())));
    settings.setValue("display/view", QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
    if (state.mainSize) settings.setValue("windows/mainSize", *state.mainSize);
    WritePoint(settings, "windows/main", state.mainWindow);
    WritePoint(settings, "windows/channel", state.channelWindow);
    WritePoint(settings, "windows/measurements", state.measurementsWindow);
    settings.setValue("windows/channelOpen", state.channelOpen);
    settings.setValue("windows/measurementsOpen", state.measurementsOpen);
    settings.sync();
}
