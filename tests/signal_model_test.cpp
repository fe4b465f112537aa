// The PR4 signal model against known figures of the transition
// response, the random sequence and the first Run's waveform.
#include "signal/SignalModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

class SignalModel : public ::testing::Test {
protected:
    void SetUp() override {
        signal_model::ResetRandom();
        signal_model::BuildPulseTable();
    }
};

TEST_F(SignalModel, RandomSequenceStartsWhereTheProgramStarts) {
    const int expected[] = {130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126, 9004};
    for (int want : expected) EXPECT_EQ(signal_model::NextRandom(), want);
    signal_model::ResetRandom();
    EXPECT_EQ(signal_model::NextRandom(), 130);
}

TEST_F(SignalModel, PulseTableHasThePr4TransitionResponse) {
    EXPECT_EQ(signal_model::PulseTable[95], 1.0f);
    EXPECT_EQ(signal_model::PulseTable[105], 1.0f);
    EXPECT_FLOAT_EQ(signal_model::PulseTable[100], 1.2732395f);
    EXPECT_EQ(*std::max_element(signal_model::PulseTable.begin(), signal_model::PulseTable.end()), signal_model::PulseTable[100]);
    const float smallest = *std::min_element(signal_model::PulseTable.begin(), signal_model::PulseTable.end());
    EXPECT_NEAR(smallest, -0.0900984f, 1e-7);
    EXPECT_EQ(signal_model::PulseTable[81], smallest);
    EXPECT_EQ(signal_model::PulseTable[119], smallest);
    EXPECT_NEAR(signal_model::PulseTable[0], -0.0031911, 1e-7);
    EXPECT_NEAR(signal_model::PulseTable[199], -0.0030967, 1e-7);
    // Zero at every other sampling instant, symmetric about the peak.
    for (int j = 5; j < signal_model::kPulseLength; j += 10)
        if (j != 95 && j != 105) {
            EXPECT_NEAR(signal_model::PulseTable[j], 0.0, 5e-8) << "j=" << j;
        }
    for (int d = 1; d < 100; ++d) EXPECT_NEAR(signal_model::PulseTable[100 + d], signal_model::PulseTable[100 - d], 2e-7) << "d=" << d;
}

TEST_F(SignalModel, FirstRunPutsTransitionsWhereTheDrawsSay) {
    signal_model::SynthesizeWaveform();
    // Draws 130, 10982, 1090, 11656 are even (transitions at slots 0..30),
    // 7117, 17595, 6415 odd, 22948, 31126, 9004 even (slots 70..90), with
    // polarities + - + - + - +. A transition at slot s shows as its sign at
    // the bit instants s + 95 and s + 105, so neighbours of opposite sign cancel.
    const struct {
        int sample;
        float level;
    } instants[] = {{95, 1}, {105, 0}, {115, 0}, {125, 0}, {135, -1}, {145, 0}, {155, 0}, {165, 1}, {175, 0}};
    for (const auto& i : instants) EXPECT_NEAR(signal_model::Waveform[i.sample], i.level, 2e-7) << "sample " << i.sample;
    // 780 draws taken: the next is draw 781.
    signal_model::ResetRandom();
    int transitions = 0;
    for (int i = 0; i < signal_model::kSlotCount; ++i) transitions += signal_model::NextRandom() % 2 == 0;
    EXPECT_EQ(transitions, 382);
}

// DrawSlotBits gathers its draws a word at a time: every slot, across the
// words' boundaries, must be what its own NextRandom draw says, from any
// point of the sequence, and it must leave the sequence where 780 draws do.
TEST_F(SignalModel, SlotBitsAreTheDrawsOneByOne) {
    for (const int skipped : {0, 1, 63, 781}) {
        signal_model::ResetRandom();
        for (int i = 0; i < skipped; ++i) signal_model::NextRandom();
        signal_model::SlotBits expected;
        for (int s = 0; s < signal_model::kSlotCount; ++s) expected[s] = signal_model::NextRandom() % 2 == 0;
        const int next = signal_model::NextRandom();
        signal_model::ResetRandom();
        for (int i = 0; i < skipped; ++i) signal_model::NextRandom();
        EXPECT_EQ(signal_model::DrawSlotBits(), expected) << skipped << " draws skipped";
        EXPECT_EQ(signal_model::NextRandom(), next) << skipped << " draws skipped";
    }
}

TEST_F(SignalModel, FirstRunHoldsTheThreeLevelsAtEverySamplingInstant) {
    signal_model::SynthesizeWaveform();
    for (int i = 205; i <= 7205; i += 10) {
        const float v = signal_model::Waveform[i];
        const float level = std::round(v);
        EXPECT_LE(std::fabs(level), 1.0f) << "sample " << i;
        EXPECT_NEAR(v, level, 2e-7) << "sample " << i;
    }
    const auto [lo, hi] = std::minmax_element(signal_model::Waveform.begin() + 200, signal_model::Waveform.begin() + 7211);
    EXPECT_NEAR(*lo, -1.538, 1e-3);
    EXPECT_NEAR(*hi, 1.567, 1e-3);
}

TEST_F(SignalModel, EveryWaveformStaysBoundedAndEndsInZeros) {
    for (int run = 0; run < 20; ++run) {
        signal_model::SynthesizeWaveform();
        for (float v : signal_model::Waveform) ASSERT_LE(std::fabs(v), 1.634f);
        for (int i = 7990; i < signal_model::kWaveformLength; ++i) ASSERT_EQ(signal_model::Waveform[i], 0.0f);
    }
}

TEST_F(SignalModel, EachSynthesisTakes780DrawsAndReplacesTheWaveform) {
    signal_model::SynthesizeWaveform();
    const auto first = signal_model::Waveform;
    EXPECT_EQ(signal_model::NextRandom(), 28260);  // draw 781, the first window draw of the first frame
    signal_model::ResetRandom();
    signal_model::SynthesizeWaveform();
    EXPECT_EQ(signal_model::Waveform, first);  // the same draws give the same waveform
    for (int i = 0; i < 15; ++i) signal_model::NextRandom();
    signal_model::SynthesizeWaveform();  // a press during the display continues the sequence
    EXPECT_NE(signal_model::Waveform, first);
}

} // namespace
