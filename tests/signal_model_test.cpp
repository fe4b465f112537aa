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
        ResetRandom();
        BuildPulseTable();
    }
};

TEST_F(SignalModel, RandomSequenceStartsWhereTheProgramStarts) {
    const int expected[] = {130, 10982, 1090, 11656, 7117, 17595, 6415, 22948, 31126, 9004};
    for (int want : expected) EXPECT_EQ(NextRandom(), want);
    ResetRandom();
    EXPECT_EQ(NextRandom(), 130);
}

TEST_F(SignalModel, PulseTableHasThePr4TransitionResponse) {
    EXPECT_EQ(PulseTable[95], 1.0f);
    EXPECT_EQ(PulseTable[105], 1.0f);
    EXPECT_FLOAT_EQ(PulseTable[100], 1.2732395f);
    EXPECT_EQ(*std::max_element(PulseTable.begin(), PulseTable.end()), PulseTable[100]);
    const float smallest = *std::min_element(PulseTable.begin(), PulseTable.end());
    EXPECT_NEAR(smallest, -0.0900984f, 1e-7);
    EXPECT_EQ(PulseTable[81], smallest);
    EXPECT_EQ(PulseTable[119], smallest);
    EXPECT_NEAR(PulseTable[0], -0.0031911, 1e-7);
    EXPECT_NEAR(PulseTable[199], -0.0030967, 1e-7);
    // Zero at every other sampling instant, symmetric about the peak.
    for (int j = 5; j < kPulseLength; j += 10)
        if (j != 95 && j != 105) {
            EXPECT_NEAR(PulseTable[j], 0.0, 5e-8) << "j=" << j;
        }
    for (int d = 1; d < 100; ++d) EXPECT_NEAR(PulseTable[100 + d], PulseTable[100 - d], 2e-7) << "d=" << d;
}

TEST_F(SignalModel, FirstRunPutsTransitionsWhereTheDrawsSay) {
    SynthesizeWaveform();
    // Draws 130, 10982, 1090, 11656 are even (transitions at slots 0..30),
    // 7117, 17595, 6415 odd, 22948, 31126, 9004 even (slots 70..90), with
    // polarities + - + - + - +. A transition at slot s shows as its sign at
    // the bit instants s + 95 and s + 105, so neighbours of opposite sign cancel.
    const struct {
        int sample;
        float level;
    } instants[] = {{95, 1}, {105, 0}, {115, 0}, {125, 0}, {135, -1}, {145, 0}, {155, 0}, {165, 1}, {175, 0}};
    for (const auto& i : instants) EXPECT_NEAR(Waveform[i.sample], i.level, 2e-7) << "sample " << i.sample;
    // 780 draws taken: the next is draw 781.
    ResetRandom();
    int transitions = 0;
    for (int i = 0; i < kSlotCount; ++i) transitions += NextRandom() % 2 == 0;
    EXPECT_EQ(transitions, 382);
}

// DrawSlotBits gathers its draws a word at a time: every slot, across the
// words' boundaries, must be what its own NextRandom draw says, from any
// point of the sequence, and it must leave the sequence where 780 draws do.
TEST_F(SignalModel, SlotBitsAreTheDrawsOneByOne) {
    for (const int skipped : {0, 1, 63, 781}) {
        ResetRandom();
        for (int i = 0; i < skipped; ++i) NextRandom();
        SlotBits expected;
        for (int s = 0; s < kSlotCount; ++s) expected[s] = NextRandom() % 2 == 0;
        const int next = NextRandom();
        ResetRandom();
        for (int i = 0; i < skipped; ++i) NextRandom();
        EXPECT_EQ(DrawSlotBits(), expected) << skipped << " draws skipped";
        EXPECT_EQ(NextRandom(), next) << skipped << " draws skipped";
    }
}

TEST_F(SignalModel, FirstRunHoldsTheThreeLevelsAtEverySamplingInstant) {
    SynthesizeWaveform();
    for (int i = 205; i <= 7205; i += 10) {
        const float v = Waveform[i];
        const float level = std::round(v);
        EXPECT_LE(std::fabs(level), 1.0f) << "sample " << i;
        EXPECT_NEAR(v, level, 2e-7) << "sample " << i;
    }
    const auto [lo, hi] = std::minmax_element(Waveform.begin() + 200, Waveform.begin() + 7211);
    EXPECT_NEAR(*lo, -1.538, 1e-3);
    EXPECT_NEAR(*hi, 1.567, 1e-3);
}

TEST_F(SignalModel, EveryWaveformStaysBoundedAndEndsInZeros) {
    for (int run = 0; run < 20; ++run) {
        SynthesizeWaveform();
        for (float v : Waveform) ASSERT_LE(std::fabs(v), 1.634f);
        for (int i = 7990; i < kWaveformLength; ++i) ASSERT_EQ(Waveform[i], 0.0f);
    }
}

TEST_F(SignalModel, EachSynthesisTakes780DrawsAndReplacesTheWaveform) {
    SynthesizeWaveform();
    const auto first = Waveform;
    EXPECT_EQ(NextRandom(), 28260);  // draw 781, the first window draw of the first frame
    ResetRandom();
    SynthesizeWaveform();
    EXPECT_EQ(Waveform, first);  // the same draws give the same waveform
    for (int i = 0; i < 15; ++i) NextRandom();
    SynthesizeWaveform();  // a press during the display continues the sequence
    EXPECT_NE(Waveform, first);
}

} // namespace
