// What the window remembers between starts: the channel, the persistence,
// the eye-height markers, the scale and view and where the windows were, kept with QSettings.
// Only the program reads and writes them; pr4eye-snapshot never does.
#pragma once

#include "display/EyeGeometry.h"
#include "display/Persistence.h"
#include "gui/PictureView.h"
#include "signal/ChannelSettings.h"

#include <QPoint>
#include <QSize>
#include <QStringList>

#include <optional>

class QSettings;

namespace gui {


struct SavedState {
    signal_model::ChannelSettings channel;
    display::Persistence persistence;
    bool showEyeHeight = false;
    bool showContours = false;
    display::ScaleChoice scale = display::ScaleChoice::One;
    ViewChoice view = ViewChoice::One;
    // The main window's client size under the Fit view; empty: its smallest.
    std::optional<QSize> mainSize;
    // Top-left corners of the windows' frames; empty: where a first start
    // puts them (the main window centred, the tool windows beside it).
    std::optional<QPoint> mainWindow;
    std::optional<QPoint> channelWindow;
    std::optional<QPoint> measurementsWindow;
    bool channelOpen = false;
    bool measurementsOpen = false;

    bool operator==(const SavedState&) const = default;
};

// The state kept in settings. A value missing, malformed or out of range
// reads as its default, so that a damaged file never stops the program; a
// bad channel value makes the whole channel its default, since its values
// only make sense together. For each value present but unusable, one line
// naming the key, what it held and what is used instead goes to warnings
// when it is given.
SavedState ReadSavedState(const QSettings& settings, QStringList* warnings = nullptr);
// Replaces what settings hold with state.
void WriteSavedState(QSettings& settings, const SavedState& state);

} // namespace gui
