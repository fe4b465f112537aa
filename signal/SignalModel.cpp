// PR4 transition response, waveform synthesis and the random source.
#include "signal/SignalModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace signal_model {

std::array<float, kPulseLength> PulseTable{};
std::array<float, kWaveformLength> Waveform{};

namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kMultiplier = 22695477u;

constexpr std::uint32_t Step(std::uint32_t state) { return state * kMultiplier + 1u; }

// The program starts with state 1 and throws away one step.
constexpr std::uint32_t kStartState = Step(1u);

std::uint32_t randomState = kStartState;

// sin(x)/x in double precision, 1 at exactly zero.
double Sinc(float x) {
    if (x == 0.0f) return 1.0;
    const double xd = x;
    return std::sin(xd) / xd;
}

} // namespace

int NextRandom() {
    randomState = Step(randomState);
    return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

void ResetRandom() { randomState = kStartState; }

void BuildPulseTable() {
    for (int j = 0; j < kPulseLength; ++j) {
        const int k = 95 - j;
        const float t = static_cast<float>(k) / 10.0f;  // k/10, correctly rounded
        const float x = static_cast<float>(kPi * t);
        const float x2 = static_cast<float>(x + kPi);
        float entry = static_cast<float>(Sinc(x));
        entry = static_cast<float>(Sinc(x2) + entry);
        PulseTable[j] = entry;
    }
}

SlotBits DrawSlotBits() {
    // The draws of kSlotCount calls of NextRandom, an even draw giving a
    // transition: gathered 64 slots to a word, with no branch on the random
    // bits (half of such branches miss).
    SlotBits bits;
    std::uint32_t state = randomState;
    for (int first = 0; first < kSlotCount; first += 64) {
        const int count = std::min(64, kSlotCount - first);
        std::uint64_t word = 0;
        for (int k = 0; k < count; ++k) {
            state = Step(state);
            word |= std::uint64_t{(~state >> 16) & 1u} << k;
        }
        bits |= SlotBits(word) << first;
    }
    randomState = state;
    return bits;
}

void SynthesizePlain(const SlotBits& bits, std::array<float, kWaveformLength>& waveform) {
    float polarity = -1.0f;
    waveform.fill(0.0f);
    for (int s = 0; s < kSlotCount; ++s) {
        if (!bits[s]) continue;
        polarity = -polarity;
        float* const out = waveform.data() + kSamplesPerBit * s;
        for (int j = 0; j < kPulseLength; ++j) out[j] = out[j] + polarity * PulseTable[j];
    }
}

void SynthesizeWaveform() { SynthesizePlain(DrawSlotBits(), Waveform); }

} // namespace signal_model
