// Values of a uniformly sampled signal between its samples: a Kaiser-windowed
// sinc kernel, tabulated at 1024 phases of a sample period.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace capture {

class BandLimitedInterpolator {
public:
    static constexpr int kTaps = 16;
    static constexpr int kPhases = 1024;
    // Samples a position needs on either side: At(t) reads samples
    // floor(t) - kBefore .. floor(t) + kAfter.
    static constexpr int kBefore = kTaps / 2 - 1;
    static constexpr int kAfter = kTaps / 2;

    BandLimitedInterpolator();

    // The signal at position t, in samples. At a whole t it is that sample
    // exactly. The caller keeps t within [kBefore, size - 1 - kAfter].
    float At(const float* samples, double t) const {
        const auto whole = static_cast<std::ptrdiff_t>(t);
        const auto phase = static_cast<std::size_t>((t - static_cast<double>(whole)) * kPhases + 0.5);
        const float* const taps = table_.data() + phase * kTaps;
        const float* const x = samples + whole - kBefore;
        float sum = 0.0f;
        for (int j = 0; j < kTaps; ++j) sum += x[j] * taps[j];
        return sum;
    }

    // True when At may read around t in a signal of size samples.
    static bool Covers(double t, std::size_t size) {
        return t >= kBefore && t + kAfter + 1 <= static_cast<double>(size);
    }

private:
    // kPhases + 1 rows of kTaps: phase p is offset p / kPhases. Built once
    // for the program and shared by every interpolator.
    const std::vector<float>& table_;
};

} // namespace capture
