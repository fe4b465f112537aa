// The Channel tool window's controls: values shown as they are set, and an
// edit that changes its own setting and no other.
#include "gui/ChannelWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

signal_model::ChannelSettings Lorentzian(double density, std::optional<double> snrDb, double jitter) {
    signal_model::ChannelSettings s;
    s.channel = signal_model::ChannelKind::Lorentzian;
    s.density = density;
    s.snrDb = snrDb;
    s.jitter = jitter;
    return s;
}

TEST(ChannelWindow, ShowsEachValueAsItIsSet) {
    struct Case {
        signal_model::ChannelSettings settings;
        const char* density;
        const char* snr;
        const char* jitter;
    };
    const Case cases[] = {
        // As the command line sets them: nothing rounded.
        {Lorentzian(2.555, 20.05, 0.0004), "2.555 PW50/T", "20.05 dB", "0.04 % of T"},
        {Lorentzian(3.14159, 7.125, 0.12345), "3.14159 PW50/T", "7.125 dB", "12.345 % of T"},
        // Round values keep their look.
        {signal_model::ChannelSettings{}, "2.00 PW50/T", "off", "0.0 % of T"},
        {Lorentzian(0.5, 0.0, 0.3), "0.50 PW50/T", "0.0 dB", "30.0 % of T"},
    };
    gui::ChannelWindow window(nullptr);
    for (const Case& c : cases) {
        window.SetSettings(c.settings);
        EXPECT_EQ(window.Density->text().toStdString(), c.density);
        EXPECT_EQ(window.Snr->text().toStdString(), c.snr);
        EXPECT_EQ(window.Jitter->text().toStdString(), c.jitter);
        EXPECT_EQ(window.Settings(), c.settings) << c.density;
    }
}

// pr4eye --channel lorentzian --density 2.555 --snr 20.05 --jitter 0.04,
// then Up on Seed: only the seed changes, every other setting stays exact.
TEST(ChannelWindow, AnEditChangesOnlyTheSettingTheUserTouched) {
    gui::ChannelWindow window(nullptr);
    const signal_model::ChannelSettings set = Lorentzian(2.555, 20.05, 0.0004);
    window.SetSettings(set);
    std::vector<signal_model::ChannelSettings> changes;
    window.OnChange = [&](const signal_model::ChannelSettings& s) { changes.push_back(s); };

    QTest::keyClick(window.Seed, Qt::Key_Up);
    signal_model::ChannelSettings expected = set;
    expected.seed = set.seed + 1;
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), expected);

    QTest::keyClick(window.Density, Qt::Key_Up);
    expected.density = window.Density->value();
    EXPECT_NEAR(expected.density, 2.655, 1e-12);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), expected);
    EXPECT_EQ(changes.back().snrDb, 20.05);
    EXPECT_EQ(changes.back().jitter, 0.0004);

    window.Target->setCurrentIndex(2);
    expected.target = signal_model::Target::E2PR4;
    EXPECT_EQ(changes.back(), expected);
    EXPECT_EQ(window.Settings(), expected);
}

// The sampling phase steps in twentieths of T either way from 0, and stops
// at half a bit; each step changes the phase alone.
TEST(ChannelWindow, SamplingPhaseStepsInTwentiethsUpToHalfABit) {
    gui::ChannelWindow window(nullptr);
    signal_model::ChannelSettings expected = Lorentzian(2.555, 20.05, 0.0004);
    window.SetSettings(expected);
    EXPECT_EQ(window.Phase->text().toStdString(), "0.00 T");
    std::vector<signal_model::ChannelSettings> changes;
    window.OnChange = [&](const signal_model::ChannelSettings& s) { changes.push_back(s); };
    const struct {
        Qt::Key key;
        double phase;
        const char* shown;
    } steps[] = {{Qt::Key_Up, 0.05, "0.05 T"}, {Qt::Key_Down, 0.0, "0.00 T"}, {Qt::Key_Down, -0.05, "-0.05 T"}};
    for (const auto& step : steps) {
        QTest::keyClick(window.Phase, step.key);
        expected.phase = step.phase;
        ASSERT_FALSE(changes.empty());
        EXPECT_EQ(changes.back(), expected) << step.shown;
        EXPECT_EQ(window.Phase->text().toStdString(), step.shown);
    }
    EXPECT_FALSE(std::signbit(changes[1].phase));  // back at 0, not -0
    for (int i = 0; i < 12; ++i) QTest::keyClick(window.Phase, Qt::Key_PageUp);
    EXPECT_EQ(window.Settings().phase, 0.5);
    expected.phase = -0.35;
    window.SetSettings(expected);
    EXPECT_EQ(window.Phase->text().toStdString(), "-0.35 T");
}

} // namespace
