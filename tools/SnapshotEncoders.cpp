// The snapshot tool's encoders: PNG through Qt, CSV by snprintf.
#include "tools/SnapshotEncoders.h"

#include "display/EyeGeometry.h"
#include "signal/InstantGrid.h"
#include "tools/SnapshotOptions.h"

#include <cstdio>
#include <cstring>

namespace snapshot {

// The counts as 16-bit greyscale, picture row 399 on top.
QImage CountsImage(const std::vector<std::uint16_t>& counts) {
    QImage image(kPictureWidth, kPictureHeight, QImage::Format_Grayscale16);
    for (std::uint32_t y = 0; y < kPictureHeight; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), counts.data() + (kPictureHeight - 1 - y) * kPictureRowBytes,
                    kPictureWidth * sizeof(std::uint16_t));
    return image;
}

// The waveform as CSV, each value printed so that it reads back as the same float.
std::string WaveformCsv(const Synthesis& synthesis) {
    std::string csv = "sample,value,level\n";
    char line[64];
    for (int sample = 0; sample < kWaveformLength; ++sample) {
        const int instant = (sample - kFirstInstant) / kSamplesPerBit;
        const bool atInstant = sample >= kFirstInstant && (sample - kFirstInstant) % kSamplesPerBit == 0 &&
                               instant < kInstantCount;
        if (atInstant)
            std::snprintf(line, sizeof line, "%d,%.9g,%.9g\n", sample, static_cast<double>(synthesis.waveform[sample]),
                          synthesis.instantLevels[instant]);
        else
            std::snprintf(line, sizeof line, "%d,%.9g,\n", sample, static_cast<double>(synthesis.waveform[sample]));
        csv += line;
    }
    return csv;
}

// The transition response as CSV, doubles printed to read back exactly.
std::string ResponseCsv(const TransitionResponse& response) {
    std::string csv = "offset,channel,equalised\n";
    char line[96];
    for (std::size_t i = 0; i < response.channel.size(); ++i) {
        std::snprintf(line, sizeof line, "%d,%.17g,%.17g\n", response.firstOffset + static_cast<int>(i),
                      response.channel[i], response.equalised[i]);
        csv += line;
    }
    return csv;
}

} // namespace snapshot
