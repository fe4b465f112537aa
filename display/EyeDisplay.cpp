// Persistence modes over the frame renderer.
#include "display/EyeDisplay.h"

#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"

#include <algorithm>
#include <array>
#include <cstring>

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
    scale_.SetTop(0);
    framesSinceFade_ = 0;
    lastFade_.reset();
}

namespace {

const float* NextWindow(const TraceSource* source) {
    return source ? source->NextWindow() : Waveform.data() + WindowStart(NextRandom());
}

} // namespace

void EyeDisplay::DrawFrame(raster::RowTable rows, const CrosshairStrokes& crosshairs, const TraceSource* source) {
    for (int i = 0; i < kWindowsPerFrame; ++i) DrawEyeWindow(rows, NextWindow(source));
    DrawBorderAndCrosshairs(rows, crosshairs);
}

void EyeDisplay::RenderFrame(raster::RowTable rows, const std::function<void()>& present,
                             const CrosshairStrokes& crosshairs) {
    Render(rows, present, crosshairs, nullptr);
}

void EyeDisplay::RenderFrame(raster::RowTable rows, const std::function<void()>& present,
                             const CrosshairStrokes& crosshairs, const TraceSource& source) {
    Render(rows, present, crosshairs, &source);
}

void EyeDisplay::Render(raster::RowTable rows, const std::function<void()>& present,
                        const CrosshairStrokes& crosshairs, const TraceSource* source) {
    switch (persistence_.mode) {
    case PersistenceMode::Frames:
        if (persistence_.fadeEvery <= 1) {
            if (source) {
                ::RenderFrame(rows, present, crosshairs, *source);
            } else {
                ::RenderFrame(rows, present, crosshairs);
            }
            return;
        }
        DrawFrame(rows, crosshairs, source);
        present();
        if (++framesSinceFade_ >= persistence_.fadeEvery) {
            raster::FadeStep(rows, kPictureHeight, kPictureRowBytes);
            framesSinceFade_ = 0;
        }
        return;
    case PersistenceMode::Time: {
        DrawFrame(rows, crosshairs, source);
        present();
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
        return;
    }
    case PersistenceMode::Infinite:
        DrawFrame(rows, crosshairs, source);
        present();
        return;
    case PersistenceMode::Density:
        RenderDensityFrame(rows, present, crosshairs, source);
        return;
    }
}

void EyeDisplay::RenderDensityFrame(raster::RowTable rows, const std::function<void()>& present,
                                    const CrosshairStrokes& crosshairs, const TraceSource* source) {
    // Rebuilt each frame (400 stores) rather than kept, so that a copy of the
    // display never draws through another one's counters.
    std::array<std::uint16_t*, kPictureHeight> countRows;
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) countRows[y] = counts_.data() + std::size_t{y} * kPictureRowBytes;
    const raster::CountPlanes planes{countRows.data(), rows};
    std::uint16_t largest = largest_;
    for (int i = 0; i < kWindowsPerFrame; ++i)
        largest = std::max(largest, CountEyeWindow(planes, NextWindow(source), scale_.Shade()));
    largest_ = largest;
    // The walk has already shaded every pixel it hit; only a new scale
    // recolours the rest.
    if (scale_.Outgrown(largest)) {
        scale_.SetTop(largest);
        ShadeAll(rows);
    }
    DrawBorderAndCrosshairs(rows, crosshairs);
    DrawDensityLegend(rows, largest_);
    present();
}

void EyeDisplay::ShadeAll(raster::RowTable rows) const {
    const std::uint8_t* const shade = scale_.Shade();
    for (std::uint32_t y = 0; y < kPictureHeight; ++y) {
        const std::uint16_t* const counts = counts_.data() + std::size_t{y} * kPictureRowBytes;
        std::uint8_t* const row = rows[y];
        for (std::uint32_t x = 0; x < kPictureWidth; ++x) row[x] = shade[counts[x]];
    }
}
