// One frame of the eye diagram, drawn with the integer raster primitives.
#include "display/FrameRenderer.h"

#include "signal/SignalModel.h"

#include <algorithm>

namespace display {

namespace {

constexpr std::uint32_t kLastColumn = kPictureWidth - 1;

// The plain program's eight strokes, worked out once.
constexpr CrosshairStrokes kPr4Crosshairs = Crosshairs(kPr4Eye);

} // namespace

int ValueToRow(float v) { return kPr4Eye.ValueRow(static_cast<double>(v)); }

namespace {

// TraceRow on a vertical scale, visible to the loops here so that they
// inline and vectorise it.
inline int HeldTraceRow(float v, const VerticalScale& scale) { return scale.HeldRow(static_cast<double>(v)); }

} // namespace

int TraceRow(float v) { return HeldTraceRow(v, kPr4Eye.vertical); }

int WindowStart(int r) { return signal_model::kFirstWindowStart + signal_model::kSamplesPerBit * (r % signal_model::kWindowStarts); }

namespace {

// Hands each of a window's 20 segments to segment(x1, y1, x2, y2): sample
// w[p] at column 25p, the last segment ending on the picture's last
// column, not one past it, each vertex in its row on scale. Every way of
// drawing a window walks the same segments.
template <typename Segment>
inline void ForEachWindowSegment(const float* w, const VerticalScale& scale, Segment&& segment) {
    // All the window's vertex rows first, in one loop the compiler vectorises.
    const VerticalScale s = scale;
    std::int32_t rows[kSegmentsPerWindow + 1];
    for (int p = 0; p <= kSegmentsPerWindow; ++p) rows[p] = HeldTraceRow(w[p], s);
    for (int p = 0; p < kSegmentsPerWindow; ++p) {
        const std::uint32_t x = static_cast<std::uint32_t>(kColumnsPerSample * p);
        const std::uint32_t nextX = p + 1 < kSegmentsPerWindow ? x + kColumnsPerSample : kLastColumn;
        segment(x, static_cast<std::uint32_t>(rows[p]), nextX, static_cast<std::uint32_t>(rows[p + 1]));
    }
}

} // namespace

void DrawEyeWindow(raster::RowTable rows, int start, const float* waveform) {
    DrawEyeWindow(rows, waveform + start);
}

void DrawEyeWindow(raster::RowTable rows, const float* window, const VerticalScale& scale) {
    ForEachWindowSegment(window, scale, [rows](std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
        raster::LineSet(rows, x1, y1, x2, y2, kTraceColour);
    });
}

std::uint32_t CountEyeWindow(const raster::CountPlanes& planes, int start, const raster::CountShade& shade,
                             const float* waveform) {
    return CountEyeWindow(planes, waveform + start, shade);
}

std::uint32_t CountEyeWindow(const raster::CountPlanes& planes, const float* window, const raster::CountShade& shade,
                             const VerticalScale& scale, std::uint32_t atLeast) {
    ForEachWindowSegment(window, scale, [&](std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
        atLeast = raster::LineCount(planes, x1, y1, x2, y2, shade, atLeast);
    });
    return atLeast;
}

std::uint32_t TallyEyeWindow(raster::CountRowTable counts, const float* window, const VerticalScale& scale,
                             std::uint32_t atLeast) {
    ForEachWindowSegment(window, scale, [&](std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
        atLeast = raster::LineTally(counts, x1, y1, x2, y2, atLeast);
    });
    return atLeast;
}

void DrawCrosshairs(raster::RowTable rows, const CrosshairStrokes& crosshairs) {
    for (int i = 0; i < crosshairs.count; ++i) {
        const Stroke& s = crosshairs.strokes[i];
        raster::LineSet(rows, s.x1, s.y1, s.x2, s.y2, kCrosshairColour);
    }
}

void DrawBorderAndCrosshairs(raster::RowTable rows, const CrosshairStrokes& crosshairs) {
    raster::RectFrame(rows, 0, 0, kLastColumn, kPictureHeight - 1, kBorderColour);
    DrawCrosshairs(rows, crosshairs);
}

void DrawFrame(raster::RowTable rows, const CrosshairStrokes& crosshairs, const float* waveform) {
    for (int i = 0; i < kWindowsPerFrame; ++i) DrawEyeWindow(rows, WindowStart(signal_model::NextRandom()), waveform);
    DrawBorderAndCrosshairs(rows, crosshairs);
}

void RenderFrame(raster::RowTable rows, const std::function<void()>& present) {
    RenderFrame(rows, present, kPr4Crosshairs);
}

void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                 const float* waveform) {
    DrawFrame(rows, crosshairs, waveform);
    present();
    raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
}

void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                 const TraceSource& source) {
    for (int i = 0; i < kWindowsPerFrame; ++i) DrawEyeWindow(rows, source.NextWindow());
    DrawBorderAndCrosshairs(rows, crosshairs);
    present();
    raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
}

TraceSource WholeSignalSource(std::span<const float> signal) {
    const std::size_t starts = signal.size() > signal_model::kWindowSamples ? (signal.size() - signal_model::kWindowSamples - 1) / signal_model::kSamplesPerBit + 1 : 1;
    return {signal.data(), [starts] {
                const auto high = static_cast<std::size_t>(signal_model::NextRandom());
                const auto r = high << 15 | static_cast<std::size_t>(signal_model::NextRandom());
                return signal_model::kSamplesPerBit * (r % starts);
            }};
}

} // namespace display
