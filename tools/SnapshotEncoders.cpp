// The snapshot tool's encoders: PNG through Qt, CSV by snprintf.
#include "tools/SnapshotEncoders.h"

#include "display/EyeGeometry.h"
#include "signal/InstantGrid.h"
#include "tools/SnapshotOptions.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace tools {

// Counts that all fit in 16 bits as they are; otherwise scaled so that the
// largest is 65535, the image's "LargestCount" text saying what that stands for.
QImage CountsImage(const std::vector<std::uint32_t>& counts) {
    constexpr std::uint32_t kLevels = 65535;
    const std::uint32_t largest = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    QImage image(display::kPictureWidth, display::kPictureHeight, QImage::Format_Grayscale16);
    for (std::uint32_t y = 0; y < display::kPictureHeight; ++y) {
        auto* const line = reinterpret_cast<std::uint16_t*>(image.scanLine(static_cast<int>(y)));
        const std::uint32_t* const row = counts.data() + (display::kPictureHeight - 1 - y) * display::kPictureRowBytes;
        // The product needs 64 bits: 65538 * 65535 already passes the 32-bit limit. Adding largest
        // / 2 rounds to nearest: with a largest of 131070, a count of 3 gives (196605 + 65535) /
        // 131070 = 2. A small count can round to 0.
        for (std::uint32_t x = 0; x < display::kPictureWidth; ++x)
            line[x] = static_cast<std::uint16_t>(
                largest <= kLevels ? row[x]
                                   : (std::uint64_t{row[x]} * kLevels + largest / 2) / largest);
    }
    if (largest > kLevels) image.setText("LargestCount", QString::number(largest));
    return image;
}

// The waveform as CSV, each value printed so that it reads back as the same float.
std::string WaveformCsv(const signal_model::Synthesis& synthesis) {
    std::string csv = "sample,value,level\n";
    char line[64];
    for (int sample = 0; sample < signal_model::kWaveformLength; ++sample) {
        const int instant = (sample - signal_model::kFirstInstant) / signal_model::kSamplesPerBit;
        // The first test is needed before the first instant: one whole bit earlier the remainder
        // is 0 too, and the index would be -1. The last test keeps the index within the levels.
        const bool atInstant = sample >= signal_model::kFirstInstant && (sample - signal_model::kFirstInstant) % signal_model::kSamplesPerBit == 0 &&
                               instant < signal_model::kInstantCount;
        if (atInstant)
            std::snprintf(line, sizeof line, "%d,%.9g,%.9g\n", sample, static_cast<double>(synthesis.waveform[sample]),
                          synthesis.instantLevels[instant]);
        else
            std::snprintf(line, sizeof line, "%d,%.9g,\n", sample, static_cast<double>(synthesis.waveform[sample]));
        csv += line;
    }
    return csv;
}

// The view handed to write points into a buffer that is then cleared and refilled, so write has to
// use the bytes before it returns.
void WriteSignalCsv(std::span<const float> signal, std::span<const double> instantLevels,
                    const std::function<void(std::string_view)>& write) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    constexpr std::size_t kLongestLine = 80;
    std::string csv = "sample,value,level\n";
    // The size is tested after a line is added, so the text can pass kPiece by less than one line,
    // which this reserve covers.
    csv.reserve(kPiece + kLongestLine);
    char line[kLongestLine];
    for (std::size_t sample = 0; sample < signal.size(); ++sample) {
        char* p = std::to_chars(line, line + sizeof line, sample).ptr;
        *p++ = ',';
        p = std::to_chars(p, line + sizeof line, signal[sample]).ptr;
        *p++ = ',';
        const std::size_t instant = sample / signal_model::kSamplesPerBit;
        // Sample 25 is 2 bits and 5 samples in, so it carries level 2. Once the levels run out the
        // column stays empty.
        if (sample % signal_model::kSamplesPerBit == signal_model::kSamplesPerBit / 2 && instant < instantLevels.size())
            p = std::to_chars(p, line + sizeof line, instantLevels[instant]).ptr;
        *p++ = '\n';
        csv.append(line, p);
        if (csv.size() >= kPiece) {
            write(csv);
            csv.clear();
        }
    }
    // Sends the remainder, or the header alone for an empty signal. It is empty when the last line
    // completed a piece, so write must accept no bytes.
    write(csv);
}

// The transition response as CSV, doubles printed to read back exactly.
std::string ResponseCsv(const signal_model::TransitionResponse& response) {
    std::string csv = "offset,channel,equalised\n";
    char line[96];
    // equalised is read with channel's index, so it must be at least as long.
    for (std::size_t i = 0; i < response.channel.size(); ++i) {
        std::snprintf(line, sizeof line, "%d,%.17g,%.17g\n", response.firstOffset + static_cast<int>(i),
                      response.channel[i], response.equalised[i]);
        csv += line;
    }
    return csv;
}

} // namespace tools
