// The main form with real widgets on the offscreen platform: layout, palette,
// focus, and Run, Stop and Close driven through the display loop.
#include "gui/ChannelWindow.h"
#include "display/ContourOverlay.h"
#include "display/EyeHeightMarkers.h"
#include "gui/BathtubWindow.h"
#include "display/FrameRenderer.h"
#include "gui/MainForm.h"
#include "gui/MeasurementsWindow.h"
#include "signal/SignalModel.h"
#include "platform/Application.h"
#include "tests/FormFixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QTest>
#include <QTemporaryDir>
#include <QFile>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

class MainForm : public FormFixture {
protected:
    QImage Shown() const { return form->xmg->GetCanvas().Picture(); }
    QImage Surface() const { return form->GetCanvas().Picture(); }
    static bool Black(QRgb c) { return (c & 0xFFFFFF) == 0; }

    // Runs the display until done() holds, checked every few milliseconds
    // inside the running loop, and stops it; false when done() did not come
    // within the deadline, however loaded the machine.
    bool RunUntil(const std::function<bool()>& done, int deadlineMs = 20000) {
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        bool met = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            met = done();
            if (met || clock.elapsed() > deadlineMs) {
                poll.stop();
                form->Button2->click();
            }
        });
        poll.start(5);
        form->Button1->click();
        return met;
    }
    // At least frames frames presented since the run began.
    std::function<bool()> Presented(int frames) {
        auto count = std::make_shared<int>(0);
        auto last = std::make_shared<QImage>();
        return [this, count, last, frames] {
            const QImage now = Shown();
            if (now != *last) ++*count, *last = now;
            return *count >= frames;
        };
    }
    std::vector<std::uint8_t> Bitmap() const {
        const std::uint8_t* p = form->xmg->Rows[0][0];
        return std::vector<std::uint8_t>(p, p + display::kPictureRowBytes * display::kPictureHeight);
    }
};

TEST_F(MainForm, LaysOutTheWindowAsStored) {
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4");
    EXPECT_EQ(form->size(), QSize(589, 469));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // the user cannot resize it
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form->xmg->geometry(), QRect(50, 20, 500, 400));
    EXPECT_EQ(form->Button1->geometry(), QRect(160, 432, 75, 25));
    EXPECT_EQ(form->Button2->geometry(), QRect(376, 432, 75, 25));
    EXPECT_EQ(form->Button1->text(), "&Run");
    EXPECT_EQ(form->Button2->text(), "&Stop");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->xmg->PaletteFile, "oscfade1.pal");
    // Tab order: Run, then Stop; the image takes no focus.
    form->Button1->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

TEST_F(MainForm, SizesBitmapsAndSetsTheDisplayPalette) {
    for (int k : {0, 1}) {
        EXPECT_EQ(form->xmg->Bmp[k]->Width(), 504);
        EXPECT_EQ(form->xmg->Bmp[k]->Height(), 400);
        ASSERT_EQ(form->xmg->Rows[k].size(), 400u);
        EXPECT_EQ(form->xmg->Rows[k][1] - form->xmg->Rows[k][0], 504);
        const auto& colours = form->xmg->Bmp[k]->GetPalette()->Colours();
        EXPECT_EQ(colours[127], qRgb(0, 248, 248));
        EXPECT_EQ(colours[96], qRgb(0, 0, 0));
        EXPECT_EQ(colours[10], qRgb(0, 255, 0));
        EXPECT_EQ(colours[2], qRgb(0, 128, 0));
        for (int i = 0; i < 256; ++i)
            if (i != 2 && i != 10 && (i < 97 || i > 127)) {
                EXPECT_EQ(colours[i], qRgb(0, 0, 0)) << "entry " << i;
            }
    }
    EXPECT_EQ(form->xmg->Bmp[2]->Width(), 0);  // bitmap 2 is never used
    EXPECT_EQ(signal_model::PulseTable[95], 1.0f);           // the transition response is built
}

TEST_F(MainForm, BeforeRunShowsTheBlankBitmapAndNoAxis) {
    const QImage shown = Shown();
    ASSERT_EQ(shown.size(), QSize(500, 400));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) ASSERT_TRUE(Black(shown.pixel(x, y)));
    for (int y = 70; y < 370; ++y) ASSERT_FALSE(Black(Surface().pixel(40, y))) << "axis at y " << y;
}

TEST_F(MainForm, StopBeforeAnyRunOnlyMovesTheFocus) {
    form->Button2->SetFocus();
    form->Button2->click();
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    EXPECT_TRUE(Black(Shown().pixel(0, 0)));  // nothing was drawn
}

TEST_F(MainForm, RunThenStopKeepsTheLastPresentedFrame) {
    bool focusOnStop = false;
    After(100, [&] {
        focusOnStop = QApplication::focusWidget() == form->Button2;
        form->Button2->click();
    });
    form->Button1->click();  // returns when the display has stopped
    EXPECT_TRUE(focusOnStop);
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
    EXPECT_FALSE(gui::TForm1::DisplayRunning());

    const QImage shown = Shown();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 255, 0));        // border
    EXPECT_EQ(shown.pixel(125, 399 - 250), qRgb(0, 128, 0));  // a crosshair
    // The picture is bitmap 0 one fade before: every pixel is its value + 1 step
    // through the palette, so the shown frame is what was presented.
    int traces = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) traces += shown.pixel(x, y) == qRgb(0, 248, 248);
    EXPECT_GT(traces, 1000);
    QApplication::processEvents();
    EXPECT_EQ(Shown(), shown);  // kept after Stop
    // The axis stays on the form's surface through repaints.
    form->repaint();
    const QImage surface = form->grab().toImage();
    for (int y = 70; y < 370; ++y) ASSERT_TRUE(Black(surface.pixel(40, y))) << "axis at y " << y;
    for (int x = 32; x <= 40; ++x) EXPECT_TRUE(Black(surface.pixel(x, 220))) << "major tick at x " << x;
    EXPECT_FALSE(Black(surface.pixel(31, 220)));
}

TEST_F(MainForm, RunWhileRunningHandsOverTheWaveformWithoutNesting) {
    std::array<float, signal_model::kWaveformLength> first{};
    bool pressesReturned = false;
    bool stillRunning = false;
    After(50, [&] {
        first = signal_model::Waveform;
        // Thousands of presses: each returns at once, and the loop goes on.
        for (int i = 0; i < 2000; ++i) form->Button1->click();
        pressesReturned = true;
        stillRunning = gui::TForm1::DisplayRunning() && !gui::StopRequested;
    });
    After(150, [&] { form->Button2->click(); });  // one Stop ends it all
    form->Button1->click();
    EXPECT_TRUE(pressesReturned);
    EXPECT_TRUE(stillRunning);
    EXPECT_NE(signal_model::Waveform, first);
    EXPECT_FALSE(gui::TForm1::DisplayRunning());
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

TEST_F(MainForm, AccessKeysPressRunAndStop) {
    // An access key presses its button as a click would, after the button's
    // short pressed-down animation.
    bool ranWithFocusOnStop = false;
    After(300, [&] {
        ranWithFocusOnStop = gui::TForm1::DisplayRunning() && QApplication::focusWidget() == form->Button2;
        QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
    });
    QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return gui::StopRequested && !gui::TForm1::DisplayRunning(); }, 5000));
    EXPECT_TRUE(ranWithFocusOnStop);
    EXPECT_EQ(Shown().pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

TEST_F(MainForm, SpaceOnTheFocusedButtonPressesIt) {
    // Run leaves the focus on Stop, so Space stops; Stop leaves it on Run.
    After(100, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); });
    form->Button1->SetFocus();
    QTest::keyClick(form->Button1, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([] { return gui::StopRequested && !gui::TForm1::DisplayRunning(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

TEST_F(MainForm, RunStopRunContinuesFromTheFadedPicture) {
    After(50, [&] { form->Button2->click(); });
    form->Button1->click();
    std::vector<std::uint8_t> afterFirst(form->xmg->Rows[0][0], form->xmg->Rows[0][0] + 504 * 400);
    // One frame of the second Run: anything of the first that no new trace
    // covers shows one step dimmer, not cleared.
    After(0, [&] { form->Button2->click(); });
    form->Button1->click();
    const std::uint8_t* now = form->xmg->Rows[0][0];
    int carried = 0;
    for (std::size_t i = 0; i < afterFirst.size(); ++i)
        carried += afterFirst[i] > 97 && afterFirst[i] < 127 && now[i] == afterFirst[i] - 1;
    EXPECT_GT(carried, 100);
}

// A context-menu request as the window system delivers it: to the widget
// under the mouse, or to the focus widget for the menu key.
bool RequestMenu(QWidget* widget, QContextMenuEvent::Reason reason, QPoint at = {10, 10}) {
    QContextMenuEvent event(reason, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

TEST_F(MainForm, PictureMenuOpensTheChannelWindowByMouseAndKey) {
    // A right-click on a button opens nothing; on the picture, the menu.
    RequestMenu(form->Button1, QContextMenuEvent::Mouse);
    EXPECT_FALSE(form->PictureMenu->isVisible());
    RequestMenu(form->xmg, QContextMenuEvent::Mouse, {250, 200});
    ASSERT_TRUE(form->PictureMenu->isVisible());
    form->PictureMenu->close();
    // The menu key, with the focus on a button.
    form->Button1->SetFocus();
    RequestMenu(form->Button1, QContextMenuEvent::Keyboard);
    ASSERT_TRUE(form->PictureMenu->isVisible());
    const QList<QAction*> actions = form->PictureMenu->actions();
    const auto channel =
        std::find_if(actions.begin(), actions.end(), [](QAction* a) { return a->text() == "&Channel..."; });
    ASSERT_NE(channel, actions.end());
    (*channel)->trigger();
    form->PictureMenu->close();

    gui::ChannelWindow* window = form->GetChannelWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "Channel");
    EXPECT_EQ(window->Settings(), signal_model::ChannelSettings{});
    EXPECT_FALSE(window->Density->isEnabled());  // the ideal channel has no density
    // Closed and opened again, it is the same window in the same place.
    ExpectReopensInPlace(window, [this]() -> QWidget* {
        form->ShowChannelWindow();
        return form->GetChannelWindow();
    });
}

TEST_F(MainForm, ChannelChangesTakeEffectAtOnceWhileRunningAndAtRunOtherwise) {
    form->ShowChannelWindow();
    gui::ChannelWindow* window = form->GetChannelWindow();
    // Stopped: kept for the next Run, the waveform stays.
    const auto before = signal_model::Waveform;
    window->Snr->setValue(20.0);
    EXPECT_EQ(form->GetChannelSettings().snrDb, 20.0);
    EXPECT_EQ(signal_model::Waveform, before);
    window->Snr->setValue(gui::kSnrOffPosition);  // "off"
    EXPECT_EQ(window->Snr->text(), "off");
    EXPECT_FALSE(form->GetChannelSettings().snrDb.has_value());
    // A typed even number of taps becomes the next odd one.
    window->Channel->setCurrentIndex(1);
    EXPECT_TRUE(window->Taps->isEnabled());
    window->Taps->setValue(8);
    EXPECT_EQ(window->Taps->value(), 9);
    EXPECT_EQ(form->GetChannelSettings().taps, 9);
    window->Channel->setCurrentIndex(0);

    std::array<float, signal_model::kWaveformLength> running{};
    bool stillRunning = false;
    After(50, [&] {
        running = signal_model::Waveform;
        window->Target->setCurrentIndex(1);  // EPR4
        stillRunning = gui::TForm1::DisplayRunning() && !gui::StopRequested;
    });
    // Stopped once a frame with the EPR4 crosshairs has been shown, however
    // long that takes on a loaded machine.
    const bool shownEpr4 = RunUntil([&] { return stillRunning && Shown().pixel(105, 399 - 275) == qRgb(0, 128, 0); });
    EXPECT_TRUE(shownEpr4) << "no frame with the EPR4 crosshairs was shown";
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(form->GetChannelSettings().target, signal_model::Target::EPR4);
    EXPECT_NE(signal_model::Waveform, running);  // a new waveform, and the display went on
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for EPR4");
    // The crosshairs sit on the EPR4 thresholds: +0.75 is row 275, and the
    // PR4 threshold row 250 carries no cross any more.
    const QImage shown = Shown();
    EXPECT_EQ(shown.pixel(105, 399 - 275), qRgb(0, 128, 0));
    EXPECT_EQ(shown.pixel(375, 399 - 125), qRgb(0, 128, 0));
    EXPECT_NE(shown.pixel(105, 399 - 250), qRgb(0, 128, 0));
}

// While stopped, the picture changes only as the user asks: the markers come
// and go over the last frame as it was shown, and a new target waits for
// the next Run with its crosshairs and caption.
TEST_F(MainForm, AStoppedPictureChangesOnlyAsAsked) {
    ASSERT_TRUE(RunUntil(Presented(3)));
    const QImage stopped = Shown();
    const std::vector<std::uint8_t> bitmap = Bitmap();
    ASSERT_EQ(stopped.pixel(0, 0), qRgb(0, 255, 0));  // the border

    const QRgb marker = qRgb(display::kEyeHeightRed, display::kEyeHeightGreen, display::kEyeHeightBlue);
    const auto onlyMarkersAdded = [&](const QImage& shown) {
        int markers = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x) {
                if (shown.pixel(x, y) == marker && stopped.pixel(x, y) != marker) {
                    ++markers;
                    continue;
                }
                if (shown.pixel(x, y) != stopped.pixel(x, y)) {
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") changed";
                    return 0;
                }
            }
        return markers;
    };
    form->SetShowEyeHeight(true);
    EXPECT_GT(onlyMarkersAdded(Shown()), 0);
    form->SetShowEyeHeight(false);
    EXPECT_TRUE(Shown() == stopped) << "turned off, the markers leave the picture as it was";
    EXPECT_TRUE(Bitmap() == bitmap) << "the next Run goes on from the bitmap as the display left it";

    // A new target while stopped renews the picture's meaning as a whole: the
    // caption, the crosshairs and the markers are all the new target's, over
    // a cleared picture, never a mix of the two.
    signal_model::ChannelSettings epr4;
    epr4.target = signal_model::Target::EPR4;
    form->SetChannelSettings(epr4);
    EXPECT_EQ(form->windowTitle().toStdString(), "Eye Diagram for EPR4");
    const QImage renewed = Shown();
    EXPECT_EQ(renewed.pixel(0, 0), qRgb(0, 255, 0)) << "the border stays";
    EXPECT_EQ(renewed.pixel(105, 399 - 275), qRgb(0, 128, 0)) << "an EPR4 crosshair";
    EXPECT_NE(renewed.pixel(105, 399 - 250), qRgb(0, 128, 0)) << "no PR4 crosshair";
    form->SetShowEyeHeight(true);
    EXPECT_EQ(Shown().pixel(105, 399 - 275), qRgb(0, 128, 0)) << "the EPR4 crosshair stays on top of the markers";
    form->SetShowEyeHeight(false);
    EXPECT_TRUE(Shown() == renewed);
}

// The contours and the bathtub come from the statistics of what was drawn:
// turned on over a stopped picture, the contours only add pixels in their
// own colours, and turned off they leave the picture and the bitmap as
// they were; the Bathtub window shows both eyes' curves.
TEST_F(MainForm, ContoursAndTheBathtubFollowTheStatistics) {
    signal_model::ChannelSettings noisy;
    noisy.snrDb = 24.0;
    form->SetChannelSettings(noisy);
    ASSERT_TRUE(RunUntil(Presented(200)));
    const QImage stopped = Shown();
    const std::vector<std::uint8_t> bitmap = Bitmap();
    EXPECT_FALSE(form->ShowsContours());

    std::vector<QRgb> colours;
    for (const auto& rgb : display::kContourRgb) colours.push_back(qRgb(rgb[0], rgb[1], rgb[2]));
    form->SetShowContours(true);
    EXPECT_TRUE(form->ContoursAction->isChecked());
    const QImage withContours = Shown();
    int added = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            if (withContours.pixel(x, y) != stopped.pixel(x, y)) {
                ASSERT_NE(std::find(colours.begin(), colours.end(), withContours.pixel(x, y)), colours.end())
                    << "pixel (" << x << "," << y << ")";
                ++added;
            }
    EXPECT_GT(added, 50);
    EXPECT_TRUE(form->ShownPicture().convertToFormat(QImage::Format_RGB32) ==
                withContours.convertToFormat(QImage::Format_RGB32))
        << "Save picture writes what is shown";
    form->SetShowContours(false);
    EXPECT_TRUE(Shown() == stopped);
    EXPECT_TRUE(Bitmap() == bitmap);

    form->ShowBathtubWindow();
    gui::BathtubWindow* bathtub = form->GetBathtubWindow();
    ASSERT_NE(bathtub, nullptr);
    EXPECT_TRUE(bathtub->isVisible());
    ASSERT_EQ(bathtub->Bathtubs().size(), 2u);
    for (const auto& curve : bathtub->Bathtubs()) {
        ASSERT_EQ(curve.size(), 101u);
        EXPECT_LT(curve[50].ber, curve.front().ber);  // lowest at the instant, not at the edge
    }
    EXPECT_EQ(bathtub->Csv().substr(0, 27), "eye,phase,ber,extrapolated\n");
    EXPECT_FALSE(bathtub->Plot->pixmap().isNull());
    QTemporaryDir dir;
    const QString path = dir.filePath("bathtub.csv");
    bathtub->AskForCsvFile = [&] { return path; };
    bathtub->SaveCsv->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), bathtub->Csv());

    // Margins asked for: the Measurements window's figures from the
    // statistics gain each eye's height and width at the rate chosen.
    EXPECT_EQ(form->AtBer(), 1e-12);
    form->ShowMeasurementsWindow();
    form->SetAtBer(1e-9);
    EXPECT_EQ(bathtub->AtBer->currentText(), "1e-09");
    const QString table = form->GetMeasurementsWindow()->TableText();
    EXPECT_TRUE(table.contains("\theight\theight_at_ber\twidth_at_ber\t")) << table.toStdString();
    EXPECT_TRUE(table.contains("\tat_ber\n")) << table.toStdString();
    EXPECT_TRUE(table.contains("\t1e-09\n")) << table.toStdString();
}

// Before any Run there is no picture to keep: a target chosen then (as the
// command line does) names the window at once.
TEST_F(MainForm, ATargetChosenBeforeAnyRunNamesTheWindowAtOnce) {
    signal_model::ChannelSettings epr4;
    epr4.target = signal_model::Target::EPR4;
    form->SetChannelSettings(epr4);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for EPR4");
}

// Every setting that changes what the picture means clears the counts and
// the picture, stopped or running; Run and Stop keep them.
TEST_F(MainForm, EachSettingChangeClearsTheCountsAndThePicture) {
    const struct {
        const char* name;
        void (*change)(signal_model::ChannelSettings&);
    } cases[] = {
        {"target", [](signal_model::ChannelSettings& s) { s.target = signal_model::Target::EPR4; }},
        {"channel", [](signal_model::ChannelSettings& s) { s.channel = signal_model::ChannelKind::Lorentzian; }},
        {"density", [](signal_model::ChannelSettings& s) { s.density = 3.0; }},
        {"taps", [](signal_model::ChannelSettings& s) { s.taps = 21; }},
        {"snr", [](signal_model::ChannelSettings& s) { s.snrDb = 30.0; }},
        {"jitter", [](signal_model::ChannelSettings& s) { s.jitter = 0.05; }},
        {"seed", [](signal_model::ChannelSettings& s) { s.seed = 7; }},
    };
    form->SetPersistence(display::Persistence::Density());
    After(50, [&] { form->Button2->click(); });
    form->Button1->click();
    const std::uint64_t afterRun = form->Display().Traces();
    EXPECT_GT(afterRun, 0u);
    After(50, [&] { form->Button2->click(); });
    form->Button1->click();
    EXPECT_GT(form->Display().Traces(), afterRun);  // Run and Stop do not clear
    for (const auto& c : cases) {
        for (int frame = 0; frame < 5; ++frame) form->DisplayFrame();
        ASSERT_GT(form->Display().LargestCount(), 0u) << c.name;
        signal_model::ChannelSettings settings = form->GetChannelSettings();
        c.change(settings);
        const signal_model::Synthesis before = form->LastSynthesis();
        form->SetChannelSettings(settings);
        EXPECT_EQ(form->Display().LargestCount(), 0u) << c.name;
        EXPECT_EQ(form->Display().Traces(), 0u) << c.name;
        EXPECT_TRUE(std::all_of(form->Display().Counts().begin(), form->Display().Counts().end(),
                                [](std::uint32_t n) { return n == 0; }))
            << c.name;
        EXPECT_NE(form->LastSynthesis().waveform, before.waveform) << c.name;  // synthesised at once
    }
}

// While a density view runs, a second thread counts batches of frames whose
// counts join the display's at each repaint. A change made meanwhile must
// take them in first: afterwards exactly the traces drawn since are counted.
TEST_F(MainForm, AChangeWhileDensityRunsKeepsOnlyTheTracesDrawnSince) {
    const struct {
        const char* name;
        void (*change)(gui::TForm1&);
    } cases[] = {
        {"seed", [](gui::TForm1& f) {
             signal_model::ChannelSettings settings = f.GetChannelSettings();
             settings.seed += 1;
             f.SetChannelSettings(settings);
         }},
        {"clear", [](gui::TForm1& f) { f.ClearPicture(); }},
        {"scale", [](gui::TForm1& f) { f.SetScale(display::ScaleChoice::Fit); }},
    };
    form->SetPersistence(display::Persistence::Density());
    for (const auto& c : cases) {
        std::uint64_t drawnBefore = 0;
        bool cleared = false;
        After(200, [&] {
            c.change(*form);
            drawnBefore = form->Stats().traces;
            cleared = form->Display().Traces() == 0 && form->Display().LargestCount() == 0;
        });
        After(400, [&] { form->Button2->click(); });
        form->Button1->click();
        EXPECT_TRUE(cleared) << c.name;
        EXPECT_GT(form->Stats().traces, drawnBefore) << c.name;
        EXPECT_EQ(form->Display().Traces(), form->Stats().traces - drawnBefore) << c.name;
        form->SetScale(display::ScaleChoice::One);
    }
}

// The default mode repaints after every frame and draws the Run's one
// waveform; a timed mode draws frames far faster than the repaint timer
// shows them. Counted, not timed: the bounds are loose in rate and tight in
// kind.
TEST_F(MainForm, TimedModesRepaintAtTheTimersPaceWhileFramesRunFaster) {
    EXPECT_FALSE(form->DrawsFreshData());
    EXPECT_FALSE(form->RepaintsOnTimer());
    After(300, [&] { form->Button2->click(); });
    form->Button1->click();
    display::RunStats stats = form->Stats();
    EXPECT_GT(stats.frames, 0u);
    EXPECT_EQ(stats.repaints, stats.frames);
    EXPECT_EQ(stats.traces, stats.frames * display::kWindowsPerFrame);

    form->SetPersistence(display::Persistence::Density());
    EXPECT_TRUE(form->DrawsFreshData());
    EXPECT_TRUE(form->RepaintsOnTimer());
    const display::RunStats before = form->Stats();
    After(600, [&] { form->Button2->click(); });
    form->Button1->click();
    stats = form->Stats();
    const std::uint64_t frames = stats.frames - before.frames, repaints = stats.repaints - before.repaints;
    const double seconds = stats.seconds - before.seconds;
    const double timerTicks = seconds / std::chrono::duration<double>(gui::TForm1::kRepaintInterval).count();
    // Never more repaints than the timer asks for, plus the first and last,
    // while frames run well ahead. How closely the repaints keep up with the
    // timer depends on the machine's load (and a sanitizer's), so only that
    // they happen is checked.
    EXPECT_LE(repaints, timerTicks + 2);
    EXPECT_GT(repaints, 0u);
    EXPECT_GT(frames, 2 * repaints);
}

TEST_F(MainForm, TheMeasurementsWindowShowsTheDisplaysPaceInEveryMode) {
    form->ShowMeasurementsWindow();
    // The window has no meta-object of its own: found by type, not by findChild.
    gui::MeasurementsWindow* measurements = nullptr;
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* window = dynamic_cast<gui::MeasurementsWindow*>(child)) measurements = window;
    ASSERT_NE(measurements, nullptr);
    EXPECT_TRUE(measurements->Rate->isHidden());
    QString whileRunning;
    After(800, [&] {
        whileRunning = measurements->Rate->text();
        form->Button2->click();
    });
    form->Button1->click();
    EXPECT_TRUE(whileRunning.startsWith("Drawing ")) << whileRunning.toStdString();
    EXPECT_TRUE(whileRunning.endsWith(" traces/s")) << whileRunning.toStdString();
    const QString stopped = measurements->Rate->text();
    EXPECT_TRUE(stopped.startsWith("Stopped; the last Run drew ")) << stopped.toStdString();
    EXPECT_FALSE(stopped.contains("drew 0 ")) << stopped.toStdString();
    // The default window itself keeps its look: no status line on it.
    for (QLabel* label : form->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(label->isVisible() && label->text().contains("traces/s"));
}

TEST_F(MainForm, CloseDuringRunEndsTheDisplay) {
    After(50, [&] { form->close(); });
    form->Button1->click();
    EXPECT_TRUE(gui::StopRequested);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(gui::TForm1::DisplayRunning());
}

// The Persistence submenu of the picture's context menu: each mode as the
// user picks it, the density palette coming and going, and Clear.
TEST_F(MainForm, PersistenceMenuSwitchesModesAndClears) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), form->xmg->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(form->xmg, &event);
    EXPECT_TRUE(form->PictureMenu->isVisible());
    form->PictureMenu->hide();

    const QList<QAction*> top = form->PictureMenu->actions();
    const auto submenu = std::find_if(top.begin(), top.end(), [](QAction* a) { return a->text() == "&Persistence"; });
    ASSERT_NE(submenu, top.end());
    QMenu* persistence = (*submenu)->menu();
    ASSERT_NE(persistence, nullptr);
    QStringList texts;
    for (QAction* a : persistence->actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"31 frames", "0.1 s", "0.3 s", "1 s", "3 s", "Infinite", "Density", "", "&Clear"}));
    auto action = [&](const QString& text) {
        for (QAction* a : persistence->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no entry " << text.toStdString();
        return persistence->actions().front();
    };
    EXPECT_TRUE(action("31 frames")->isChecked());
    EXPECT_EQ(action("&Clear")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));

    const auto picture = [&] {
        const std::uint8_t* p = form->xmg->Rows[0][0];
        return std::vector<std::uint8_t>(p, p + 504 * 400);
    };
    const auto colours = [&] { return form->xmg->Bmp[0]->GetPalette()->Colours(); };
    const auto count = [](const std::vector<std::uint8_t>& bytes, auto predicate) {
        return std::count_if(bytes.begin(), bytes.end(), predicate);
    };
    form->BeginRun();

    // Infinite: traces stay at full intensity, nothing fades.
    action("Infinite")->trigger();
    EXPECT_TRUE(action("Infinite")->isChecked());
    EXPECT_FALSE(action("31 frames")->isChecked());
    for (int frame = 0; frame < 5; ++frame) form->DisplayFrame();
    auto now = picture();
    EXPECT_GT(count(now, [](std::uint8_t v) { return v == display::kTraceColour; }), 1000);
    EXPECT_EQ(count(now, [](std::uint8_t v) { return v > 96 && v < display::kTraceColour; }), 0);
    action("Infinite")->trigger();  // the mode already set: no change, nothing cleared
    EXPECT_EQ(picture(), now);

    // Density: the ramp in entries 128..255, the picture cleared, counts shown through it.
    action("Density")->trigger();
    EXPECT_EQ(colours()[128], qRgb(68, 1, 84));
    EXPECT_EQ(colours()[255], qRgb(253, 231, 37));
    EXPECT_EQ(colours()[127], qRgb(0, 248, 248));
    EXPECT_EQ(count(picture(), [](std::uint8_t v) { return v != 0; }), 0);
    for (int frame = 0; frame < 5; ++frame) form->DisplayFrame();
    EXPECT_GT(form->Display().LargestCount(), 1);
    now = picture();
    EXPECT_GT(count(now, [](std::uint8_t v) { return v >= 128; }), 1000);
    EXPECT_EQ(count(now, [](std::uint8_t v) { return v > 96 && v <= display::kTraceColour; }), 0);
    EXPECT_EQ(Shown().pixel(0, 0), qRgb(0, 255, 0));  // the border on top

    // Ctrl+L empties the picture and the counters, and shows it with its
    // border, crosshairs and legend (0 traces).
    QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
    now = picture();
    std::size_t traced = 0;
    for (std::uint32_t y = 1; y + 1 < display::kPictureHeight; ++y)
        for (std::uint32_t x = 1; x + 1 < display::kPictureWidth; ++x)
            if (!(x >= display::kLegendLeft && y >= display::kLegendBottom)) traced += now[y * display::kPictureRowBytes + x] >= display::kTraceRampFirst;
    EXPECT_EQ(traced, 0u);
    EXPECT_EQ(now[0], display::kBorderColour);
    EXPECT_EQ(now[250 * display::kPictureRowBytes + 125], display::kCrosshairColour);
    EXPECT_EQ(form->Display().LargestCount(), 0u);
    EXPECT_EQ(form->Display().Traces(), 0u);
    EXPECT_TRUE(std::all_of(form->Display().Counts().begin(), form->Display().Counts().end(),
                            [](std::uint32_t c) { return c == 0; }));
    EXPECT_TRUE(Black(Shown().pixel(250, 200)));

    // Back to the default: entries 128..255 black again, the phosphor fades.
    action("31 frames")->trigger();
    for (int i = 128; i < 256; ++i) ASSERT_EQ(colours()[i], qRgb(0, 0, 0)) << "entry " << i;
    form->DisplayFrame();
    EXPECT_GT(count(picture(), [](std::uint8_t v) { return v == display::kTraceColour - 1; }), 100);
}

} // namespace
