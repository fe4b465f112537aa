// The pixels a line of the raster library visits, in visiting order, from the
// closed form of the traversal rather than the library's loop. Shared by the
// line tests and the benchmark that measures a frame against its floor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

using Pixel = std::pair<std::uint32_t, std::uint32_t>;
using Pixels = std::vector<Pixel>;

// The traversal's closed form, written independently of the library's loop:
// the i-th pixel lies i along the major axis and floor((32768 + i*step)/65536)
// along the minor one.
inline Pixels ReferenceLine(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2) {
    const std::int64_t dx = std::int64_t{x2} - x1, dy = std::int64_t{y2} - y1;
    const std::int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    const std::int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    Pixels out;
    const std::int64_t major = std::max(adx, ady), minor = std::min(adx, ady);
    const std::int64_t step = (minor * 65536) / std::max<std::int64_t>(major, 1);
    for (std::int64_t i = 0; i < major; ++i) {
        const std::int64_t m = (adx == ady) ? i : (32768 + i * step) / 65536;
        const std::int64_t x = adx >= ady ? x1 + sx * i : x1 + sx * m;
        const std::int64_t y = adx >= ady ? y1 + sy * m : y1 + sy * i;
        out.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }
    return out;
}

