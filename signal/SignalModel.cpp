// PR4 transition response, waveform synthesis and the random source.
#include "signal/SignalModel.h"

#include <cmath>
#include <numbers>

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
    SlotBits bits;
    for (int s = 0; s < kSlotCount; ++s) bits[s] = NextRandom() % 2 == 0;  // odd draw: no transition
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
