// What the snapshot tool writes: the counts as an image for
// platform::EncodePng (the picture goes through gui/PictureImage, as the
// window's Save picture does), the waveform and the transition response as
// CSV. Encoded in memory, so that files are written, and their errors seen,
// by the output writer alone.
#pragma once

#include "display/DisplayPalette.h"
#include "gui/PictureImage.h"  // PictureImage, shared with the window
#include "signal/ReadChannel.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// Density counts in the store's layout as 16-bit greyscale, picture row 399
// on top. Counts that all fit in 16 bits are written as they are; otherwise
// each is scaled to round(count * 65535 / largest), and the image carries
// the text "LargestCount" (the count that 65535 stands for), so that
// count = value * LargestCount / 65535.
QImage CountsImage(const std::vector<std::uint32_t>& counts);

// sample,value,level for every sample of the synthesis: the value printed so
// that it reads back as the same float, the level at the sampling instants
// only.
std::string WaveformCsv(const signal_model::Synthesis& synthesis);

// The same columns for a recovered capture at ten samples per bit, instant k
// at sample 10 k + 5 with level instantLevels[k], each value in the shortest
// form that reads back as the same number. Handed to write in pieces of
// about a megabyte, since a capture's CSV may be larger than memory allows.
void WriteSignalCsv(std::span<const float> signal, std::span<const double> instantLevels,
                    const std::function<void(std::string_view)>& write);

// offset,channel,equalised, doubles printed to read back exactly.
std::string ResponseCsv(const signal_model::TransitionResponse& response);

} // namespace tools
