// The eye-trace frame renderer: overlays fifteen random two-bit stretches of
// Waveform onto the picture, redraws border and crosshairs, presents, fades.
#pragma once

#include "raster/raster.h"

#include <cstdint>
#include <functional>

// The picture: 500 x 400 colour indices in a store whose rows are 504 bytes
// apart (the width rounded up to a multiple of 8). Columns 500..503 are never
// drawn into nor shown.
inline constexpr std::uint32_t kPictureWidth = 500;
inline constexpr std::uint32_t kPictureHeight = 400;
inline constexpr std::uint32_t kPictureRowBytes = 504;

// Colour indices: upper 3 bits a ramp group, lower 5 bits an intensity.
inline constexpr std::uint32_t kTraceColour = 127;      // group 3, intensity 31
inline constexpr std::uint32_t kBorderColour = 10;      // group 0, intensity 10
inline constexpr std::uint32_t kCrosshairColour = 2;    // group 0, intensity 2

inline constexpr int kWindowsPerFrame = 15;
inline constexpr int kSegmentsPerWindow = 20;
inline constexpr int kColumnsPerSample = 25;

// Bitmap row of waveform value v: trunc(100 v + 200), computed in double so
// that tiny negative values (about -8e-8, common at sampling instants) give
// row 199 rather than 200.
int ValueToRow(float v);

// First sample of the eye window chosen by draw r: one of the bit-cell
// boundaries 200, 210, ..., 7190.
int WindowStart(int r);

// Draws one window, samples start..start+20, as a 20-segment polyline in
// kTraceColour: sample start+p at column 25p, the last segment ending at
// column 499.
void DrawEyeWindow(raster::RowTable rows, int start);

// Counts one window into planes, walking exactly the segments DrawEyeWindow
// draws: each visited counter gains 1 (saturating) and its picture pixel is
// set to shade[count]; see raster::LineCount. Returns the largest count the
// window left.
std::uint16_t CountEyeWindow(const raster::CountPlanes& planes, int start, const std::uint8_t* shade);

// The picture border in kBorderColour and the eight crosshair strokes in
// kCrosshairColour, drawn over whatever is there.
void DrawBorderAndCrosshairs(raster::RowTable rows);

// One frame: 15 windows (15 NextRandom draws), the border, eight crosshair
// strokes, then present(), then one fade step over 400 rows of 504 bytes.
// rows is a 400-entry table over one contiguous store, bottom row first.
void RenderFrame(raster::RowTable rows, const std::function<void()>& present);
