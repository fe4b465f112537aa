// The Error rate tool window on real widgets on the offscreen platform: the
// live count while the display runs, the sweep over SNR and its table,
// its threads ended by Stop and by closing, and the count on a capture.
#include "detect/BitChannel.h"
#include "detect/ErrorRateTable.h"
#include "detect/Pattern.h"
#include "gui/ErrorRateWindow.h"
#include "gui/SamHistogramView.h"
#include "display/MarginOverlay.h"
#include "raster/raster.h"
#include "plot/ErrorRatePlot.h"
#include "gui/MainForm.h"
#include "tests/FormFixture.h"
#include "tests/ToolRun.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>
#include <QtCharts/QChart>
#include <QtCharts/QXYSeries>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kDeadlineMs = 60000;

class ErrorRate : public FormFixture {
protected:
    gui::ErrorRateWindow* Open() {
        for (QAction* action : form->PictureMenu->actions())
            if (action->text() == "&Error rate...") action->trigger();
        return form->GetErrorRateWindow();
    }
    // Runs checks while the display runs, then stops it, whatever the checks did.
    void WhileRunning(const std::function<void()>& checks) {
        After(50, [this, checks] {
            checks();
            form->Button2->click();
        });
        form->Button1->click();
    }
    // What pr4eye-ber writes to standard output for args.
    static std::string ToolTable(const QStringList& args) {
        const ToolResult tool = RunProgram(PR4EYE_BER, args);
        EXPECT_EQ(tool.exitCode, 0) << tool.err.toStdString();
        return tool.out.toStdString();
    }
};

TEST_F(ErrorRate, MenuEntryOpensTheWindowWhichCountsOnlyWhileTheDisplayRuns) {
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "Error rate");
    EXPECT_EQ(Open(), window);  // opened again, the same window
    QTest::qWait(300);          // a tick of its timer: still nothing to count
    EXPECT_FALSE(window->Counting());
    EXPECT_EQ(window->LiveCounts().bits, 0u);
    EXPECT_TRUE(window->Status->text().startsWith("Paused")) << window->Status->text().toStdString();
    ExpectReopensInPlace(window, [this] { return Open(); });
}

TEST_F(ErrorRate, LiveCountHasNoErrorsWithoutNoiseAndStartsAfreshOnAChange) {
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    WhileRunning([&] {
        // The ideal channel without noise: bits counted, never an error, and
        // rates shown as upper bounds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->LiveCounts().bits >= 8 * detect::kBlockBits; }, kDeadlineMs));
        const detect::DetectionCounts clean = window->LiveCounts();
        EXPECT_FALSE(clean.HasErrors());
        EXPECT_TRUE(clean.events.empty());
        EXPECT_TRUE(window->Counting());
        EXPECT_TRUE(window->Status->text().startsWith("Counting")) << window->Status->text().toStdString();
        // The figures follow at the timer's next tick.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Rates->item(0, 1)->text() == "0"; }, kDeadlineMs));
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(window->Rates->item(row, 1)->text(), "0");
            EXPECT_TRUE(window->Rates->item(row, 2)->text().startsWith("< "));
        }
        EXPECT_EQ(window->Events->rowCount(), 0);

        // Noise: the count starts again from nothing, and errors come.
        signal_model::ChannelSettings noisy;
        noisy.snrDb = 12.0;
        const std::uint64_t before = window->LiveCounts().bits;
        form->SetChannelSettings(noisy);
        EXPECT_LT(window->LiveCounts().bits, before);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->LiveCounts().viterbiLevelErrors >= 100; }, kDeadlineMs));
        const detect::DetectionCounts counts = window->LiveCounts();
        EXPECT_GT(counts.slicerLevelErrors, counts.viterbiLevelErrors);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Events->rowCount() > 0; }, kDeadlineMs));
        // The most frequent event heads the table; "+" on PR4 at this SNR.
        EXPECT_EQ(window->Events->item(0, 0)->text(), "+");
        EXPECT_TRUE(window->Settings->text().contains("SNR (dB) 12"));
    });
    // Stopped, the count pauses and keeps what it has.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Counting(); }, kDeadlineMs));
    const std::uint64_t kept = window->LiveCounts().bits;
    EXPECT_GT(kept, 0u);
    QTest::qWait(300);
    EXPECT_EQ(window->LiveCounts().bits, kept);
    // Exactly the counts of the first blocks of a run of these settings:
    // none lost or counted twice across the restart and the pause.
    signal_model::ChannelSettings noisy;
    noisy.snrDb = 12.0;
    const detect::BitChannel channel(noisy);
    detect::BlockWorkspace workspace;
    detect::DetectionCounts expected;
    // The live count also bins the Viterbi's margins.
    for (std::uint64_t block = 0; block < kept / detect::kBlockBits; ++block) {
        detect::DetectionCounts c;
        detect::SimulateBlocks(channel, detect::KeyFor(noisy), &block, 1, workspace, &c, detect::BlockOptions{true, false});
        expected += c;
    }
    EXPECT_EQ(window->LiveCounts(), expected);
    EXPECT_TRUE(window->Status->text().startsWith("Paused: the display is stopped")) << window->Status->text().toStdString();
}

// The live count's margins: the histogram holds every margin counted, the
// fitted tail is the prediction's Gaussian scaled to the counts, a click on
// a bar puts that bar's worst margins (and only theirs) on the eye, and
// turning them off gives the picture back byte for byte.
TEST_F(ErrorRate, MarginsHistogramPicksTheWorstMarginsShownOnTheEye) {
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    signal_model::ChannelSettings noisy;
    noisy.snrDb = 18.0;  // a BER about 1e-4: a Gaussian tail to fit
    form->SetChannelSettings(noisy);
    WhileRunning([&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->LiveCounts().bits >= 4'000'000; }, kDeadlineMs));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Counting(); }, kDeadlineMs));
    const detect::DetectionCounts c = window->LiveCounts();
    gui::SamHistogramView* view = window->SamView;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Total() == c.sam.Total(); }, kDeadlineMs));
    EXPECT_EQ(c.sam.Total(), c.bits);  // a margin for every counted bit
    std::uint64_t inBars = 0;
    for (const gui::SamBar& bar : view->Bars()) inBars += bar.count;
    EXPECT_EQ(inBars + c.sam.Count(0) + c.sam.Count(c.sam.Size() - 1), c.sam.Total());

    // The fitted tail: where the lowest thousand margins lie, it predicts
    // about as many as were counted.
    const auto fit = detect::SamBer(c, noisy.target);
    ASSERT_TRUE(fit.has_value());
    EXPECT_TRUE(window->SamStatus->text().startsWith("SAM predicts BER " + QString::number(fit->ber, 'g', 3) + " ["))
        << window->SamStatus->text().toStdString();
    EXPECT_TRUE(window->SamStatus->text().contains(QString("counted %1 (%2 errors)")
                                                       .arg(QString::number(double(c.bitErrors) / double(c.bits), 'g', 3))
                                                       .arg(c.bitErrors)))
        << window->SamStatus->text().toStdString();
    ASSERT_EQ(view->Fitted().size(), view->Bars().size());
    double counted = 0, fitted = 0;
    for (std::size_t b = 0; b < view->Bars().size() && counted < 1000; ++b)
        counted += static_cast<double>(view->Bars()[b].count), fitted += view->Fitted()[b];
    EXPECT_GT(fitted, counted / 1.5);
    EXPECT_LT(fitted, counted * 1.5);

    const auto shown = [this] { return form->xmg->GetCanvas().Picture(); };
    const auto bitmap = [this] {
        const std::uint8_t* p = form->xmg->Rows[0][0];
        return std::vector<std::uint8_t>(p, p + display::kPictureRowBytes * display::kPictureHeight);
    };
    const QImage before = shown();
    const std::vector<std::uint8_t> beforeBits = bitmap();
    EXPECT_FALSE(form->ShowsWorstMargins());

    window->ShowMarginsButton->click();
    EXPECT_TRUE(form->ShowsWorstMargins());
    const std::vector<detect::WorstMargin> all = window->ShownMargins();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(detect::LiveCount::kWorstMargins));
    EXPECT_TRUE(window->MarginsStatus->text().startsWith("On the eye: the 100 lowest margins"))
        << window->MarginsStatus->text().toStdString();

    // A click on the bar of the lowest margin: that bar's margins only.
    int bar = -1;
    for (int b = 0; b < static_cast<int>(view->Bars().size()); ++b)
        if (view->Bars()[b].low <= all.front().sam && all.front().sam < view->Bars()[b].high) bar = b;
    ASSERT_GE(bar, 0);
    const gui::SamBar picked = view->Bars()[bar];
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->BarCentre(bar), view->height() / 2));
    ASSERT_TRUE(view->Selection().has_value());
    EXPECT_EQ(view->Selection()->first, picked.low);
    std::vector<detect::WorstMargin> expected;
    for (const detect::WorstMargin& w : all)
        if (w.sam >= picked.low && w.sam < picked.high) expected.push_back(w);
    const std::vector<detect::WorstMargin> inBar = window->ShownMargins();
    ASSERT_FALSE(inBar.empty());
    ASSERT_EQ(inBar.size(), expected.size());
    for (std::size_t i = 0; i < inBar.size(); ++i) {
        EXPECT_EQ(inBar[i].block, expected[i].block);
        EXPECT_EQ(inBar[i].instant, expected[i].instant);
        EXPECT_EQ(inBar[i].z, expected[i].z);
    }
    EXPECT_TRUE(window->MarginsStatus->text().startsWith(QString("On the eye: %1 of the 100").arg(inBar.size())))
        << window->MarginsStatus->text().toStdString();

    // Only yellow pixels are added, each on a line of the bar's stretches,
    // and every pixel of those lines is yellow.
    std::vector<display::MarginStretch> stretches;
    for (const detect::WorstMargin& w : inBar) stretches.push_back({w.z, detect::WorstMargin::kBefore});
    std::vector<std::uint8_t> mask(display::kPictureRowBytes * display::kPictureHeight, 0);
    const auto rows = raster::BuildRowTable(mask.data(), display::kPictureRowBytes, display::kPictureHeight);
    display::DrawContours(rows.data(), display::MarginStrokes(display::EyeFor(noisy.target), stretches));
    const QRgb yellow = qRgb(display::kMarginRgb[0], display::kMarginRgb[1], display::kMarginRgb[2]);
    const QImage with = shown();
    int added = 0;
    for (int y = 0; y < int(display::kPictureHeight); ++y)
        for (int x = 0; x < int(display::kPictureWidth); ++x) {
            const bool line = rows[display::kPictureHeight - 1 - y][x] != 0;
            if (line) {
                ASSERT_EQ(with.pixel(x, y), yellow) << "(" << x << "," << y << ")";
            }
            if (with.pixel(x, y) != before.pixel(x, y)) {
                ASSERT_TRUE(line) << "(" << x << "," << y << ")";
                ++added;
            }
        }
    EXPECT_GT(added, 100);

    // Beside the bars: all of them again. A bar without any: none, said so.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(2, view->height() / 2));
    EXPECT_FALSE(view->Selection().has_value());
    EXPECT_EQ(window->ShownMargins().size(), all.size());
    const int last = static_cast<int>(view->Bars().size()) - 1;
    ASSERT_GT(view->Bars()[last].low, all.back().sam);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->BarCentre(last), view->height() / 2));
    EXPECT_TRUE(window->ShownMargins().empty());
    EXPECT_TRUE(window->MarginsStatus->text().startsWith("None of the 100 lowest margins"))
        << window->MarginsStatus->text().toStdString();
    EXPECT_TRUE(shown() == before);

    // Off: the picture and the bitmap exactly as before.
    window->ShowMarginsButton->click();
    EXPECT_FALSE(form->ShowsWorstMargins());
    EXPECT_FALSE(view->Selection().has_value());
    EXPECT_TRUE(shown() == before);
    EXPECT_TRUE(bitmap() == beforeBits);

    // Over the running display too, and without a fading trail: the frames
    // go on from the picture as it was before the margins were drawn.
    window->ShowMarginsButton->click();
    WhileRunning([&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const QImage now = shown();
                for (int y = 0; y < now.height(); ++y)
                    for (int x = 0; x < now.width(); ++x)
                        if (now.pixel(x, y) == yellow) return true;
                return false;
            },
            kDeadlineMs));
    });
    const std::vector<std::uint8_t> after = bitmap();
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [](std::uint8_t p) { return p > display::kContourColours[0] && p <= display::kMarginColour; }),
              0);
}

// The histogram's bars: contiguous, every finite margin in one of them, 0
// and d^2min on bar edges, and few enough to click, however wide the spread.
TEST(SamBars, CoverTheMarginsWithZeroAndTheDistanceOnEdges) {
    const struct Case {
        double distance;
        std::vector<double> margins;
    } cases[] = {
        {2.0, {0.01, 2.0, 3.9}},
        {1.0, {0.5, 0.5, 0.52}},                // narrower than 0 .. d^2min
        {2.0 / 3.0, {-1.0, 0.3, 9.0, 15.9}},    // wide: merged bins
        {2.0, {-20.0, 1e3}},                     // only the open end bins
    };
    for (const Case& c : cases) {
        detect::SamHistogram h(c.distance);
        for (double m : c.margins) h.Add(m);
        const std::vector<gui::SamBar> bars = gui::SamBars(h);
        std::uint64_t inBars = 0;
        bool zero = false, distance = false;
        for (std::size_t b = 0; b < bars.size(); ++b) {
            inBars += bars[b].count;
            if (b > 0) {
                EXPECT_EQ(bars[b].low, bars[b - 1].high) << c.distance;
            }
            zero |= bars[b].low == 0.0;
            distance |= bars[b].low == c.distance || bars[b].high == c.distance;
        }
        EXPECT_EQ(inBars, h.Total() - h.Count(0) - h.Count(h.Size() - 1)) << c.distance;
        EXPECT_LE(bars.size(), static_cast<std::size_t>(gui::kMostSamBars)) << c.distance;
        if (inBars == 0) {
            EXPECT_TRUE(bars.empty());
            continue;
        }
        EXPECT_TRUE(zero && distance) << c.distance;
        for (double m : c.margins) {
            const bool finite = m >= h.High(0) && m < h.Low(h.Size() - 1);
            const auto holds = std::count_if(bars.begin(), bars.end(), [&](const gui::SamBar& b) { return b.low <= m && m < b.high; });
            EXPECT_EQ(holds, finite ? 1 : 0) << m;
        }
    }
    EXPECT_TRUE(gui::SamBars(detect::SamHistogram()).empty());
}

// The waterfall gains the SAM prediction only from points that counted the
// Viterbi's margins; the other curves stay as they were.
TEST(ErrorRatePlot, TheSamPredictionIsACurveOnlyWhereThePointsHaveMargins) {
    detect::RunSettings settings;
    settings.rule = {50, 200'000};
    std::vector<detect::PointResult> withMargins;
    for (double snr : {9.0, 11.0}) {
        signal_model::ChannelSettings channel;
        channel.snrDb = snr;
        const auto counts = detect::RunPoint(detect::BitChannel(channel), settings.rule, 1, nullptr, {},
                                             detect::BlockOptions{true, false});
        ASSERT_TRUE(counts.has_value());
        withMargins.push_back({snr, *counts});
    }
    std::vector<detect::PointResult> without = withMargins;
    for (detect::PointResult& p : without) p.counts.sam = {};
    using Curves = std::vector<std::pair<QString, QList<QPointF>>>;
    const auto curves = [&](const std::vector<detect::PointResult>& points) {
        const auto chart = plot::WaterfallChart({{"PR4", settings, points, detect::Detectors{}}});
        Curves named;
        for (QAbstractSeries* s : chart->series()) named.push_back({s->name(), static_cast<QXYSeries*>(s)->points()});
        return named;
    };
    Curves plain = curves(without), sam = curves(withMargins);
    const auto isSam = [](const auto& curve) { return curve.first == "SAM prediction"; };
    EXPECT_EQ(std::count_if(plain.begin(), plain.end(), isSam), 0);
    const auto found = std::find_if(sam.begin(), sam.end(), isSam);
    ASSERT_NE(found, sam.end());
    ASSERT_EQ(found->second.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(found->second[i].x(), *withMargins[i].snrDb);
        EXPECT_EQ(found->second[i].y(), detect::SamBer(withMargins[i].counts, signal_model::Target::PR4)->ber);
    }
    sam.erase(found);
    EXPECT_EQ(sam, plain);
}

TEST_F(ErrorRate, SweepFormRefusesWhatMakesNoSense) {
    struct Case {
        gui::SweepRequest request;
        bool good;
    };
    const Case cases[] = {
        {{10, 20, 1, 100, 100'000'000}, true},
        {{20, 10, -2, 100, 100'000'000}, true},
        {{10, 10, 1, 100, 100'000'000}, true},
        {{10, 20, 0, 100, 100'000'000}, false},
        {{10, 20, -1, 100, 100'000'000}, false},
        {{10, 20, 0.001, 100, 100'000'000}, false},  // more than 1000 points
        {{10, 20, 1, 0, 100'000'000}, false},
        {{10, 20, 1, 100, detect::kBlockBits - 1}, false},
    };
    for (const Case& c : cases) {
        QString reason;
        const auto points = gui::SweepPoints(c.request, &reason);
        EXPECT_EQ(!points.empty(), c.good) << c.request.from << ":" << c.request.to << ":" << c.request.step;
        EXPECT_EQ(reason.isEmpty(), c.good) << reason.toStdString();
    }
    EXPECT_EQ(gui::SweepPoints({14, 15, 0.1, 100, 100'000'000}, nullptr).at(3), 14.3);

    gui::ErrorRateWindow* window = Open();
    window->SweepButton->click();
    gui::SweepForm* form = window->OpenSweepForm();
    ASSERT_NE(form, nullptr);
    // pr4eye-ber's stopping rule by default.
    EXPECT_EQ(form->MinErrors->value(), 100);
    EXPECT_EQ(form->MaxBits->value(), 1e8);
    EXPECT_TRUE(form->OkButton->isEnabled());
    form->Step->setValue(0);
    EXPECT_FALSE(form->OkButton->isEnabled());
    EXPECT_FALSE(form->Problem->text().isEmpty());
    form->Step->setValue(1);
    // Typed out of range: said with the range, and the box keeps its value
    // instead of being cut to the end of it (a one-point sweep).
    const struct {
        QAbstractSpinBox* box;
        const char* typed;
        const char* says;
    } outOfRange[] = {{form->Step, "30000000", "Step 30000000 is out of range: it must be from -60 to 60 dB. It stays 1.00 dB."},
                      {form->From, "-5", "From -5 is out of range: it must be from 0 to 60 dB."},
                      {form->MinErrors, "0", "Min errors 0 is out of range: it must be from 1 to 1000000000."}};
    for (const auto& c : outOfRange) {
        c.box->setFocus();
        c.box->selectAll();
        QTest::keyClicks(c.box, c.typed);
        QTest::keyClick(c.box, Qt::Key_Return);
        c.box->clearFocus();
        EXPECT_TRUE(form->Problem->text().startsWith(c.says)) << form->Problem->text().toStdString();
        EXPECT_FALSE(form->Problem->isHidden());
    }
    EXPECT_EQ(form->Step->value(), 1.0);
    EXPECT_EQ(form->From->value(), 10.0);
    EXPECT_EQ(form->MinErrors->value(), 100);
    form->reject();
    EXPECT_FALSE(window->SweepRunning());
}

TEST_F(ErrorRate, SweepFinishesWithTheToolsTableAndPicture) {
    gui::ErrorRateWindow* window = Open();
    window->SweepButton->click();
    gui::SweepForm* sweepForm = window->OpenSweepForm();
    ASSERT_NE(sweepForm, nullptr);
    sweepForm->From->setValue(6);
    sweepForm->To->setValue(8);
    sweepForm->Step->setValue(1);
    sweepForm->MinErrors->setValue(50);
    sweepForm->MaxBits->setValue(65536);
    sweepForm->OkButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->SweepRunning(); }, kDeadlineMs));
    // The window shows the end at the timer's next tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->SweepStatus->text().startsWith("Finished"); }, kDeadlineMs))
        << window->SweepStatus->text().toStdString();
    const detect::SnrSweep::Progress done = window->SweepState();
    ASSERT_EQ(done.points.size(), 3u);
    EXPECT_FALSE(done.stopped);
    EXPECT_EQ(window->SweepProgress->value(), window->SweepProgress->maximum());
    EXPECT_TRUE(window->SaveCsvButton->isEnabled());
    EXPECT_FALSE(window->Plot->pixmap().isNull());

    // The window's sweep counts the Viterbi's margins too: its table is
    // pr4eye-ber's with --sam.
    QTemporaryDir samDir, dir;
    const std::string tool = ToolTable({"--snr", "6:8:1", "--min-errors", "50", "--max-bits", "65536", "--csv", "-",
                                        "--sam", samDir.filePath("sam.csv")});
    EXPECT_EQ(window->CsvText(), tool);
    const QString csv = dir.filePath("ber.csv"), png = dir.filePath("ber.png");
    EXPECT_EQ(window->SaveCsv(csv), "");
    QFile saved(csv);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), tool);
    EXPECT_EQ(window->SavePlot(png), "");
    EXPECT_EQ(QImage(png).size(), plot::kPlotSize);
    // Both saves go through the programs' output writer: a place that cannot
    // take the file says why, and nothing is left behind.
    for (const QString& place : {dir.filePath("no/such/folder.csv"), dir.path(), QString("/dev/full")}) {
        SCOPED_TRACE(place.toStdString());
        if (!QFile::exists(place) && place.startsWith("/dev/")) continue;
        EXPECT_NE(window->SaveCsv(place), "");
        EXPECT_NE(window->SavePlot(place), "");
    }
    if (QFile::exists("/dev/full")) {
        EXPECT_EQ(window->SaveCsv("/dev/full"), "No space left on device");
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"ber.csv", "ber.png"}));
}

// A sweep that would run for hours ends at once however it is ended, and
// keeps nothing running.
TEST_F(ErrorRate, LongSweepEndsAtOnceByStopOrClosing) {
    enum class End { StopButton, CloseWindow, CloseForm };
    for (End end : {End::StopButton, End::CloseWindow, End::CloseForm}) {
        SCOPED_TRACE(static_cast<int>(end));
        gui::ErrorRateWindow* window = Open();
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->StartSweep({0, 60, 1, 1'000'000'000, 1'000'000'000'000'000}), "");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->SweepState().current.bits > 0; }, kDeadlineMs));
        EXPECT_TRUE(window->StopButton->isEnabled());
        switch (end) {
        case End::StopButton: window->StopButton->click(); break;
        case End::CloseWindow: window->close(); break;
        case End::CloseForm: form->close(); break;
        }
        EXPECT_FALSE(window->SweepRunning());
        EXPECT_FALSE(window->Counting());
        const detect::SnrSweep::Progress state = window->SweepState();
        EXPECT_TRUE(state.stopped);
        EXPECT_TRUE(state.points.empty());
        if (end == End::StopButton) {
            EXPECT_TRUE(window->SweepStatus->text().startsWith("Stopped after 0 of 61"));
            EXPECT_TRUE(window->SweepButton->isEnabled());
        }
    }
}

// A worker that throws (here the channel's constructor, for settings it
// refuses) stops its work with the reason in the window, and the window
// goes on: the sweep can be started again, and new settings count afresh.
TEST_F(ErrorRate, AFailedWorkerIsShownWithItsReason) {
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    signal_model::ChannelSettings refused;
    refused.density = 1e9;
    window->SetSettings(refused);

    ASSERT_EQ(window->StartSweep({10, 12, 1, 10, 65536}), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->SweepStatus->text().startsWith("The sweep failed"); }, kDeadlineMs))
        << window->SweepStatus->text().toStdString();
    EXPECT_TRUE(window->SweepStatus->text().contains("--density")) << window->SweepStatus->text().toStdString();
    EXPECT_FALSE(window->SweepRunning());
    EXPECT_TRUE(window->SweepButton->isEnabled());
    EXPECT_FALSE(window->StopButton->isEnabled());

    WhileRunning([&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Status->text().startsWith("The count stopped"); }, kDeadlineMs))
            << window->Status->text().toStdString();
        EXPECT_TRUE(window->Status->text().contains("--density")) << window->Status->text().toStdString();
        EXPECT_FALSE(window->Counting());
        window->SetSettings(signal_model::ChannelSettings{});
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->LiveCounts().bits > 0; }, kDeadlineMs));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->Status->text().startsWith("Counting"); }, kDeadlineMs))
            << window->Status->text().toStdString();
    });
}

// A capture of PRBS15 written with a few bits flipped, as an instrument
// would record it: another rate, a gain and an offset, a little noise.
class CaptureErrorRate : public ErrorRate {
protected:
    void SetUp() override {
        ErrorRate::SetUp();
        std::vector<std::uint8_t> data = detect::PrbsBits(detect::ParsePattern("prbs15")->prbs.value(), 20000);
        for (const std::size_t x : kFlips) data[x] ^= 1;
        Write(path, data);
    }
    static void Write(const std::string& to, const std::vector<std::uint8_t>& data, CaptureRecipe recipe = {}) {
        recipe.samplesPerBit = 6.3;
        recipe.gain = 0.8;
        recipe.offset = 0.1;
        recipe.noise = 0.01;
        recipe.data = data;
        const std::vector<float> samples = MakeCapture(recipe).samples;
        std::ofstream out(to, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    // Chooses the pattern as the user does, and counts.
    static void Choose(gui::ErrorRateWindow* window, const QString& pattern) {
        const int index = window->Pattern->findText(pattern);
        ASSERT_GE(index, 0) << pattern.toStdString();
        window->Pattern->setCurrentIndex(index);
        emit window->Pattern->activated(index);
    }
    static void CountAgainst(gui::ErrorRateWindow* window, const QString& pattern) {
        Choose(window, pattern);
        window->CountButton->click();
    }
    static std::uint64_t EventsShown(gui::ErrorRateWindow* window) {
        std::uint64_t total = 0;
        for (int r = 0; r < window->Events->rowCount(); ++r) total += window->Events->item(r, 1)->text().toULongLong();
        return total;
    }

    // Two lone flips and a pair: three error events, four bit errors.
    static constexpr std::size_t kFlips[] = {3000, 9000, 9001, 15000};
    QTemporaryDir dir;
    const std::string path = dir.filePath("prbs15.f32").toStdString();
};

TEST_F(CaptureErrorRate, CountsExactlyTheFlippedBitsAndGoesBackToTheModel) {
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    const QString modelSettings = window->Settings->text();
    form->OpenSignal(path);
    ASSERT_TRUE(window->ShowsCapture());
    // The model's parts are hidden; the capture's are there, nothing counted yet.
    EXPECT_FALSE(window->SweepButton->isVisible());
    EXPECT_FALSE(window->Status->isVisible());
    EXPECT_TRUE(window->Pattern->isVisible());
    EXPECT_TRUE(window->Settings->text().startsWith("prbs15.f32: ")) << window->Settings->text().toStdString();
    EXPECT_TRUE(window->CaptureStatus->text().startsWith("Choose the written pattern"));
    EXPECT_FALSE(window->CaptureCounts());

    CountAgainst(window, "prbs15");
    ASSERT_TRUE(window->CaptureCounts());
    const detect::CaptureCount& count = *window->CaptureCounts();
    EXPECT_EQ(count.counts.bitErrors, std::size(kFlips));
    EXPECT_FALSE(count.inverted);
    EXPECT_EQ(count.unsynchronisedBits, 0u);
    // Both detectors decide the written levels; the flips' levels are wrong for both.
    EXPECT_GT(count.counts.viterbiLevelErrors, 0u);
    EXPECT_EQ(count.counts.slicerLevelErrors, count.counts.viterbiLevelErrors);
    EXPECT_EQ(window->Rates->item(0, 1)->text(), QString::number(std::size(kFlips)));
    EXPECT_EQ(window->Rates->item(0, 2)->text(),
              QString::number(static_cast<double>(std::size(kFlips)) / static_cast<double>(count.counts.bits), 'g', 3));
    EXPECT_EQ(EventsShown(window), 3u);
    EXPECT_TRUE(window->CaptureStatus->text().startsWith("Counted against prbs15, polarity normal; left out 128 bits at "
                                                         "the ends and 0 out of sync"))
        << window->CaptureStatus->text().toStdString();

    // The same file recovered again (as a new target does) is counted again;
    // the live count stays paused while the display runs the capture.
    form->OpenSignal(path);
    ASSERT_TRUE(window->CaptureCounts());
    EXPECT_EQ(window->CaptureCounts()->counts, count.counts);
    WhileRunning([&] {
        QTest::qWait(400);
        EXPECT_FALSE(window->Counting());
        EXPECT_EQ(window->LiveCounts().bits, 0u);
        EXPECT_EQ(window->Rates->item(0, 1)->text(), QString::number(std::size(kFlips)));
    });

    // Without a pattern: the decisions' summary, and no figures.
    CountAgainst(window, "none");
    EXPECT_FALSE(window->CaptureCounts());
    EXPECT_TRUE(window->CaptureStatus->text().startsWith("No pattern, no errors: ")) << window->CaptureStatus->text().toStdString();
    EXPECT_TRUE(window->CaptureStatus->text().endsWith("the slicer's levels agree with the Viterbi's."));
    EXPECT_EQ(window->Rates->item(0, 1)->text(), "");
    EXPECT_EQ(window->Events->rowCount(), 0);

    // Back to the model: its settings and sweep again, the capture's parts gone.
    form->BackToModel();
    EXPECT_FALSE(window->ShowsCapture());
    EXPECT_EQ(window->Settings->text(), modelSettings);
    EXPECT_TRUE(window->SweepButton->isVisible());
    EXPECT_TRUE(window->Status->isVisible());
    EXPECT_FALSE(window->Pattern->isVisible());
    EXPECT_FALSE(window->CaptureStatus->isVisible());
}

// Another pattern than the one written, a capture far too short, and a
// pattern file that holds something else than bits: each says why in one
// line, and no figures are shown.
TEST_F(CaptureErrorRate, WhatCannotBeCountedSaysWhyInOneLine) {
    form->OpenSignal(path);
    gui::ErrorRateWindow* window = Open();  // opened after the capture: it counts on it
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->ShowsCapture());
    CountAgainst(window, "prbs15");
    ASSERT_TRUE(window->CaptureCounts());

    CountAgainst(window, "prbs7");
    EXPECT_FALSE(window->CaptureCounts());
    const QString text = window->CaptureStatus->text();
    EXPECT_TRUE(text.startsWith("Cannot count: the decided bits match the pattern prbs7 nowhere")) << text.toStdString();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(window->Rates->item(0, 1)->text(), "");
    EXPECT_EQ(window->Events->rowCount(), 0);

    // A bad pattern file is refused with its line; the choice stays.
    const std::string bad = dir.filePath("bad.txt").toStdString();
    std::ofstream(bad) << "0110\n01x1\n";
    window->AskForPatternFile = [&] { return bad; };
    Choose(window, "File...");
    EXPECT_EQ(window->Pattern->currentText(), "prbs7");
    EXPECT_TRUE(window->CaptureStatus->text().contains("bad.txt: line 2: 'x' is not a bit"))
        << window->CaptureStatus->text().toStdString();

    // Another file starts without figures; one too short says so.
    const std::string shortPath = dir.filePath("short.f32").toStdString();
    Write(shortPath, detect::PrbsBits(detect::ParsePattern("prbs15")->prbs.value(), 250));
    form->OpenSignal(shortPath);
    EXPECT_TRUE(window->CaptureStatus->text().startsWith("Choose the written pattern"));
    CountAgainst(window, "prbs15");
    EXPECT_FALSE(window->CaptureCounts());
    EXPECT_TRUE(window->CaptureStatus->text().contains("too few to count errors on"))
        << window->CaptureStatus->text().toStdString();
}

// A pattern file holding the written bits counts as the PRBS does.
TEST_F(CaptureErrorRate, APatternFileCountsAsItsPrbs) {
    form->OpenSignal(path);
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    const std::string file = dir.filePath("written.txt").toStdString();
    {
        std::ofstream out(file);
        for (const std::uint8_t bit : detect::PrbsBits(detect::ParsePattern("prbs15")->prbs.value(), 32767))
            out << static_cast<char>('0' + bit);
    }
    window->AskForPatternFile = [&] { return file; };
    Choose(window, "File...");
    EXPECT_EQ(window->Pattern->currentText(), "written.txt");
    window->CountButton->click();
    ASSERT_TRUE(window->CaptureCounts()) << window->CaptureStatus->text().toStdString();
    EXPECT_EQ(window->CaptureCounts()->counts.bitErrors, std::size(kFlips));
    EXPECT_TRUE(window->CaptureStatus->text().startsWith("Counted against written.txt"));
}

// A head's read-back, equalised to whichever target is chosen: a new target
// recovers it again, and the window counts it again for that target.
TEST_F(CaptureErrorRate, ANewTargetCountsAgain) {
    std::vector<std::uint8_t> data = detect::PrbsBits(detect::ParsePattern("prbs15")->prbs.value(), 20000);
    for (const std::size_t x : kFlips) data[x] ^= 1;
    CaptureRecipe head;
    head.pulse = CapturePulse::Lorentzian;
    head.density = 1.5;
    const std::string headPath = dir.filePath("head.f32").toStdString();
    Write(headPath, data, head);
    capture::InputOptions options;
    options.recovery.equaliserTaps = 15;
    form->OpenSignal(headPath, options);
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    CountAgainst(window, "prbs15");
    ASSERT_TRUE(window->CaptureCounts()) << window->CaptureStatus->text().toStdString();
    EXPECT_EQ(window->CaptureCounts()->counts.bitErrors, std::size(kFlips));
    const std::uint64_t pr4Levels = window->CaptureCounts()->counts.viterbiLevelErrors;

    signal_model::ChannelSettings epr4;
    epr4.target = signal_model::Target::EPR4;
    form->SetChannelSettings(epr4);
    ASSERT_EQ(form->Capture()->path, headPath);
    EXPECT_TRUE(window->Settings->text().contains("recovered for EPR4")) << window->Settings->text().toStdString();
    ASSERT_TRUE(window->CaptureCounts()) << window->CaptureStatus->text().toStdString();
    EXPECT_EQ(window->CaptureCounts()->counts.bitErrors, std::size(kFlips));
    // An EPR4 level depends on four bits, a PR4 level on two: the same flips
    // make more level errors.
    EXPECT_GT(window->CaptureCounts()->counts.viterbiLevelErrors, pr4Levels);
}

// Save CSV and Save events write what pr4eye-ber --input writes for the
// same capture and pattern, byte for byte; without a count, nothing to save.
TEST_F(CaptureErrorRate, SavesThePr4eyeBerTablesOfTheCount) {
    form->OpenSignal(path);
    gui::ErrorRateWindow* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->SaveCaptureCsvButton->isEnabled());
    CountAgainst(window, "prbs15");
    ASSERT_TRUE(window->CaptureCounts());
    EXPECT_TRUE(window->SaveCaptureCsvButton->isEnabled());
    EXPECT_TRUE(window->SaveCaptureEventsButton->isEnabled());

    const QString input = QString::fromStdString(path);
    const QString toolEvents = QString::fromStdString(dir.filePath("tool-events.csv").toStdString());
    EXPECT_EQ(window->CaptureCsvText(), ToolTable({"--input", input, "--pattern", "prbs15"}));
    ToolTable({"--input", input, "--pattern", "prbs15", "--events", toolEvents});
    QFile events(toolEvents);
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    EXPECT_EQ(window->CaptureEventsText(), events.readAll().toStdString());
    EXPECT_NE(window->CaptureEventsText().find("\ncapture,+,2\n"), std::string::npos) << window->CaptureEventsText();

    const QString saved = QString::fromStdString(dir.filePath("saved.csv").toStdString());
    ASSERT_EQ(window->SaveCaptureCsv(saved), "");
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), window->CaptureCsvText());

    CountAgainst(window, "prbs7");
    EXPECT_FALSE(window->SaveCaptureCsvButton->isEnabled());
    EXPECT_FALSE(window->SaveCaptureEventsButton->isEnabled());
}

} // namespace
