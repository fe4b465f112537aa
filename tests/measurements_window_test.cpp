// The eye measurements in the window: the Measurements tool window, kept up
// to date by every synthesis, and the eye-height markers, on real widgets on
// the offscreen platform.
#include "measure/ChannelMeasurements.h"
#include "measure/EyeStatistics.h"
#include "measure/MeasurementTable.h"
#include "display/DisplayPalette.h"
#include "display/EyeHeightMarkers.h"
#include "gui/MainForm.h"
#include "gui/MeasurementsWindow.h"
#include "gui/HistogramWindow.h"
#include "signal/SignalModel.h"
#include "signal/ReadChannel.h"
#include "signal/WaveformStream.h"
#include "platform/Application.h"
#include "tests/FormFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

namespace {

// Clicks Stop once the running display has drawn two waveforms' frames
// (lockstep), or after 30 s: a slow build (a sanitizer's) draws fewer frames
// in any fixed time.
void StopAfterTwoWaveforms(gui::TForm1* form) {
    const std::uint64_t from = form->Stats().frames;
    auto* poll = new QTimer(form);
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(poll, &QTimer::timeout, form, [form, poll, from, started] {
        if (form->Stats().frames - from >= 2 * signal_model::kFramesPerWaveform + 1 ||
            std::chrono::steady_clock::now() - started > std::chrono::seconds(30)) {
            poll->stop();
            poll->deleteLater();
            form->Button2->click();
        }
    });
    poll->start(20);
}

class Measurements : public FormFixture {
protected:
    // Run, with action once the display runs, and Stop 100 ms later.
    void RunBriefly(std::function<void()> action = {}) {
        After(50, [action] {
            if (action) action();
        });
        After(150, [this] { form->Button2->click(); });
        form->Button1->click();
    }
    QAction* MenuEntry(const QString& text) const {
        for (QAction* action : form->PictureMenu->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // What the window must show for the waveform synthesised last.
    QString Expected(const signal_model::ChannelSettings& settings) const {
        const measure::EyeMeasurements figures = measure::MeasureSynthesis(form->LastSynthesis(), settings.target);
        return QString::fromStdString(measure::FormatMeasurementTable(figures, measure::SettingFields(settings)));
    }
    QImage Shown() const { return form->xmg->GetCanvas().Picture(); }

};

TEST_F(Measurements, WindowShowsTheFiguresOfEverySynthesisAndCopiesThem) {
    EXPECT_FALSE(form->HasMeasurements());
    QAction* open = MenuEntry("&Measurements...");
    ASSERT_NE(open, nullptr);
    open->trigger();
    gui::MeasurementsWindow* window = form->GetMeasurementsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "Measurements");
    EXPECT_FALSE(window->CopyButton->isEnabled());  // nothing measured before the first Run
    EXPECT_TRUE(window->TableText().isEmpty());

    // Run: the first Run's waveform, measured.
    RunBriefly();
    ASSERT_TRUE(form->HasMeasurements());
    EXPECT_EQ(window->TableText(), Expected({}));
    // A row per level, a row per eye, and the four overall figures with the
    // settings that applied: target, channel, SNR and jitter.
    EXPECT_EQ(window->Tables[0]->rowCount(), 3);
    EXPECT_EQ(window->Tables[1]->rowCount(), 2);
    EXPECT_EQ(window->Tables[2]->rowCount(), 4 + 4);
    EXPECT_EQ(window->Tables[0]->item(0, 1)->text(), "-1");
    EXPECT_EQ(window->Tables[0]->horizontalHeaderItem(4)->text(), "Std dev");
    EXPECT_TRUE(window->CopyButton->isEnabled());

    // A settings change while running: a new waveform, measured at once.
    signal_model::ChannelSettings noisy;
    noisy.target = signal_model::Target::EPR4;
    noisy.snrDb = 24.0;
    QString whileRunning;
    RunBriefly([&] {
        form->SetChannelSettings(noisy);
        whileRunning = window->TableText();
    });
    EXPECT_EQ(whileRunning, Expected(noisy));
    EXPECT_EQ(window->Tables[0]->rowCount(), 5);
    EXPECT_EQ(window->Tables[1]->rowCount(), 4);
    EXPECT_EQ(window->Tables[2]->rowCount(), 4 + 5);  // noise draws from the seed: shown
    EXPECT_TRUE(whileRunning.contains("\tepr4\tideal\t2\t15\t24\t0\t1\n"));

    // Stopped, a change synthesises at once: the figures follow the new
    // settings, and the picture made with the old ones is cleared.
    const signal_model::Synthesis before = form->LastSynthesis();
    form->SetChannelSettings({});
    EXPECT_NE(form->LastSynthesis().waveform, before.waveform);
    EXPECT_EQ(window->TableText(), Expected({}));
    EXPECT_EQ(window->Tables[0]->rowCount(), 3);
    EXPECT_EQ(window->Tables[1]->rowCount(), 2);
    EXPECT_EQ(window->Tables[2]->rowCount(), 4 + 4);
    const auto picture = form->xmg->Rows[0][0];
    EXPECT_TRUE(std::none_of(picture, picture + std::size_t{display::kPictureRowBytes} * display::kPictureHeight,
                             [](std::uint8_t b) { return b >= display::kTraceRampFirst; }));  // no trace left

    QApplication::clipboard()->clear();
    QTest::mouseClick(window->CopyButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), window->TableText());

    // Closed and opened again: the same window, where the user left it.
    ExpectReopensInPlace(window, [this]() -> QWidget* {
        form->ShowMeasurementsWindow();
        return form->GetMeasurementsWindow();
    });
}

// While fresh waveforms are drawn, the figures come from the statistics of
// all of them, and the window says how many; a new Run's figures are its
// own waveform's again, without that line, until the display has drawn.
TEST_F(Measurements, FiguresComeFromEveryWaveformDrawnAndTheWindowSaysHowMany) {
    signal_model::ChannelSettings noisy;
    noisy.snrDb = 16.0;
    form->SetChannelSettings(noisy);
    form->ShowMeasurementsWindow();
    gui::MeasurementsWindow* window = form->GetMeasurementsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Source->isVisible());
    form->SetWaveformsInLockstep(true);  // each waveform serves its 47 frames
    StopAfterTwoWaveforms(form.get());
    form->Button1->click();

    const measure::EyeStatistics& statistics = form->Statistics();
    ASSERT_GE(statistics.Waveforms(), 2u) << "the display drew fewer than 48 frames in 30 s";
    EXPECT_EQ(statistics.Instants(), statistics.Waveforms() * measure::kInstantCount);
    EXPECT_EQ(window->TableText().toStdString(),
              measure::FormatMeasurementTable(statistics.Figures(), measure::SettingFields(noisy)));
    EXPECT_NE(window->TableText(), Expected(noisy));  // not the one waveform's
    EXPECT_TRUE(window->Source->isVisible());
    const QString count = QString::number(statistics.Instants());
    EXPECT_TRUE(window->Source->text().startsWith("From " + count.left(count.size() - 3) + "," + count.right(3) +
                                                  " instants of " + QString::number(statistics.Waveforms()) +
                                                  " waveforms"))
        << window->Source->text().toStdString();

    form->BeginRun();  // a Run while stopped: its own waveform's figures
    EXPECT_EQ(window->TableText(), Expected(noisy));
    EXPECT_FALSE(window->Source->isVisible());
}

// The Histograms window sets the level cursor on the first eye's threshold
// as it opens, and shows every instant's value at the time cursor and the
// level's crossings once the display has drawn; a moved level starts its
// count afresh.
TEST_F(Measurements, HistogramWindowShowsTheStatisticsAtItsCursors) {
    signal_model::ChannelSettings noisy;
    noisy.target = signal_model::Target::EPR4;
    noisy.snrDb = 20.0;
    form->SetChannelSettings(noisy);
    QAction* open = MenuEntry("Histo&grams at cursors...");
    ASSERT_NE(open, nullptr);
    open->trigger();
    gui::HistogramWindow* window = form->GetHistogramWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Level->value(), -0.75);
    EXPECT_EQ(form->Statistics().CursorLevel(), -0.75);

    form->SetWaveformsInLockstep(true);
    window->Time->setValue(0.2);
    StopAfterTwoWaveforms(form.get());
    form->Button1->click();
    const measure::EyeStatistics& statistics = form->Statistics();
    ASSERT_GE(statistics.Waveforms(), 2u);
    EXPECT_EQ(window->ValueTotal(), statistics.Instants());
    const auto crossings = statistics.CursorCrossings();
    EXPECT_EQ(window->CrossingTotal(), std::accumulate(crossings.begin(), crossings.end(), std::uint64_t{0}));
    EXPECT_GT(window->CrossingTotal(), 0u);

    window->Level->setValue(0.25);
    EXPECT_EQ(form->Statistics().CursorLevel(), 0.25);
    EXPECT_TRUE(std::ranges::all_of(form->Statistics().CursorCrossings(), [](std::uint64_t c) { return c == 0; }));

    // A new sampling phase moves the time cursor to the sampling point.
    noisy.phase = -0.3;
    form->SetChannelSettings(noisy);
    StopAfterTwoWaveforms(form.get());
    form->Button1->click();
    EXPECT_EQ(form->Statistics().Phase(), -0.3);
    EXPECT_DOUBLE_EQ(window->Time->value(), -0.3);
    EXPECT_EQ(window->ValueTotal(), form->Statistics().Instants());
}

TEST_F(Measurements, EyeHeightMarkersAreOffByDefaultAndOwnTheirPaletteEntryOnlyWhileShown) {
    std::array<std::uint8_t, display::kPaletteBytes> display{};
    display::WriteDisplayPalette(display.data());
    QAction* toggle = MenuEntry("Show eye &height");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isCheckable());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(form->ShowsEyeHeight());
    EXPECT_EQ(std::memcmp(form->xmg->PaletteData, display.data(), display.size()), 0);

    toggle->trigger();
    EXPECT_TRUE(form->ShowsEyeHeight());
    std::array<std::uint8_t, display::kPaletteBytes> withMarker = display;
    withMarker[4 * display::kEyeHeightColour] = display::kEyeHeightRed;
    withMarker[4 * display::kEyeHeightColour + 1] = display::kEyeHeightGreen;
    withMarker[4 * display::kEyeHeightColour + 2] = display::kEyeHeightBlue;
    withMarker[4 * display::kClosedEyeColour] = display::kClosedEyeRed;
    withMarker[4 * display::kClosedEyeColour + 1] = display::kClosedEyeGreen;
    withMarker[4 * display::kClosedEyeColour + 2] = display::kClosedEyeBlue;
    EXPECT_EQ(std::memcmp(form->xmg->PaletteData, withMarker.data(), withMarker.size()), 0);

    RunBriefly();
    const QRgb marker = qRgb(display::kEyeHeightRed, display::kEyeHeightGreen, display::kEyeHeightBlue);
    // PR4's lower eye spans rows 99 to 199 (-1 to 0, a hair either side);
    // at row 180 the bars flank the crosshair's vertical stroke at 125.
    const QImage shown = Shown();
    for (int x : {124, 126, 374, 376}) EXPECT_EQ(shown.pixel(x, 399 - 180), marker) << "column " << x;
    EXPECT_EQ(shown.pixel(125, 399 - 150), qRgb(0, 128, 0));  // the crosshair stays on top
    EXPECT_EQ(shown.pixel(124, 399 - 250), qRgb(0, 128, 0));
    EXPECT_NE(shown.pixel(200, 399 - 180), marker);

    toggle->trigger();
    EXPECT_FALSE(form->ShowsEyeHeight());
    EXPECT_EQ(std::memcmp(form->xmg->PaletteData, display.data(), display.size()), 0);
    RunBriefly();
    const QImage after = Shown();
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) ASSERT_NE(after.pixel(x, y), marker) << "(" << x << "," << y << ")";
}

} // namespace
