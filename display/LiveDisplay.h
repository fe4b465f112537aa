// The running display without its window: the eye display, what its frames
// draw (the Run's waveform, fresh waveforms from a worker, or a capture),
// the density view's second counting thread, the eye statistics of every
// waveform drawn, and the scale and persistence they are drawn under. The window hands it its picture's rows and shows
// what it draws.
//
// The second thread's counts join the display's at each repaint, at Stop
// and inside every setter below before it changes anything: no caller has
// to remember to add them in first.
#pragma once

#include "display/EyeDisplay.h"
#include "display/EyeGeometry.h"
#include "display/FrameRenderer.h"
#include "display/Persistence.h"
#include "display/SecondTally.h"
#include "display/StatisticsTally.h"
#include "measure/EyeStatistics.h"
#include "raster/raster.h"
#include "signal/ChannelSettings.h"
#include "signal/ReadChannel.h"
#include "signal/WaveformStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

namespace display {

// What the display loops have done since the program started.
struct RunStats {
    std::uint64_t frames = 0;
    std::uint64_t traces = 0;    // eye windows drawn or counted: 15 a frame
    std::uint64_t repaints = 0;  // pictures handed to the screen
    double seconds = 0.0;        // spent in display loops
};

// A worker of the display failed: its message says which and why. The
// display is left whole: the failed worker is gone, no batch is in flight,
// and the frames after it draw what is in hand.
class LiveDisplayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Not copyable: it owns worker threads. Every call comes from one thread,
// the owner's.
class LiveDisplay {
public:
    // secondTally: whether the density view may count batches of frames on a
    // second thread (by default where the machine has two cores or more).
    explicit LiveDisplay(bool secondTally = std::thread::hardware_concurrency() > 1);
    // Stops and joins the workers; a batch in flight is counted first, and
    // keeps what it reads alive until then.
    ~LiveDisplay();
    LiveDisplay(const LiveDisplay&) = delete;
    LiveDisplay& operator=(const LiveDisplay&) = delete;

    // --- What frames draw and how; each setter adds the second thread's
    // counts in before it changes anything.

    // The settings fresh waveforms are made from, and whose target the
    // scale is for. A change drops the fresh waveforms of the old settings;
    // a new target moves the scale and the crosshairs. Settings that fail
    // ValidateChannelSettings fail the fresh-data worker, not this call.
    void SetChannelSettings(const signal_model::ChannelSettings& settings);
    const signal_model::ChannelSettings& GetChannelSettings() const { return settings_; }
    // A Run's waveform from channel (which writes Waveform, as the frames
    // before the first fresh one read it): the frames draw it first, then go
    // on with the fresh ones.
    signal_model::Synthesis Synthesize(signal_model::ReadChannel& channel);

    // The vertical scale for the target: the traces, density counts and
    // crosshairs follow it from the next frame. The caller clears the
    // picture, whose traces were drawn on the old scale.
    void SetScale(ScaleChoice scale);
    ScaleChoice GetScaleChoice() const { return scale_; }
    // The eye shown: the target's on the scale chosen.
    EyeGeometry Eye() const { return EyeFor(settings_.target, scale_); }
    const CrosshairStrokes& GetCrosshairs() const { return crosshairs_; }

    // Switches the persistence mode and clears picture and counts (see
    // EyeDisplay::SetPersistence).
    void SetPersistence(const Persistence& persistence, raster::RowTable rows);
    // Empties the picture, the counts and the trace total.
    void Clear(raster::RowTable rows);

    // Frames draw their windows from anywhere in signal (a capture, at ten
    // samples per bit) instead of the model's waveforms, until ShowModel;
    // owner keeps signal alive for as long as a frame may read it.
    void ShowSignal(std::span<const float> signal, std::shared_ptr<const void> owner);
    void ShowModel();
    bool ShowsSignal() const { return source_.has_value(); }

    // True while frames draw fresh data (a channel option or a persistence
    // mode other than the default is set, and no signal is shown): a worker
    // synthesises new waveforms, and each serves kFramesPerWaveform frames,
    // or more while the next is not ready. Otherwise every frame draws the
    // Run's waveform.
    bool DrawsFreshData() const;
    // True in the Time, Infinite and Density modes: frames are drawn as fast
    // as they can be (DrawSlice) and the picture shown now and then
    // (ShowPicture), not after every frame (RenderFrame).
    bool RepaintsOnTimer() const;
    // Makes each fresh waveform serve exactly kFramesPerWaveform frames,
    // waiting for the next when need be, so that a run of frames draws the
    // same picture however fast the worker is. For tools and tests.
    void SetWaveformsInLockstep(bool lockstep) { lockstep_ = lockstep; }

    // --- Drawing. Each but FinishPicture may throw LiveDisplayError when a
    // worker failed.

    // One frame into the picture behind rows (see EyeDisplay::RenderFrame),
    // calling present once it is whole.
    void RenderFrame(raster::RowTable rows, const std::function<void()>& present);
    // Frames for one slice of a few milliseconds without showing them,
    // handing batches to the second thread whenever it has room (density).
    void DrawSlice(raster::RowTable rows);
    // The second thread's counts added in, then the border, crosshairs and
    // legend over the picture (see EyeDisplay::FinishPicture). Within a
    // slice, the second thread gets its next batch to count meanwhile.
    void FinishPicture(raster::RowTable rows);
    // FinishPicture, then present, counted as a repaint.
    void ShowPicture(raster::RowTable rows, const std::function<void()>& present);
    // Ends a slice: a batch still waiting is counted here rather than waited
    // for, and the one in hand is waited for. Until the next DrawSlice no
    // batch is in flight, so nothing reads the waveforms, the signal or
    // Waveform but this thread.
    void EndSlice();
    // A display loop's bounds: Start before its first pass; Stop after its
    // last adds the second thread's counts in and the loop's time to
    // Stats().seconds.
    void Start();
    void Stop();

    // The display's state. Counts the second thread has counted since the
    // last repaint, Stop or change join it at the next.
    const EyeDisplay& Display() const { return display_; }
    const RunStats& Stats() const { return stats_; }

    // The eye statistics of every model waveform drawn since the last Clear,
    // change of settings, scale, persistence or source: each waveform added
    // once, when the first frame draws it (again after a Clear), on a
    // thread of their own; a capture's signal adds nothing. Waits for the
    // waveforms in hand to be added. A failure there drops the thread and
    // is thrown by the next drawing call, as a worker's is.
    const measure::EyeStatistics& Statistics();
    // The statistics' horizontal cursor (see EyeStatistics::SetCursorLevel):
    // its crossings are counted from the waveforms drawn after this call.
    void SetCursorLevel(std::optional<double> level);

private:
    // The waveform the next frame draws (see DrawsFreshData).
    const float* FrameWaveform();
    void DrawTraces(raster::RowTable rows);
    bool UsesSecondTally() const;
    void PostSecondTally();
    // Adds the second thread's counts into the display's; a failure is kept
    // for the next drawing call to throw.
    void Merge();
    void ThrowFailure();
    void ScaleForTarget();
    // Empties the statistics, and has the waveform frames draw added again.
    void ClearStatistics();
    // Has the statistics thread add synthesis, unless the waveform frames
    // draw was added since the last ClearStatistics.
    void CountDrawn(const std::shared_ptr<const signal_model::Synthesis>& synthesis);

    const bool mayUseSecondTally_;
    EyeDisplay display_;
    signal_model::ChannelSettings settings_;
    ScaleChoice scale_ = ScaleChoice::One;
    CrosshairStrokes crosshairs_ = Crosshairs(kPr4Eye);

    // The shown signal's windows and what keeps the signal alive.
    std::optional<TraceSource> source_;
    std::shared_ptr<const void> sourceOwner_;

    // Fresh data: the waveform frames draw (null: the Run's own, in
    // Waveform), how many frames it has served, and the worker.
    std::shared_ptr<signal_model::Synthesis> fresh_;  // shared with a batch the second tally counts
    std::uint32_t framesOnWaveform_ = 0;
    bool lockstep_ = false;
    bool streamFailed_ = false;  // no new worker until new settings or a new Run
    std::unique_ptr<signal_model::WaveformStream> stream_;

    // The Run's synthesis (null when it is not of settings_'s target), the
    // statistics taken from the thread, and whether the waveform frames draw
    // now was handed to it since the last change of that waveform or
    // ClearStatistics.
    std::shared_ptr<const signal_model::Synthesis> run_;
    measure::EyeStatistics statistics_;
    bool drawnCounted_ = false;
    std::unique_ptr<StatisticsTally> statisticsTally_;  // started at its first use

    RunStats stats_;
    std::chrono::steady_clock::time_point loopStart_;
    bool sliceUsesSecondTally_ = false;  // from DrawSlice to EndSlice
    std::optional<std::string> failure_;  // a worker's, not yet thrown
    // Last, so that it stops first: its batches point into what is above.
    std::unique_ptr<SecondTally> secondTally_;  // started at its first use
};

} // namespace display
