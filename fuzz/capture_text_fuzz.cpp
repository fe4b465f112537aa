// Any bytes as a text capture: the reader either gives samples or throws
// CaptureError, and the recovery of what it gives either succeeds or throws
// RecoveryError. Anything else (a crash, a sanitizer report, another
// exception) is a fault.
#include "capture/BitClock.h"
#include "capture/CaptureFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    capture::Capture read;
    try {
        read = capture::ParseTextCapture(text, "fuzz.csv");
    } catch (const capture::CaptureError&) {
        return 0;
    }
    // The first byte picks the target and the timing mode, so that every
    // path of the recovery is reached from the same corpus.
    capture::RecoveryOptions options;
    const unsigned pick = size > 0 ? data[0] : 0;
    options.target = static_cast<signal_model::Target>(pick % 3);
    options.timing = (pick / 3) % 2 ? capture::TimingMode::Fixed : capture::TimingMode::Track;
    try {
        capture::RecoverBits(read.samples, options);
    } catch (const capture::RecoveryError&) {
    }
    return 0;
}
