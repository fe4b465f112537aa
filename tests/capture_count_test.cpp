// Counting a capture's errors against its written pattern: the PRBS words
// make-capture.py writes, pattern files, and errors written into the data
// that must come out exactly, wherever the capture starts in the pattern,
// in either polarity, across preambles and a slip of the clock.
#include "capture/BitClock.h"
#include "detect/CaptureCount.h"
#include "detect/Detectors.h"
#include "detect/Pattern.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using signal_model::Target;

// 64 bits from bit `from` on, bit i of the word bit from + i, as
// scripts/make-capture.py's prbs() makes them.
struct PrbsWord {
    const char* name;
    std::size_t from;
    std::uint64_t word;
};

TEST(Pattern, PrbsBitsAreThoseOfMakeCapture) {
    const PrbsWord words[] = {
        {"prbs7", 0, 0x70be57344f143040}, {"prbs15", 0, 0x0f00140030004000}, {"prbs23", 0, 0x07c03ff0007c0000},
        {"prbs31", 0, 0x3f00000070000000}, {"prbs7", 1000, 0x57344f143040fea9}, {"prbs15", 1000, 0x40170034004fff15},
        {"prbs23", 1000, 0xeb084dbbceec1724}, {"prbs31", 1000, 0x00380070007fff00},
    };
    for (const PrbsWord& w : words) {
        const auto pattern = detect::ParsePattern(w.name);
        ASSERT_TRUE(pattern && pattern->prbs) << w.name;
        const std::vector<std::uint8_t> bits = detect::PrbsBits(*pattern->prbs, w.from + 64);
        std::uint64_t word = 0;
        for (int i = 0; i < 64; ++i) word |= std::uint64_t{bits[w.from + i]} << i;
        EXPECT_EQ(word, w.word) << w.name << " from bit " << w.from;
    }
    const auto prbs7 = detect::ParsePattern("prbs7");
    EXPECT_EQ(prbs7->Period(), 127u);
    const std::vector<std::uint8_t> twice = detect::PrbsBits(*prbs7->prbs, 254);
    EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 127, twice.begin() + 127));
    EXPECT_FALSE(detect::ParsePattern("prbs9"));
    EXPECT_FALSE(detect::ParsePattern("PRBS15"));
}

TEST(Pattern, FilesHoldBitsAndNothingElse) {
    EXPECT_EQ(detect::ParsePatternText("0110 1\r\n\t01\n", "p.txt").bits, (std::vector<std::uint8_t>{0, 1, 1, 0, 1, 0, 1}));
    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"0101\n01x1\n", "p.txt: line 2: 'x' is not a bit (0 or 1)"},
        {"01,10", "p.txt: line 1: ',' is not a bit (0 or 1)"},
        {"01\n\n\x01", "p.txt: line 3: a character is not a bit (0 or 1)"},
        {" \n", "p.txt: holds no bits (0 or 1)"},
    };
    for (const auto& b : bad) {
        try {
            detect::ParsePatternText(b.text, "p.txt");
            ADD_FAILURE() << b.says;
        } catch (const detect::PatternError& e) {
            EXPECT_STREQ(e.what(), b.says);
        }
    }
    EXPECT_THROW(detect::ReadPatternFile("/nonexistent/pattern.txt"), detect::PatternError);
    EXPECT_THROW(detect::ReadPatternFile("/dev/zero"), detect::PatternError);  // refused at its first byte
}

// The target's noiseless levels k / n of NRZ bits, written apart from the
// detectors: sum_m C(n, m) / n (b_(x-m) - b_(x-m-1)), bits before 0 zero.
std::vector<double> Levels(const std::vector<std::uint8_t>& nrz, Target target) {
    const int n = signal_model::TargetOrder(target);
    const double g[4][4] = {{0}, {1, 1}, {0.5, 1, 0.5}, {1.0 / 3, 1, 1, 1.0 / 3}};
    std::vector<double> z(nrz.size(), 0.0);
    auto bit = [&](long x) { return x < 0 ? 0 : nrz[x]; };
    for (long x = 0; x < static_cast<long>(nrz.size()); ++x)
        for (int m = 0; m <= n; ++m) z[x] += g[n][m] * (bit(x - m) - bit(x - m - 1));
    return z;
}

// The pattern's bits from place `start` on, repeated, over count bits.
std::vector<std::uint8_t> Repeated(const detect::Pattern& p, std::size_t start, std::size_t count) {
    const std::vector<std::uint8_t> period =
        !p.prbs ? p.bits : detect::PrbsBits(*p.prbs, start + count <= p.Period() ? start + count : p.Period());
    std::vector<std::uint8_t> bits(count);
    for (std::size_t i = 0; i < count; ++i) bits[i] = period[(start + i) % period.size()];
    return bits;
}

// What the counts must be: the level errors where the written data's levels
// differ from the pattern's, over the instants counted.
struct Expected {
    std::uint64_t bitErrors = 0, levelErrors = 0;
};
Expected Truth(const std::vector<std::uint8_t>& written, const std::vector<std::uint8_t>& pattern, Target target) {
    const std::vector<double> a = Levels(written, target), b = Levels(pattern, target);
    Expected e;
    for (std::size_t x = detect::kCaptureEndBits; x + detect::kCaptureEndBits < written.size(); ++x) {
        e.bitErrors += written[x] != pattern[x];
        e.levelErrors += std::abs(a[x] - b[x]) > 1e-9;
    }
    return e;
}

struct Case {
    const char* name;
    Target target;
    const char* pattern;  // a PRBS, or "file" for 1000 random bits
    std::size_t start;    // place in the pattern of the capture's first bit
    bool inverted;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

detect::Pattern PatternOf(const Case& c) {
    if (std::string(c.pattern) != "file") return *detect::ParsePattern(c.pattern);
    std::mt19937 random(11);
    detect::Pattern p;
    p.name = "random.txt";
    for (int i = 0; i < 1000; ++i) p.bits.push_back(random() & 1);
    return p;
}

class WrittenErrors : public testing::TestWithParam<Case> {};

// Bits flipped in the written data, alone, side by side and in a run, are
// exactly the errors counted against the pattern.
TEST_P(WrittenErrors, AreCountedExactly) {
    const Case& c = GetParam();
    const detect::Pattern pattern = PatternOf(c);
    constexpr std::size_t kBits = 30000;
    const std::vector<std::uint8_t> truth = Repeated(pattern, c.start, kBits);
    std::vector<std::uint8_t> written = truth;
    const std::vector<std::size_t> flips{100, 2000, 2001, 7000, 7002, 7004, 15000, 29000};
    for (const std::size_t x : flips) written[x] ^= 1;
    std::vector<double> z = Levels(written, c.target);
    if (c.inverted)
        for (double& v : z) v = -v;

    const detect::CaptureCount result = detect::CountCaptureErrors(z, c.target, pattern);
    const Expected e = Truth(written, truth, c.target);
    EXPECT_EQ(result.inverted, c.inverted);
    EXPECT_EQ(result.counts.bits, kBits - 2 * detect::kCaptureEndBits);
    EXPECT_EQ(result.unsynchronisedBits, 0u);
    EXPECT_EQ(result.syncs, 1u);
    EXPECT_EQ(result.counts.bitErrors, flips.size());
    EXPECT_EQ(e.bitErrors, flips.size());
    EXPECT_EQ(result.counts.viterbiLevelErrors, e.levelErrors);
    EXPECT_EQ(result.counts.slicerLevelErrors, e.levelErrors);
    // Events: the three lone flips ("+"), the pair and the run of three
    // with a correct bit between each (one event each).
    std::uint64_t events = 0;
    for (const auto& [eventPattern, count] : result.counts.events) events += count;
    EXPECT_EQ(events, 5u);
    ASSERT_EQ(result.counts.events.count("+"), 1u);
    EXPECT_EQ(result.counts.events.at("+"), 3u);
    EXPECT_EQ(result.counts.events.count("+0+0+") + result.counts.events.count("+0-0+") +
                  result.counts.events.count("+0+0-") + result.counts.events.count("+0-0-"),
              1u);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, WrittenErrors,
    testing::Values(Case{"pr4_prbs15_start", Target::PR4, "prbs15", 0, false},
                    Case{"pr4_prbs15_inverted", Target::PR4, "prbs15", 12345, true},
                    Case{"epr4_prbs15_offset", Target::EPR4, "prbs15", 30001, false},
                    Case{"e2pr4_prbs15_inverted", Target::E2PR4, "prbs15", 777, true},
                    Case{"pr4_prbs7_repeating", Target::PR4, "prbs7", 50, true},
                    Case{"epr4_prbs31", Target::EPR4, "prbs31", 1'000'000, false},
                    Case{"pr4_prbs23_inverted", Target::PR4, "prbs23", 4'000'000, true},
                    Case{"epr4_file_repeating", Target::EPR4, "file", 640, false},
                    Case{"e2pr4_file_inverted", Target::E2PR4, "file", 3, true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Preambles written over the PRBS lose sync and find it again at the same
// alignment: only their stretches are left out, and the errors elsewhere
// are counted exactly.
TEST(CaptureCount, PreamblesAreLeftOutAndTheRestCounted) {
    const detect::Pattern pattern = *detect::ParsePattern("prbs15");
    constexpr std::size_t kBits = 40000, kSector = 4000, kPreamble = 200;
    const std::vector<std::uint8_t> truth = Repeated(pattern, 999, kBits);
    std::vector<std::uint8_t> written = truth;
    for (std::size_t x = 0; x < kBits; ++x)
        if (x % kSector < kPreamble) written[x] = (x % kSector) % 4 < 2 ? 1 : 0;
    for (const std::size_t x : {300u, 5555u, 12500u, 39000u}) written[x] ^= 1;
    const detect::CaptureCount result = detect::CountCaptureErrors(Levels(written, Target::EPR4), Target::EPR4, pattern);
    EXPECT_EQ(result.counts.bitErrors, 4u);
    EXPECT_EQ(result.syncs, 1u);
    EXPECT_EQ(result.losses, kBits / kSector);
    // Each preamble's stretch, give or take the bits of it that happen to
    // agree with the PRBS at its ends and the levels that reach past them.
    const double perLoss = static_cast<double>(result.unsynchronisedBits) / static_cast<double>(result.losses);
    EXPECT_GT(perLoss, kPreamble - 40.0);
    EXPECT_LT(perLoss, kPreamble + 10.0);
    EXPECT_EQ(result.counts.bits + result.unsynchronisedBits, kBits - 2 * detect::kCaptureEndBits);
}

// A bit lost from the data (a slip) moves the alignment: sync is found
// again at the new one, and no error is counted.
TEST(CaptureCount, ASlipFindsANewAlignment) {
    const detect::Pattern pattern = *detect::ParsePattern("prbs15");
    std::vector<std::uint8_t> written = Repeated(pattern, 0, 20001);
    written.erase(written.begin() + 9000);
    const detect::CaptureCount result = detect::CountCaptureErrors(Levels(written, Target::PR4), Target::PR4, pattern);
    EXPECT_EQ(result.syncs, 2u);
    EXPECT_EQ(result.losses, 1u);
    EXPECT_EQ(result.counts.bitErrors, 0u);
    EXPECT_LT(result.unsynchronisedBits, 200u);
}

TEST(CaptureCount, RefusesAnotherPatternAndTooFewBits) {
    const std::vector<std::uint8_t> written = Repeated(*detect::ParsePattern("prbs15"), 0, 5000);
    const std::vector<double> z = Levels(written, Target::PR4);
    EXPECT_THROW(detect::CountCaptureErrors(z, Target::PR4, *detect::ParsePattern("prbs7")), detect::SyncError);
    const std::vector<double> few(z.begin(), z.begin() + 200);
    EXPECT_THROW(detect::CountCaptureErrors(few, Target::PR4, *detect::ParsePattern("prbs15")), detect::SyncError);
}

// The detector's stretches run side by side decide as one run over the
// whole capture, here at an SNR with many errors.
TEST(CaptureCount, StretchesSideBySideDecideAsOneRun) {
    for (const Target target : {Target::PR4, Target::EPR4, Target::E2PR4}) {
        std::mt19937 random(5);
        std::vector<std::uint8_t> bits(100000);
        for (auto& b : bits) b = random() & 1;
        std::vector<double> z = Levels(bits, target);
        std::normal_distribution<double> noise(0.0, 0.3);
        for (double& v : z) v += noise(random);
        const detect::CaptureDecisions lanes = detect::DetectCapture(z, target);
        std::vector<std::int8_t> one;
        detect::DetectViterbi(z, 0, static_cast<int>(z.size()), signal_model::TargetOrder(target), one);
        EXPECT_TRUE(std::equal(one.begin() + detect::kCaptureEndBits, one.end() - detect::kCaptureEndBits,
                               lanes.viterbi.begin() + detect::kCaptureEndBits))
            << signal_model::TargetName(target);
    }
}

// Through a real capture: a PRBS15 written with errors, sampled at a rate
// that is no multiple of the bit rate, recovered, detected and counted.
TEST(CaptureCount, ARecoveredCaptureCountsItsWrittenErrors) {
    const detect::Pattern pattern = *detect::ParsePattern("prbs15");
    for (const bool inverted : {false, true}) {
        CaptureRecipe recipe;
        recipe.target = Target::EPR4;
        recipe.gain = inverted ? -0.4 : 0.4;
        recipe.offset = 0.1;
        recipe.noise = 0.01;
        recipe.wander = 0.001;
        std::vector<std::uint8_t> data = Repeated(pattern, 4321, 20000);
        const std::set<std::size_t> flips{1000, 5000, 5001, 12345, 18000};
        for (const std::size_t x : flips) data[x] ^= 1;
        recipe.data = data;
        const SyntheticCapture capture = MakeCapture(recipe);
        capture::RecoveryOptions options;
        options.target = Target::EPR4;
        const capture::Recovery r = capture::RecoverBits(capture.samples, options);
        std::vector<double> z(r.bits);
        for (std::size_t k = 0; k < r.bits; ++k) z[k] = r.signal[capture::kRecoveredSamplesPerBit * k + 5];
        const detect::CaptureCount result = detect::CountCaptureErrors(z, Target::EPR4, pattern);
        // The recovered bits may begin or end a bit or two away from the
        // written ones; every flip lies well inside.
        EXPECT_EQ(result.counts.bitErrors, flips.size()) << "inverted " << inverted;
        EXPECT_EQ(result.inverted, inverted != (r.gain < 0));
        EXPECT_EQ(result.unsynchronisedBits, 0u);
    }
}

} // namespace
