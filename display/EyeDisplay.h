// The eye picture under a persistence mode: the phosphor's fade paced by
// frames or by time, no fade, or the density view's counter plane.
#pragma once

#include "display/DensityScale.h"
#include "display/FrameRenderer.h"
#include "display/Persistence.h"
#include "raster/raster.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace display {

// A value: copies hold their own counts, and point at no picture.
class EyeDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock paces a Time persistence; tests pass their own.
    explicit EyeDisplay(Clock clock = [] { return std::chrono::steady_clock::now(); });

    const Persistence& GetPersistence() const { return persistence_; }
    // The rows traces are drawn and counted in from the next frame on; the
    // caller clears the picture, whose traces were drawn on the old scale.
    void SetScale(const VerticalScale& scale) { vertical_ = scale; }
    const VerticalScale& GetScale() const { return vertical_; }
    // Switches mode and clears picture and counters (see Clear).
    void SetPersistence(const Persistence& persistence, raster::RowTable rows);
    // Empties the picture (every byte of its 400 rows of 504 from rows[0]),
    // the counters, the trace total and the fade pacing.
    void Clear(raster::RowTable rows);

    // One frame of waveform into the picture behind rows (400 rows of 504
    // bytes, bottom row first), calling present once the picture is whole:
    // crosshairs are those of the eye shown (see Crosshairs).
    // - Frames, fadeEvery 1: exactly ::RenderFrame(rows, present, crosshairs, waveform).
    // - Frames, fadeEvery K: the same frame, but the fade step after present
    //   comes only every K-th frame.
    // - Time: the fade step comes after a frame when FadeInterval() has
    //   passed since the last one; at most one per frame.
    // - Infinite: the same frame with no fade.
    // - Density: the 15 windows are counted (see CountEyeWindow) instead of
    //   drawn, every pixel shows its count through the colour scale, then the
    //   border, the crosshairs and the legend go on top. Nothing fades.
    // Takes 15 NextRandom draws in every mode.
    void RenderFrame(raster::RowTable rows, const std::function<void()>& present,
                     const CrosshairStrokes& crosshairs = Crosshairs(kPr4Eye), const float* waveform = signal_model::Waveform.data());
    // The same with the windows drawn from source (a capture) instead of a
    // waveform; the draws it takes are its own.
    void RenderFrame(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                     const TraceSource& source);

    // For drawing faster than the picture is shown, in the Time, Infinite and
    // Density modes: DrawTraces is a frame's 15 windows (drawn or counted, 15
    // NextRandom draws, or source's own) and, in Time mode, the fade step when
    // one is due; FinishPicture puts the border, the crosshairs and the legend
    // on top before the picture is shown. In Density mode DrawTraces only
    // counts, and FinishPicture shades the whole picture from the counts
    // first: the picture it finishes is the one RenderFrame would have left
    // after the same frames.
    void DrawTraces(raster::RowTable rows, const float* waveform);
    void DrawTraces(raster::RowTable rows, const TraceSource& source);
    void FinishPicture(raster::RowTable rows, const CrosshairStrokes& crosshairs);
    // Appends the windows the next frame would draw from waveform, or from
    // source when there is one (15 NextRandom draws, or source's own), to
    // out, for a frame counted elsewhere (see AddCounts).
    static void TakeWindows(const float* waveform, const TraceSource* source, std::vector<const float*>& out);
    // Density only: adds a plane of counts laid out as Counts() (traces
    // windows counted elsewhere, largest its largest count) into the
    // counters, and empties it. Sums past the counters' limit stop there.
    // The scale follows the new largest count at once, as after one frame
    // of that many traces: the frames the plane holds are not stepped
    // through one by one. FinishPicture shades the picture from the counts.
    void AddCounts(std::vector<std::uint32_t>& plane, std::uint32_t largest, std::uint64_t traces);
    // Density only, with every count far below the limit (as for
    // AddCounts): counts windows taken for a frame counted elsewhere (see
    // TakeWindows) here after all, as DrawTraces counts its own.
    void TallyTakenWindows(const std::vector<const float*>& windows);

    // The counter plane: 400 rows of 504 counts, bottom row first, like the
    // picture; columns 500..503 stay 0. All zero outside the density view.
    const std::vector<std::uint32_t>& Counts() const { return counts_; }
    std::uint32_t LargestCount() const { return largest_; }
    // Traces (eye windows) drawn or counted since the last clear.
    std::uint64_t Traces() const { return traces_; }
    const DensityScale& Scale() const { return scale_; }

private:
    // The frame's windows from source, or from waveform when source is null.
    void Render(raster::RowTable rows, const std::function<void()>& present, const CrosshairStrokes& crosshairs,
                const float* waveform, const TraceSource* source);
    void Traces(raster::RowTable rows, const float* waveform, const TraceSource* source);
    void DrawWindows(raster::RowTable rows, const float* waveform, const TraceSource* source);
    void CountWindows(raster::RowTable rows, const float* waveform, const TraceSource* source);
    void TallyWindows(const float* waveform, const TraceSource* source);
    // The counter plane's row table, rebuilt for each frame rather than kept,
    // so that a copy of the display never draws through another one's counters.
    std::array<std::uint32_t*, kPictureHeight> CountRows();
    void FadeIfDue(raster::RowTable rows);
    void ShadeAll(raster::RowTable rows) const;

    Clock clock_;
    Persistence persistence_;
    VerticalScale vertical_;
    std::uint32_t framesSinceFade_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastFade_;

    std::vector<std::uint32_t> counts_;
    std::uint32_t largest_ = 0;
    std::uint64_t traces_ = 0;
    DensityScale scale_;
    // Traces were counted since the picture was last shaded from the counts
    // (DrawTraces): FinishPicture shades it all.
    bool shadeDue_ = false;
};

} // namespace display
