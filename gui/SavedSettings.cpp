// The remembered state as QSettings keys, in the command line's words.
#include "gui/SavedSettings.h"

#include "measure/ChannelMeasurements.h"

#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <limits>

namespace gui {

namespace {

// A missing key gives an invalid QVariant and a value of some other type has no conversion to
// QPoint; both come back as no point, which SavedState takes to mean the window's first-start
// place.
std::optional<QPoint> ReadPoint(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (!value.isValid() || !value.canConvert<QPoint>()) return std::nullopt;
    return value.toPoint();
}

// An empty point writes no key at all. As WriteSavedState clears the settings first, ReadPoint
// then finds nothing and returns an empty point again.
void WritePoint(QSettings& settings, const QString& key, const std::optional<QPoint>& point) {
    if (point) settings.setValue(key, *point);
}

// Finds the option word by comparing persistence with each listed choice. One that equals none of
// them gives an empty view, which the caller must test before writing.
std::string_view PersistenceOption(const display::Persistence& persistence) {
    for (const display::PersistenceChoice& choice : display::PersistenceChoices())
        if (choice.persistence == persistence) return choice.option;
    return {};
}

} // namespace

// The channel is gathered in a local and copied into state only once every value has been read and
// the whole has passed validation, so a half-read channel never gets out. The display and window
// values stand alone, each falling back without touching the others.
SavedState ReadSavedState(const QSettings& settings, QStringList* warnings) {
    SavedState state;
    const auto warn = [&](const QString& key, const QString& why) {
        if (!warnings) return;
        // The value as the file holds it, quoted and cut short, so that a
        // damaged entry reads as one line whatever it holds.
        QString shown = settings.value(key).toString();
        // At most 43 characters are shown, 40 and three dots. The replacement below swaps control
        // characters one for one, so it does not lengthen the text again.
        if (shown.size() > 40) shown = shown.left(40) + "...";
        shown.replace(QRegularExpression("[\\x00-\\x1f\\x7f]"), "?");
        // The three-argument arg fills all places in one pass, so a %1 or %2 inside the damaged
        // value is shown as it is and not filled in.
        warnings->append(QString("%1='%2' %3").arg(key, shown, why));
    };
    signal_model::ChannelSettings channel;
    // Once false it stays false, yet the remaining values are still read, so each bad one gets its
    // own warning.
    bool ok = true;
    // A number, finite and within [low, high]; integral when asked. Checked
    // as a double before any conversion, since casting a value outside the
    // integer's range is undefined behaviour.
    const auto number = [&](const QString& key, double fallback, double low, double high, bool integral) {
        // A missing key is no error: the fallback is used and ok is left alone.
        if (!settings.contains(key)) return fallback;
        bool good = false;
        const double value = settings.value(key).toDouble(&good);
        if (!good || !std::isfinite(value)) {
            warn(key, "is not a number; the channel's defaults are used");
            good = false;
        } else if (!(low <= value && value <= high) || (integral && value != std::floor(value))) {
            warn(key, "is out of range; the channel's defaults are used");
            good = false;
        }
        ok = ok && good;
        return good ? value : fallback;
    };
    constexpr double kAny = std::numeric_limits<double>::max();
    if (settings.contains("channel/target")) {
        const auto target = signal_model::ParseTarget(settings.value("channel/target").toString().toStdString());
        if (!target) warn("channel/target", "is no target; the channel's defaults are used");
        ok = ok && target.has_value();
        if (target) channel.target = *target;
    }
    if (settings.contains("channel/channel")) {
        const auto kind = signal_model::ParseChannelKind(settings.value("channel/channel").toString().toStdString());
        if (!kind) warn("channel/channel", "is no channel; the channel's defaults are used");
        ok = ok && kind.has_value();
        if (kind) channel.channel = *kind;
    }
    // The integers' bounds are their types'; their ranges proper are
    // checked with the rest of the channel below.
    channel.density = number("channel/density", channel.density, -kAny, kAny, false);
    // The bounds make the cast defined: 3000000000 is above the largest 32-bit int and is refused,
    // and 2.5 is refused because it differs from its floor, 2.
    channel.taps = static_cast<int>(number("channel/taps", channel.taps, std::numeric_limits<int>::min(),
                                           std::numeric_limits<int>::max(), true));
    // The word off is what WriteSavedState stores for an empty snrDb; it must be caught here,
    // before number would report it as malformed.
    if (settings.contains("channel/snr") && settings.value("channel/snr").toString() != "off")
        channel.snrDb = number("channel/snr", 0.0, -kAny, kAny, false);
    // Kept as a percentage and used as a fraction: a stored 5 becomes 0.05.
    channel.jitter = number("channel/jitter", 0.0, -kAny, kAny, false) / 100.0;
    channel.phase = number("channel/phase", 0.0, -kAny, kAny, false);
    channel.seed = static_cast<std::uint32_t>(
        number("channel/seed", channel.seed, 0.0, std::numeric_limits<std::uint32_t>::max(), true));
    // Skipped when a value has already failed, since channel then holds fallbacks in places and
    // its defaults are certain to be used. An empty reason means the settings are valid.
    if (ok) {
        if (const std::string reason = signal_model::ValidateChannelSettings(channel); !reason.empty()) {
            ok = false;
            if (warnings)
                warnings->append(QString("the channel is out of range (%1); its defaults are used")
                                     .arg(QString::fromStdString(reason)));
        }
    }
    if (ok) state.channel = channel;

    // A choice by its command-line word; anything else is the default.
    const auto choice = [&](const QString& key, auto parse, auto& into) {
        // On a missing key or an unknown word, into is not assigned and so keeps the default it
        // got from SavedState.
        if (!settings.contains(key)) return;
        if (const auto parsed = parse(settings.value(key).toString().toStdString()))
            into = *parsed;
        else
            warn(key, "is no choice of this setting; the default is used");
    };
    choice("display/persistence", display::ParsePersistence, state.persistence);
    state.showEyeHeight = settings.value("display/eyeHeight", false).toBool();
    state.showContours = settings.value("display/contours", false).toBool();
    choice("display/scale", display::ParseScale, state.scale);
    choice("display/view", ParseView, state.view);
    // Must follow the reading of the view above. Under the other views a stored size is ignored
    // and mainSize stays empty.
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
    // Optional values are left out below when unset, so without this an old phase, size or window
    // place would survive and be read back next time.
    settings.clear();
    const signal_model::ChannelSettings& c = state.channel;
    settings.setValue("channel/target", QString::fromStdString(measure::TargetOption(c.target)));
    settings.setValue("channel/channel", QString::fromUtf8(signal_model::ChannelKindName(c.channel).data()));
    settings.setValue("channel/density", c.density);
    settings.setValue("channel/taps", c.taps);
    settings.setValue("channel/snr", c.snrDb ? QVariant(*c.snrDb) : QVariant(QString("off")));
    settings.setValue("channel/jitter", measure::JitterPercent(c));
    // Zero is left out because ReadSavedState takes a missing phase as 0.
    if (c.phase != 0.0) settings.setValue("channel/phase", c.phase);
    settings.setValue("channel/seed", static_cast<qulonglong>(c.seed));
    const std::string_view persistence = PersistenceOption(state.persistence);
    if (!persistence.empty())
        settings.setValue("display/persistence",
                          QString::fromUtf8(persistence.data(), static_cast<qsizetype>(persistence.size())));
    settings.setValue("display/eyeHeight", state.showEyeHeight);
    settings.setValue("display/contours", state.showContours);
    const std::string_view scale = display::ScaleOption(state.scale), view = ViewOption(state.view);
    settings.setValue("display/scale", QString::fromUtf8(scale.data(), static_cast<qsizetype>(scale.size())));
    settings.setValue("display/view", QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
    if (state.mainSize) settings.setValue("windows/mainSize", *state.mainSize);
    WritePoint(settings, "windows/main", state.mainWindow);
    WritePoint(settings, "windows/channel", state.channelWindow);
    WritePoint(settings, "windows/measurements", state.measurementsWindow);
    settings.setValue("windows/channelOpen", state.channelOpen);
    settings.setValue("windows/measurementsOpen", state.measurementsOpen);
    // setValue may hold its changes in memory; this writes them out before returning.
    settings.sync();
}

} // namespace gui
