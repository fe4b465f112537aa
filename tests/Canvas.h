// A small bitmap for raster tests: a guard band of rows and columns around the
// drawing area, so that a stray write anywhere outside it is caught.
#pragma once

#include "raster/raster.h"

#include <cstdint>
#include <utility>
#include <vector>

class Canvas {
public:
    static constexpr std::uint8_t kGuard = 0xA5;

    // Where row 0 lies in memory: first, as BuildRowTable lays the rows, or
    // last, so that the row distance (entry 1 minus entry 0) is negative.
    enum class RowOrder { BottomFirst, TopFirst };

    // width x height drawing area; a 'guard'-pixel band on every side.
    Canvas(std::uint32_t width, std::uint32_t height, std::uint32_t guard = 8, std::uint8_t fill = 0,
           RowOrder order = RowOrder::BottomFirst)
        : width_(width), height_(height), guard_(guard), pitch_(width + 2 * guard),
          topFirst_(order == RowOrder::TopFirst),
          store_(static_cast<std::size_t>(pitch_) * (height + 2 * guard), kGuard) {
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) At(x, y) = fill;
        // The table holds exactly height entries, so that reading past it is
        // caught by AddressSanitizer.
        for (std::uint32_t y = 0; y < height; ++y) rows_.push_back(&At(0, y));
    }

    raster::RowTable Rows() const { return rows_.data(); }
    std::uint8_t& At(std::uint32_t x, std::uint32_t y) { return store_[Offset(x, y)]; }
    std::uint8_t At(std::uint32_t x, std::uint32_t y) const { return store_[Offset(x, y)]; }

    // Pixels of the drawing area that differ from 'background', bottom row first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Changed(std::uint8_t background = 0) const {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (std::uint32_t y = 0; y < height_; ++y)
            for (std::uint32_t x = 0; x < width_; ++x)
                if (At(x, y) != background) out.emplace_back(x, y);
        return out;
    }

    // True while every guard byte still holds kGuard.
    bool GuardIntact() const {
        const std::uint32_t totalRows = height_ + 2 * guard_;
        for (std::uint32_t r = 0; r < totalRows; ++r)
            for (std::uint32_t c = 0; c < pitch_; ++c) {
                const bool inside = r >= guard_ && r < guard_ + height_ && c >= guard_ && c < guard_ + width_;
                if (!inside && store_[r * pitch_ + c] != kGuard) return false;
            }
        return true;
    }

private:
    std::size_t Offset(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t storeRow = topFirst_ ? height_ - 1 - y : y;
        return std::size_t{storeRow + guard_} * pitch_ + x + guard_;
    }

    std::uint32_t width_, height_, guard_, pitch_;
    bool topFirst_;
    std::vector<std::uint8_t> store_;
    std::vector<std::uint8_t*> rows_;
};
