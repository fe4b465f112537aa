// The window's layout for each enlargement of the picture.
#include "gui/PictureView.h"

#include "display/EyeGeometry.h"

#include <algorithm>

namespace gui {

namespace {

// Works out where the picture, the buttons and the rate readout go at a whole-number zoom, and
// which zoom a client area can hold. LayoutFor and ZoomToFit use the same margins, so the client
// size LayoutFor gives for zoom 2 leads ZoomToFit back to 2; a margin changed in one must change
// in the other. Both option lookups read this table.
constexpr ViewChoiceName kViewChoices[] = {
    {"1", "&1\u00d7", ViewChoice::One},
    {"2", "&2\u00d7", ViewChoice::Two},
    {"fit", "&Fit the window", ViewChoice::Fit},
};

// The window at zoom 1: the picture at (50, 20), the buttons 12 pixels below
// it, the client area 39 pixels wider and 49 taller than the two.
constexpr int kImageLeft = 50, kImageTop = 20;
constexpr int kRightMargin = 39, kBottomMargin = 49;
constexpr int kButtonGap = 12, kButtonWidth = 75, kButtonHeight = 25;
constexpr int kRunLeft = 160, kStopLeft = 376;
constexpr int kRateGap = 8;

} // namespace

std::span<const ViewChoiceName> ViewChoices() { return kViewChoices; }

std::optional<ViewChoice> ParseView(std::string_view option) {
    for (const ViewChoiceName& c : kViewChoices)
        if (c.option == option) return c.choice;
    return std::nullopt;
}

std::string_view ViewOption(ViewChoice choice) {
    for (const ViewChoiceName& c : kViewChoices)
        if (c.choice == choice) return c.option;
    // Reached only for a value that is not in the table.
    return "1";
}

WindowLayout LayoutFor(int zoom) {
    zoom = std::max(1, zoom);
    const int width = static_cast<int>(display::kPictureWidth) * zoom, height = static_cast<int>(display::kPictureHeight) * zoom;
    // The buttons keep their places under the picture's middle.
    const int shift = (width - static_cast<int>(display::kPictureWidth)) / 2;
    const int buttonTop = kImageTop + height + kButtonGap;
    WindowLayout layout;
    layout.client = QSize(kImageLeft + width + kRightMargin, kImageTop + height + kBottomMargin);
    layout.picture = QRect(kImageLeft, kImageTop, width, height);
    layout.run = QRect(kRunLeft + shift, buttonTop, kButtonWidth, kButtonHeight);
    layout.stop = QRect(kStopLeft + shift, buttonTop, kButtonWidth, kButtonHeight);
    // QRect::right() is the last column inside the rectangle, hence the 1. At zoom 1 Run covers
    // 160 to 234, so the readout starts at 243 and is 376 - 8 - 243 = 125 wide.
    const int rateLeft = layout.run.right() + 1 + kRateGap;
    layout.rate = QRect(rateLeft, buttonTop, layout.stop.left() - kRateGap - rateLeft, kButtonHeight);
    return layout;
}

int ZoomToFit(const QSize& client) {
    const int across = (client.width() - kImageLeft - kRightMargin) / static_cast<int>(display::kPictureWidth);
    const int down = (client.height() - kImageTop - kBottomMargin) / static_cast<int>(display::kPictureHeight);
    // The tighter direction decides. A client area too small for the picture gives 0 or less above
    // and is raised to 1.
    return std::max(1, std::min(across, down));
}

} // namespace gui
