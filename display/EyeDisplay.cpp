// Persistence modes over the frame renderer.
#include "display/EyeDisplay.h"

#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace display {

namespace {

constexpr std::size_t kStoreBytes = std::size_t{kPictureRowBytes} * kPictureHeight;

} // namespace

EyeDisplay::EyeDisplay(Clock clock)
    : clock_(std::move(clock)), counts_(kStoreBytes, 0) {}

void EyeDisplay::SetPersistence(const Persistence& persistence, raster::RowTable rows) {
    persistence_ = persistence;
    Clear(rows);
}

void EyeDisplay::Clear(raster::RowTable rows) {
    std::memset(rows[0], 0, kStoreBytes);
    std::fill(counts_.begin(), counts_.end(), 0);
    largest_ = 0;
    traces_ = 0;
    scale_.SetTop(0);
    shadeDue_ = false;
    framesSinceFade_ = 0;
    lastFade_.reset();
}

namespace {

// The next window's first sample: from source when there is one, otherwise
// a bit-cell boundary of waveform chosen by one NextRandom draw.
const float* NextWindow(const float* waveform, const TraceSource* source) {
    return source ? source->NextWindow() : waveform + WindowStart(signal_model::NextRandom());
}

} // namespace

void EyeDisplay::RenderFrame(raster::RowTable rows, const std::function<void()>& present,
                             const CrosshairStrokes& crosshairs, const float* waveform) {
    Render(rows, present, crosshairs, waveform, nullptr);
}

void EyeDisplay::RenderFrame(raster::RowTable rows, const std::function<void()>& present,
                             const CrosshairStrokes& crosshairs, const TraceSource& source) {
    Render(rows, present, crosshairs, nullptr, &source);
}

void EyeDisplay::Render(raster::RowTable rows, const std::function<void()>& present,
                        const CrosshairStrokes& crosshairs, const float* waveform, const TraceSource* source) {
    traces_ += kWindowsPerFrame;
    switch (persistence_.mode) {
    case PersistenceMode::Frames:
        DrawWindows(rows, waveform, source);
        DrawBorderAndCrosshairs(rows, crosshairs);
        present();
        if (++framesSinceFade_ >= persistence_.fadeEvery) {
            raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
            framesSinceFade_ = 0;
        }
        return;
    case PersistenceMode::Time:
        DrawWindows(rows, waveform, source);
        DrawBorderAndCrosshairs(rows, crosshairs);
        present();
        FadeIfDue(rows);
        return;
    case PersistenceMode::Infinite:
        DrawWindows(rows, waveform, source);
        DrawBorderAndCrosshairs(rows, crosshairs);
        present();
        return;
    case PersistenceMode::Density:
        CountWindows(rows, waveform, source);
        FinishPicture(rows, crosshairs);
        present();
        return;
    }
}

void EyeDisplay::DrawTraces(raster::RowTable rows, const float* waveform) { Traces(rows, waveform, nullptr); }

void EyeDisplay::DrawTraces(raster::RowTable rows, const TraceSource& source) { Traces(rows, nullptr, &source); }

void EyeDisplay::Traces(raster::RowTable rows, const float* waveform, const TraceSource* source) {
    traces_ += kWindowsPerFrame;
    if (persistence_.mode == PersistenceMode::Density) {
        // Counting without saturation while no counter can reach the limit
        // in this frame; near it, the saturating count that shades as it goes.
        if (largest_ <= raster::kCountLimit - kWindowsPerFrame * kSegmentsPerWindow) {
            TallyWindows(waveform, source);
        } else {
            CountWindows(rows, waveform, source);
        }
        return;
    }
    DrawWindows(rows, waveform, source);
    if (persistence_.mode == PersistenceMode::Time) FadeIfDue(rows);
}

void EyeDisplay::TakeWindows(const float* waveform, const TraceSource* source, std::vector<const float*>& out) {
    for (int i = 0; i < kWindowsPerFrame; ++i) out.push_back(NextWindow(waveform, source));
}

void EyeDisplay::AddCounts(std::vector<std::uint32_t>& plane, std::uint32_t largest, std::uint64_t traces) {
    traces_ += traces;
    if (largest == 0) return;
    std::uint32_t* const counts = counts_.data();
    std::uint32_t* const added = plane.data();
    std::uint32_t top = largest_;
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        const std::uint64_t sum = std::uint64_t{counts[i]} + added[i];
        const auto count = static_cast<std::uint32_t>(sum < raster::kCountLimit ? sum : raster::kCountLimit);
        counts[i] = count;
        added[i] = 0;
        top = count > top ? count : top;
    }
    largest_ = top;
    if (scale_.Outgrown(top)) scale_.SetTop(top);
    shadeDue_ = true;
}

void EyeDisplay::DrawWindows(raster::RowTable rows, const float* waveform, const TraceSource* source) {
    for (int i = 0; i < kWindowsPerFrame; ++i) DrawEyeWindow(rows, NextWindow(waveform, source), vertical_);
}

void EyeDisplay::FinishPicture(raster::RowTable rows, const CrosshairStrokes& crosshairs) {
    if (shadeDue_) {
        ShadeAll(rows);
        shadeDue_ = false;
    }
    DrawBorderAndCrosshairs(rows, crosshairs);
    if (persistence_.mode == PersistenceMode::Density) DrawDensityLegend(rows, largest_, traces_);
}

void EyeDisplay::FadeIfDue(raster::RowTable rows) {
    const auto now = clock_();
    if (!lastFade_) {
        lastFade_ = now;
        return;
    }
    const auto interval = persistence_.FadeInterval();
    const auto due = *lastFade_ + interval;
    if (now < due) return;
    raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
    // Keep to the schedule while frames come faster than the interval, so
    // a fade out takes the chosen time on average; after a longer gap (a
    // slow frame, Stop and Run) start afresh rather than fade in a burst.
    lastFade_ = now - due < interval ? due : now;
}

std::array<std::uint32_t*, kPictureHeight> EyeDisplay::CountRows() {
    std::array<std::uint32_t*, kPictureHeight> countRows;
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) countRows[y] = counts_.data() + std::size_t{y} * kPictureRowBytes;
    return countRows;
}

void EyeDisplay::TallyWindows(const float* waveform, const TraceSource* source) {
    const std::array<std::uint32_t*, kPictureHeight> countRows = CountRows();
    std::uint32_t largest = largest_;
    for (int i = 0; i < kWindowsPerFrame; ++i)
        largest = TallyEyeWindow(countRows.data(), NextWindow(waveform, source), vertical_, largest);
    largest_ = largest;
    // The scale moves exactly as CountWindows moves it, frame by frame, so
    // that the shading FinishPicture does matches its picture.
    if (scale_.Outgrown(largest)) scale_.SetTop(largest);
    shadeDue_ = true;
}

void EyeDisplay::TallyTakenWindows(const std::vector<const float*>& windows) {
    traces_ += windows.size();
    const std::array<std::uint32_t*, kPictureHeight> countRows = CountRows();
    std::uint32_t largest = largest_;
    for (const float* window : windows) largest = TallyEyeWindow(countRows.data(), window, vertical_, largest);
    largest_ = largest;
    if (scale_.Outgrown(largest)) scale_.SetTop(largest);
    shadeDue_ = true;
}

void EyeDisplay::CountWindows(raster::RowTable rows, const float* waveform, const TraceSource* source) {
    const std::array<std::uint32_t*, kPictureHeight> countRows = CountRows();
    const raster::CountPlanes planes{countRows.data(), rows};
    const raster::CountShade shade = scale_.Shade();
    std::uint32_t largest = largest_;
    for (int i = 0; i < kWindowsPerFrame; ++i)
        largest = CountEyeWindow(planes, NextWindow(waveform, source), shade, vertical_, largest);
    largest_ = largest;
    // The walk has already shaded every pixel it hit; only a new scale
    // recolours the rest.
    if (scale_.Outgrown(largest)) {
        scale_.SetTop(largest);
        ShadeAll(rows);
    }
}

void EyeDisplay::ShadeAll(raster::RowTable rows) const {
    // The direct table serves every pixel only while every count is below
    // 65536. The scale's top is no bound on that: it stays until the largest
    // count is half a colour step past it, so counts can pass 65535 while
    // the top is still below.
    if (largest_ < raster::kDirectCounts) {
        const std::uint8_t* const direct = scale_.Shade().direct;
        for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
            const std::uint32_t* const counts = counts_.data() + std::size_t{y} * kPictureRowBytes;
            std::uint8_t* const row = rows[y];
            for (std::uint32_t x = 0; x < kPictureWidth; ++x) row[x] = direct[counts[x]];
        }
        return;
    }
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
        const std::uint32_t* const counts = counts_.data() + std::size_t{y} * kPictureRowBytes;
        std::uint8_t* const row = rows[y];
        for (std::uint32_t x = 0; x < kPictureWidth; ++x) row[x] = scale_.Index(counts[x]);
    }
}

} // namespace display
