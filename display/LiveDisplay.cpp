// The running display's state, its fresh-data worker and its second
// counting thread, and the order in which their results join the picture.
#include "display/LiveDisplay.h"

#include "raster/raster.h"

#include <exception>
#include <utility>
#include <vector>

namespace display {

namespace {

// A timed display draws frames for this long between two looks at the
// window's events.
constexpr auto kDrawSlice = std::chrono::milliseconds(2);
// With the second tally, a timed display's slice is longer: each slice ends
// waiting for the batches in hand, and the second thread has no work while
// the window's events are handled. Still shorter than the window's repaint
// interval (16 ms), so that repaints keep its pace. Each repaint adds the
// second thread's counts into the display's, a pass over the whole counter
// plane (a few tenths of a millisecond).
constexpr auto kSecondTallySlice = std::chrono::milliseconds(12);
// Frames a batch for the second tally holds: about half a millisecond of
// its counting. Each slice ends waiting for the batches in hand (up to
// two), so a shorter batch wastes less; a much shorter one is handed over
// too often.
constexpr int kSecondTallyFrames = 12;
// A slice looks at the clock once every this many frames.
constexpr int kFramesBetweenClockLooks = 8;

std::string Describe(const char* worker, std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return std::string(worker) + ": " + e.what();
    } catch (...) {
        return std::string(worker) + ": an unknown error";
    }
}

constexpr const char* kStreamFailed = "The fresh waveforms could not be made";
constexpr const char* kTallyFailed = "The second counting thread failed";
constexpr const char* kStatisticsFailed = "The eye statistics could not be added";

} // namespace

LiveDisplay::LiveDisplay(bool secondTally)
    : mayUseSecondTally_(secondTally), statistics_(signal_model::TargetLevels(settings_.target), settings_.phase) {}

LiveDisplay::~LiveDisplay() {
    // The second tally first: its batches may hold fresh waveforms.
    secondTally_.reset();
    statisticsTally_.reset();
    stream_.reset();
}

void LiveDisplay::SetChannelSettings(const signal_model::ChannelSettings& settings) {
    Merge();
    const bool newTarget = settings.target != settings_.target;
    const bool newPhase = settings.phase != settings_.phase;
    settings_ = settings;
    // The worker's sequence belongs to the old settings.
    stream_.reset();
    fresh_.reset();
    streamFailed_ = false;
    // The Run's waveform, drawn until the next Run, belongs to the old settings.
    run_.reset();
    if (newTarget) {
        ScaleForTarget();
    } else if (newPhase) {
        crosshairs_ = Crosshairs(Eye());
    }
    // The statistics sample where the measurements do.
    if (newTarget || newPhase) {
        statisticsTally_.reset();
        const std::optional<double> cursor = statistics_.CursorLevel();
        statistics_ = measure::EyeStatistics(signal_model::TargetLevels(settings_.target), settings_.phase);
        statistics_.SetCursorLevel(cursor);
    }
    ClearStatistics();
}

signal_model::Synthesis LiveDisplay::Synthesize(signal_model::ReadChannel& channel) {
    // A batch may read Waveform, which the synthesis writes.
    Merge();
    signal_model::Synthesis synthesis = channel.Synthesize();
    // Frames draw the new waveform first, then go on with the fresh ones.
    fresh_.reset();
    framesOnWaveform_ = 0;
    streamFailed_ = false;
    signal_model::Waveform = synthesis.waveform;
    run_.reset();
    if (channel.Settings().target == settings_.target) run_ = std::make_shared<const signal_model::Synthesis>(synthesis);
    drawnCounted_ = false;
    return synthesis;
}

void LiveDisplay::SetScale(ScaleChoice scale) {
    Merge();
    scale_ = scale;
    ScaleForTarget();
    ClearStatistics();
}

void LiveDisplay::ScaleForTarget() {
    display_.SetScale(VerticalScaleFor(settings_.target, scale_));
    crosshairs_ = Crosshairs(Eye());
}

void LiveDisplay::SetPersistence(const Persistence& persistence, raster::RowTable rows) {
    Merge();
    display_.SetPersistence(persistence, rows);
    ClearStatistics();
}

void LiveDisplay::Clear(raster::RowTable rows) {
    Merge();
    display_.Clear(rows);
    ClearStatistics();
}

void LiveDisplay::ShowSignal(std::span<const float> signal, std::shared_ptr<const void> owner) {
    Merge();
    source_ = WholeSignalSource(signal);
    sourceOwner_ = std::move(owner);
    crosshairs_ = Crosshairs(Eye());
    ClearStatistics();
}

void LiveDisplay::ShowModel() {
    Merge();
    source_.reset();
    sourceOwner_.reset();
    crosshairs_ = Crosshairs(Eye());
    ClearStatistics();
}

bool LiveDisplay::DrawsFreshData() const {
    return !source_ && (!settings_.IsPlainPr4() || display_.GetPersistence() != Persistence{});
}

bool LiveDisplay::RepaintsOnTimer() const {
    const PersistenceMode mode = display_.GetPersistence().mode;
    return mode == PersistenceMode::Time || mode == PersistenceMode::Infinite || mode == PersistenceMode::Density;
}

const float* LiveDisplay::FrameWaveform() {
    if (!DrawsFreshData()) {
        CountDrawn(run_);
        return signal_model::Waveform.data();
    }
    if (!stream_ && !streamFailed_) stream_ = std::make_unique<signal_model::WaveformStream>(settings_);
    if (stream_ && framesOnWaveform_ >= signal_model::kFramesPerWaveform) {
        // Never waits unless told to: the frame goes on with the newest waveform.
        std::unique_ptr<signal_model::Synthesis> next;
        try {
            next = lockstep_ ? stream_->Take() : stream_->TryTake();
        } catch (...) {
            const std::string what = Describe(kStreamFailed, std::current_exception());
            stream_.reset();
            streamFailed_ = true;
            throw LiveDisplayError(what);
        }
        if (next) {
            fresh_ = std::move(next);
            framesOnWaveform_ = 0;
            drawnCounted_ = false;
        }
    }
    ++framesOnWaveform_;
    if (!fresh_) {
        CountDrawn(run_);
        return signal_model::Waveform.data();
    }
    CountDrawn(fresh_);
    return fresh_->waveform.data();
}

void LiveDisplay::CountDrawn(const std::shared_ptr<const signal_model::Synthesis>& synthesis) {
    if (drawnCounted_ || !synthesis) return;
    drawnCounted_ = true;
    if (!statisticsTally_) {
        statisticsTally_ = std::make_unique<StatisticsTally>(statistics_.TargetLevels(), statistics_.Phase());
        statisticsTally_->SetCursorLevel(statistics_.CursorLevel());
    }
    statisticsTally_->Post(synthesis);
}

void LiveDisplay::ClearStatistics() {
    statistics_.Clear();
    if (statisticsTally_) statisticsTally_->Clear();
    drawnCounted_ = false;
}

void LiveDisplay::SetCursorLevel(std::optional<double> level) {
    // What was added before it joins the statistics first, whose cursor
    // counts it then drops.
    Statistics();
    statistics_.SetCursorLevel(level);
    if (statisticsTally_) statisticsTally_->SetCursorLevel(level);
}

const measure::EyeStatistics& LiveDisplay::Statistics() {
    if (statisticsTally_) {
        try {
            statisticsTally_->TakeInto(statistics_);
        } catch (...) {
            if (!failure_) failure_ = Describe(kStatisticsFailed, std::current_exception());
            statisticsTally_.reset();
        }
    }
    return statistics_;
}

void LiveDisplay::RenderFrame(raster::RowTable rows, const std::function<void()>& present) {
    ThrowFailure();
    // A signal's frames draw from the whole signal.
    if (source_) {
        display_.RenderFrame(rows, present, crosshairs_, *source_);
    } else {
        display_.RenderFrame(rows, present, crosshairs_, FrameWaveform());
    }
    ++stats_.frames;
    stats_.traces += kWindowsPerFrame;
    ++stats_.repaints;
}

void LiveDisplay::DrawTraces(raster::RowTable rows) {
    if (source_) {
        display_.DrawTraces(rows, *source_);
    } else {
        display_.DrawTraces(rows, FrameWaveform());
    }
    ++stats_.frames;
    stats_.traces += kWindowsPerFrame;
}

bool LiveDisplay::UsesSecondTally() const {
    return mayUseSecondTally_ && display_.GetPersistence().mode == PersistenceMode::Density &&
           display_.LargestCount() < raster::kCountLimit / 2;
}

void LiveDisplay::DrawSlice(raster::RowTable rows) {
    ThrowFailure();
    using Clock = std::chrono::steady_clock;
    // Frames for one slice, looking at the clock every few frames and
    // handing the second tally a batch whenever it has room.
    sliceUsesSecondTally_ = UsesSecondTally();
    if (sliceUsesSecondTally_ && !secondTally_) secondTally_ = std::make_unique<SecondTally>();
    const Clock::time_point sliceEnd = Clock::now() + (sliceUsesSecondTally_ ? kSecondTallySlice : kDrawSlice);
    do {
        for (int i = 0; i < kFramesBetweenClockLooks; ++i) {
            if (sliceUsesSecondTally_ && secondTally_->HasRoom()) PostSecondTally();
            DrawTraces(rows);
        }
    } while (Clock::now() < sliceEnd);
}

void LiveDisplay::PostSecondTally() {
    std::vector<const float*> windows;
    windows.reserve(std::size_t{kSecondTallyFrames} * kWindowsPerFrame);
    std::vector<std::shared_ptr<const void>> keep;
    if (source_) keep.push_back(sourceOwner_);
    for (int f = 0; f < kSecondTallyFrames; ++f) {
        if (source_) {
            EyeDisplay::TakeWindows(nullptr, &*source_, windows);
            continue;
        }
        const float* const waveform = FrameWaveform();
        if (fresh_ && (keep.empty() || keep.back() != fresh_)) keep.push_back(fresh_);
        EyeDisplay::TakeWindows(waveform, nullptr, windows);
    }
    secondTally_->Post(std::move(windows), display_.GetScale(), std::move(keep));
    stats_.frames += kSecondTallyFrames;
    stats_.traces += std::uint64_t{kSecondTallyFrames} * kWindowsPerFrame;
}

void LiveDisplay::FinishPicture(raster::RowTable rows) {
    // The second tally's counts join the picture here; within a slice it
    // counts its next batch while the picture is shown.
    Merge();
    if (sliceUsesSecondTally_ && secondTally_) PostSecondTally();
    display_.FinishPicture(rows, crosshairs_);
}

void LiveDisplay::ShowPicture(raster::RowTable rows, const std::function<void()>& present) {
    FinishPicture(rows);
    present();
    ++stats_.repaints;
    ThrowFailure();
}

void LiveDisplay::EndSlice() {
    sliceUsesSecondTally_ = false;
    if (secondTally_) {
        // A batch still waiting is counted here rather than waited for (on
        // a busy machine the second thread may not run for a while).
        std::vector<const float*> windows;
        std::vector<std::shared_ptr<const void>> keep;
        if (secondTally_->TakeBack(windows, keep)) display_.TallyTakenWindows(windows);
        try {
            secondTally_->Wait();
        } catch (...) {
            failure_ = Describe(kTallyFailed, std::current_exception());
            secondTally_.reset();
        }
    }
    ThrowFailure();
}

void LiveDisplay::Start() { loopStart_ = std::chrono::steady_clock::now(); }

void LiveDisplay::Stop() {
    sliceUsesSecondTally_ = false;
    Merge();
    stats_.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart_).count();
    ThrowFailure();
}

void LiveDisplay::Merge() {
    if (!secondTally_) return;
    try {
        secondTally_->AddInto(display_);
    } catch (...) {
        if (!failure_) failure_ = Describe(kTallyFailed, std::current_exception());
        // Its counts are lost with it; the display's own stay.
        secondTally_.reset();
    }
}

void LiveDisplay::ThrowFailure() {
    if (!failure_) return;
    const std::string what = std::move(*failure_);
    failure_.reset();
    throw LiveDisplayError(what);
}

} // namespace display
