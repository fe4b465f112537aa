// The running display without a window: the second thread's counts joining
// the display's around every change, shutting down with a batch in flight,
// and a worker's failure reaching the owner as an error.
#include "display/LiveDisplay.h"
#include "display/Persistence.h"
#include "display/StatisticsTally.h"
#include "measure/EyeStatistics.h"
#include "signal/ReadChannel.h"
#include "signal/SignalModel.h"
#include "signal/WaveformStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

signal_model::ChannelSettings Noisy() {
    signal_model::ChannelSettings settings;
    settings.snrDb = 20.0;
    settings.seed = 3;
    return settings;
}

// A capture-like signal at ten samples per bit, within the picture's range.
std::vector<float> SomeSignal() {
    std::vector<float> signal(4000);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const auto t = static_cast<double>(i);
        signal[i] = static_cast<float>(std::sin(0.0314 * t) * std::cos(0.0021 * t));
    }
    return signal;
}

// Public, so that a case's change can reach it.
class Live : public ::testing::Test {
public:
    static void SetUpTestSuite() { signal_model::BuildPulseTable(); }

    std::vector<std::uint8_t> store = std::vector<std::uint8_t>(std::size_t{display::kPictureRowBytes} * display::kPictureHeight, 0);
    std::vector<std::uint8_t*> rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    // Always allowed a second thread, however many cores the machine has.
    display::LiveDisplay live{true};
    signal_model::ReadChannel channel{Noisy()};

    // The display loop's timed passes: a slice of frames, the picture shown
    // when repaint, the slice ended.
    void Slice(bool repaint) {
        live.DrawSlice(rows.data());
        if (repaint) live.ShowPicture(rows.data(), [] {});
        live.EndSlice();
    }
    // Slices without repaints until done() holds; false when the deadline
    // passed first, however loaded the machine.
    bool SlicesUntil(const std::function<bool()>& done) {
        const Clock::time_point end = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > end) return false;
            Slice(false);
        }
        return true;
    }
};

// While the density view runs, a second thread counts batches of frames
// whose counts join the display's at each repaint. A change made between
// two slices must take them in first (and then clear them with the rest):
// afterwards exactly the traces drawn since are counted, Stop included.
// Another Run keeps the counts: then every trace since the last clear is.
// Before each change and before Stop, the second thread holds counts not
// yet added (or batches not yet counted), so that a change that forgot them
// would show.
TEST_F(Live, AChangeWhileDensityRunsKeepsExactlyTheTracesDrawnSince) {
    const std::vector<float> signal = SomeSignal();
    const struct {
        const char* name;
        bool clears;
        std::function<void(Live&)> change;
    } cases[] = {
        {"seed", true, [](Live& t) {
             signal_model::ChannelSettings settings = t.live.GetChannelSettings();
             settings.seed += 1;
             t.live.SetChannelSettings(settings);
             t.channel = signal_model::ReadChannel(settings);
             t.live.Synthesize(t.channel);
             t.live.Clear(t.rows.data());
         }},
        {"another Run", false, [](Live& t) { t.live.Synthesize(t.channel); }},
        {"clear", true, [](Live& t) { t.live.Clear(t.rows.data()); }},
        {"scale", true, [](Live& t) {
             t.live.SetScale(display::ScaleChoice::Fit);
             t.live.Clear(t.rows.data());
         }},
        {"target", true, [](Live& t) {
             signal_model::ChannelSettings settings = t.live.GetChannelSettings();
             settings.target = signal_model::Target::EPR4;
             t.live.SetChannelSettings(settings);
             t.live.Clear(t.rows.data());
         }},
        {"persistence", true, [](Live& t) { t.live.SetPersistence(display::Persistence::Density(), t.rows.data()); }},
        {"signal", true, [&signal](Live& t) {
             t.live.ShowSignal(signal, nullptr);
             t.live.Clear(t.rows.data());
         }},
        {"model", true, [](Live& t) {
             t.live.ShowModel();
             t.live.Clear(t.rows.data());
         }},
    };
    live.SetChannelSettings(Noisy());
    live.SetPersistence(display::Persistence::Density(), rows.data());
    live.Synthesize(channel);
    std::uint64_t since = live.Stats().traces;  // when the counts were last emptied
    const auto uncounted = [&] { return live.Stats().traces - since > live.Display().Traces(); };
    // Between two slices, as the window's events come, and within a slice,
    // with batches in flight, as no caller does today.
    for (const bool withinSlice : {false, true}) {
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (withinSlice ? " within a slice" : "");
            live.Start();
            if (withinSlice) {
                live.DrawSlice(rows.data());
                ASSERT_TRUE(uncounted()) << name << ": no batch handed over";
            } else {
                ASSERT_TRUE(SlicesUntil(uncounted)) << name << ": the second thread counted nothing";
            }
            c.change(*this);
            if (c.clears) {
                EXPECT_EQ(live.Display().Traces(), 0u) << name;
                EXPECT_EQ(live.Display().LargestCount(), 0u) << name;
                since = live.Stats().traces;
            }
            if (withinSlice) live.EndSlice();
            for (int repaint = 0; repaint < 3; ++repaint) Slice(true);
            ASSERT_TRUE(SlicesUntil(uncounted)) << name << ": the second thread counted nothing";
            live.Stop();
            EXPECT_GT(live.Stats().traces, since) << name;
            EXPECT_EQ(live.Display().Traces(), live.Stats().traces - since) << name;
        }
    }
}

// The statistics hold every waveform drawn since the last change, each once:
// the Run's, then each fresh one as its first frame draws it, exactly as
// adding them in turn gives; a change empties them, and the waveform frames
// go on drawing is added again; a shown signal adds nothing.
TEST_F(Live, StatisticsHoldEachWaveformDrawnSinceTheLastChangeOnce) {
    const auto frames = [&](int count) {
        for (int f = 0; f < count; ++f) live.RenderFrame(rows.data(), [] {});
    };
    const auto expectFigures = [](const measure::EyeStatistics& got, const measure::EyeStatistics& expected,
                                  const std::string& where) {
        ASSERT_EQ(got.Waveforms(), expected.Waveforms()) << where;
        ASSERT_EQ(got.Instants(), expected.Instants()) << where;
        const measure::EyeMeasurements a = got.Figures(), b = expected.Figures();
        for (std::size_t l = 0; l < b.levels.size(); ++l) {
            EXPECT_EQ(a.levels[l].mean, b.levels[l].mean) << where << ", level " << l;
            EXPECT_EQ(a.levels[l].std, b.levels[l].std) << where << ", level " << l;
            EXPECT_EQ(a.levels[l].min, b.levels[l].min) << where << ", level " << l;
        }
        for (std::size_t e = 0; e < b.eyes.size(); ++e) {
            EXPECT_EQ(a.eyes[e].width, b.eyes[e].width) << where << ", eye " << e;
            EXPECT_TRUE(std::ranges::equal(got.Crossings(static_cast<int>(e)), expected.Crossings(static_cast<int>(e))))
                << where << ", eye " << e;
        }
    };
    const std::vector<double> levels = signal_model::TargetLevels(signal_model::Target::PR4);

    // The plain Run: every frame draws its waveform, added once.
    signal_model::ReadChannel plain{signal_model::ChannelSettings{}};
    const signal_model::Synthesis run = live.Synthesize(plain);
    frames(3);
    measure::EyeStatistics expected(levels);
    expected.Add(run.waveform, run.instantLevels);
    expectFigures(live.Statistics(), expected, "plain Run");
    live.Clear(rows.data());
    EXPECT_EQ(live.Statistics().Instants(), 0u);
    frames(1);
    expectFigures(live.Statistics(), expected, "plain Run after Clear");

    // Fresh waveforms, each serving kFramesPerWaveform frames in lockstep:
    // the Run's, then three of the sequence.
    live.SetWaveformsInLockstep(true);
    live.SetChannelSettings(Noisy());
    EXPECT_EQ(live.Statistics().Instants(), 0u);
    const signal_model::Synthesis noisyRun = live.Synthesize(channel);
    frames(3 * signal_model::kFramesPerWaveform + 1);
    expected.Clear();
    expected.Add(noisyRun.waveform, noisyRun.instantLevels);
    signal_model::WaveformSequence sequence(Noisy());
    signal_model::Synthesis last;
    for (int w = 0; w < 3; ++w) {
        last = sequence.Next();
        expected.Add(last.waveform, last.instantLevels);
    }
    expectFigures(live.Statistics(), expected, "fresh waveforms");

    // A change clears them; the waveform in hand is added at its next frame.
    live.SetScale(display::ScaleChoice::Fit);
    EXPECT_EQ(live.Statistics().Instants(), 0u);
    frames(1);
    expected.Clear();
    expected.Add(last.waveform, last.instantLevels);
    expectFigures(live.Statistics(), expected, "after a change of scale");

    // A new sampling phase rebuilds them to sample there.
    signal_model::ChannelSettings phased = Noisy();
    phased.phase = 0.25;
    live.SetChannelSettings(phased);
    EXPECT_EQ(live.Statistics().Instants(), 0u);
    EXPECT_EQ(live.Statistics().Phase(), 0.25);
    signal_model::ReadChannel phasedChannel{phased};
    const signal_model::Synthesis phasedRun = live.Synthesize(phasedChannel);
    frames(1);
    measure::EyeStatistics atPhase(levels, 0.25);
    atPhase.Add(phasedRun.waveform, phasedRun.instantLevels);
    expectFigures(live.Statistics(), atPhase, "at phase 0.25");

    const std::vector<float> signal = SomeSignal();
    live.ShowSignal(signal, nullptr);
    frames(60);
    EXPECT_EQ(live.Statistics().Instants(), 0u);
}

// A Clear drops what was posted before it, whether the thread has added it
// yet or not (posted in a burst, most are still waiting or being added);
// what is posted after it is added, once.
TEST(StatisticsTally, AClearDropsEverythingPostedBeforeIt) {
    signal_model::BuildPulseTable();
    const auto synthesis = std::make_shared<const signal_model::Synthesis>(signal_model::ReadChannel(Noisy()).Synthesize());
    const std::vector<double> levels = signal_model::TargetLevels(signal_model::Target::PR4);
    display::StatisticsTally tally(levels);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 8; ++i) tally.Post(synthesis);
        tally.Clear();
        tally.Post(synthesis);
        measure::EyeStatistics taken(levels);
        tally.TakeInto(taken);
        ASSERT_EQ(taken.Waveforms(), 1u) << "round " << round;
        ASSERT_EQ(taken.Instants(), static_cast<std::uint64_t>(measure::kInstantCount)) << "round " << round;
    }
}

// A burst far longer than the queue holds: the poster waits for room rather
// than keeping every waveform alive, and nothing posted is lost.
TEST(StatisticsTally, ALongBurstWaitsForRoomAndLosesNothing) {
    signal_model::BuildPulseTable();
    const auto synthesis = std::make_shared<const signal_model::Synthesis>(signal_model::ReadChannel(Noisy()).Synthesize());
    const std::vector<double> levels = signal_model::TargetLevels(signal_model::Target::PR4);
    display::StatisticsTally tally(levels);
    constexpr std::size_t kPosted = 3 * display::StatisticsTally::kMaxQueued;
    for (std::size_t i = 0; i < kPosted; ++i) {
        tally.Post(synthesis);
        // The queue's jobs and the one being added hold it; nothing else.
        ASSERT_LE(static_cast<std::size_t>(synthesis.use_count()), display::StatisticsTally::kMaxQueued + 2);
    }
    measure::EyeStatistics taken(levels);
    tally.TakeInto(taken);
    EXPECT_EQ(taken.Waveforms(), kPosted);
}

// Destroying the display with batches in flight (one just handed over, one
// maybe waiting) and a worker synthesising: the destructor waits for them,
// and whatever a batch reads stays alive until it is counted, then is let go.
TEST_F(Live, ShutsDownWithABatchInFlight) {
    const struct {
        const char* name;
        bool signal;
    } cases[] = {{"fresh waveforms", false}, {"a signal", true}};
    for (const auto& c : cases) {
        for (int round = 0; round < 10; ++round) {
            std::weak_ptr<const void> read;
            {
                display::LiveDisplay shut(true);
                shut.SetChannelSettings(Noisy());
                shut.SetPersistence(display::Persistence::Density(), rows.data());
                shut.Synthesize(channel);
                if (c.signal) {
                    auto signal = std::make_shared<const std::vector<float>>(SomeSignal());
                    shut.ShowSignal(*signal, signal);
                    read = signal;
                }
                shut.Start();
                shut.DrawSlice(rows.data());
                shut.FinishPicture(rows.data());  // hands over the next batch
                if (!c.signal) {
                    // Past a waveform's frames: a fresh one is read by the batches.
                    shut.DrawSlice(rows.data());
                    shut.FinishPicture(rows.data());
                }
                EXPECT_GT(shut.Stats().traces, 0u) << c.name;
            }
            EXPECT_TRUE(read.expired()) << c.name;
        }
    }
}

// Settings the channel refuses fail the fresh-data worker as it makes its
// sequence: the stream hands the exception to whoever takes from it.
TEST(WaveformStream, HandsWhatItsWorkerThrewToTheTaker) {
    signal_model::BuildPulseTable();
    signal_model::ChannelSettings refused = Noisy();
    refused.taps = 4;
    signal_model::WaveformStream waiting(refused);
    EXPECT_THROW(waiting.Take(), std::invalid_argument);
    EXPECT_THROW(waiting.Take(), std::invalid_argument);  // and stays failed
    signal_model::WaveformStream polled(refused);
    const Clock::time_point end = Clock::now() + kDeadline;
    bool thrown = false;
    while (!thrown && Clock::now() < end) {
        try {
            EXPECT_EQ(polled.TryTake(), nullptr);
        } catch (const std::invalid_argument& e) {
            thrown = true;
            EXPECT_NE(std::string(e.what()).find("--taps"), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(thrown);
}

// The live display owns that worker: its failure comes out of the frame
// that needed the next waveform as a LiveDisplayError saying what failed,
// whether the frame waits for the worker or not. The display goes on with
// the waveform in hand, and new settings bring fresh waveforms back.
TEST_F(Live, AFailedWorkerReachesTheOwnerAsAnError) {
    for (const bool lockstep : {true, false}) {
        display::LiveDisplay failing(true);
        failing.SetWaveformsInLockstep(lockstep);
        signal_model::ChannelSettings refused = Noisy();
        refused.taps = 4;
        failing.SetChannelSettings(refused);
        failing.Synthesize(channel);
        std::string error;
        const Clock::time_point end = Clock::now() + kDeadline;
        std::uint32_t frames = 0;
        while (error.empty() && Clock::now() < end) {
            try {
                failing.RenderFrame(rows.data(), [] {});
                ++frames;
            } catch (const display::LiveDisplayError& e) {
                error = e.what();
            }
        }
        EXPECT_NE(error.find("fresh waveforms"), std::string::npos) << error;
        EXPECT_NE(error.find("--taps"), std::string::npos) << error;
        // The Run's waveform served its frames before the next was needed.
        EXPECT_GE(frames, signal_model::kFramesPerWaveform) << lockstep;
        if (lockstep) {
            EXPECT_EQ(frames, signal_model::kFramesPerWaveform);
        }
        for (std::uint32_t f = 0; f < 3 * signal_model::kFramesPerWaveform; ++f)
            ASSERT_NO_THROW(failing.RenderFrame(rows.data(), [] {})) << lockstep;
        failing.SetChannelSettings(Noisy());
        for (std::uint32_t f = 0; f < 3 * signal_model::kFramesPerWaveform; ++f)
            ASSERT_NO_THROW(failing.RenderFrame(rows.data(), [] {})) << lockstep;
    }
}

} // namespace
