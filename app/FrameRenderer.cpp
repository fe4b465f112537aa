// One frame of the eye diagram, drawn with the integer raster primitives.
#include "app/FrameRenderer.h"

#include "app/SignalModel.h"

#include <algorithm>

namespace {

constexpr int kFirstWindowStart = 200;
constexpr int kWindowStarts = 700;  // bit-cell boundaries 200 .. 7190
constexpr std::uint32_t kLastColumn = kPictureWidth - 1;

// The plain program's eight strokes, worked out once.
constexpr CrosshairStrokes kPr4Crosshairs = Crosshairs(kPr4Eye);

} // namespace

int ValueToRow(float v) { return static_cast<int>(100.0 * static_cast<double>(v) + 200.0); }

int TraceRow(float v) {
    // Held in double first: a huge value must not overflow the int.
    return static_cast<int>(std::clamp(100.0 * static_cast<double>(v) + 200.0, 0.0, kPictureHeight - 1.0));
}

int WindowStart(int r) { return kFirstWindowStart + kSamplesPerBit * (r % kWindowStarts); }

void DrawEyeWindow(raster::RowTable rows, int start) {
    const float* const w = Waveform.data() + start;
    std::uint32_t row = static_cast<std::uint32_t>(TraceRow(w[0]));
    for (int p = 0; p < kSegmentsPerWindow; ++p) {
        const std::uint32_t x = static_cast<std::uint32_t>(kColumnsPerSample * p);
        // The last segment ends on the picture's last column, not one past it.
        const std::uint32_t nextX = p + 1 < kSegmentsPerWindow ? x + kColumnsPerSample : kLastColumn;
        const std::uint32_t nextRow = static_cast<std::uint32_t>(TraceRow(w[p + 1]));
        raster::LineSet(rows, x, row, nextX, nextRow, kTraceColour);
        row = nextRow;
    }
}

void RenderFrame(raster::RowTable rows, const std::function<void()>& present) {
    RenderFrame(rows, present, kPr4Crosshairs);
}

void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs) {
    for (int i = 0; i < kWindowsPerFrame; ++i) DrawEyeWindow(rows, WindowStart(NextRandom()));
    raster::RectFrame(rows, 0, 0, kLastColumn, kPictureHeight - 1, kBorderColour);
    for (int i = 0; i < crosshairs.count; ++i) {
        const Stroke& s = crosshairs.strokes[i];
        raster::LineSet(rows, s.x1, s.y1, s.x2, s.y2, kCrosshairColour);
    }
    present();
    raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
}
