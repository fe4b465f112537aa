// The window with a captured signal: opened from the picture's menu and by a
// file dropped on it, shown and measured, refused in a message that names
// the file, and left again for the model; the Capture panel that recovers it
// again under other options.
#include "gui/CapturePanel.h"
#include "gui/ChannelWindow.h"
#include "gui/MainForm.h"
#include "plot/TimingPlot.h"
#include "tests/FormFixture.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace {

void Type(QAbstractSpinBox* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

// A choice made as the user makes it: only then does the panel act.
void Pick(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

class CaptureWindow : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        CaptureRecipe recipe;
        recipe.bits = 4000;
        recipe.samplesPerBit = 6.3;
        recipe.gain = 0.8;
        recipe.offset = 0.1;
        recipe.noise = 0.01;
        const std::vector<float> samples = MakeCapture(recipe).samples;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }

    // Pixels of the picture that hold a trace, after frames frames.
    int TracePixelsAfter(int frames) {
        form->BeginRun();
        for (int i = 0; i < frames; ++i) form->DisplayFrame();
        gui::StopRequested = true;
        int count = 0;
        for (std::uint32_t y = 0; y < display::kPictureHeight; ++y)
            for (std::uint32_t x = 0; x < display::kPictureWidth; ++x) count += (form->xmg->Rows[0][y][x] & 0xE0) == 0x60;
        return count;
    }

    // Opens the capture as a user does; the Capture panel comes with it.
    gui::CapturePanel* OpenWithPanel() {
        form->AskForSignalFile = [this] { return path; };
        form->OpenSignalAction->trigger();
        return form->GetCapturePanel();
    }

    QTemporaryDir dir;
    const std::string path = dir.filePath("capture.f32").toStdString();
};

TEST_F(CaptureWindow, OpenSignalShowsTheCaptureAndBackToTheModelReturns) {
    EXPECT_FALSE(form->BackToModelAction->isEnabled());
    form->ShowChannelWindow();
    gui::ChannelWindow* channel = form->GetChannelWindow();
    form->AskForSignalFile = [this] { return path; };
    form->OpenSignalAction->trigger();

    ASSERT_NE(form->Capture(), nullptr);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
    EXPECT_TRUE(form->BackToModelAction->isEnabled());
    EXPECT_NEAR(form->Capture()->recovery.samplesPerBit, 6.3, 1e-3);
    // The model's settings are the capture's own now; the target still applies.
    EXPECT_TRUE(channel->Target->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{channel->Channel, channel->Snr, channel->Jitter,
                                                            channel->Seed, channel->Density, channel->Taps})
        EXPECT_FALSE(control->isEnabled());
    // Measured over every instant of the capture, and drawn.
    ASSERT_TRUE(form->HasMeasurements());
    EXPECT_GT(form->Measurements().levels[1].count, 1500);
    EXPECT_GT(form->Measurements().overall.minHeight, 0.8);
    EXPECT_GT(TracePixelsAfter(10), 1000);

    form->BackToModelAction->trigger();
    EXPECT_EQ(form->Capture(), nullptr);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4");
    EXPECT_FALSE(form->BackToModelAction->isEnabled());
    EXPECT_TRUE(channel->Snr->isEnabled());
    EXPECT_FALSE(channel->Density->isEnabled());  // still the ideal channel's
    // The model's figures again: its window's 701 instants.
    int instants = 0;
    for (const measure::LevelFigures& level : form->Measurements().levels) instants += level.count;
    EXPECT_EQ(instants, signal_model::kInstantCount);
}

TEST_F(CaptureWindow, ADroppedFileOpens) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    ASSERT_NE(form->Capture(), nullptr);
    EXPECT_EQ(form->Capture()->path, path);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
}

// A new target decides the capture's bits again on its levels.
TEST_F(CaptureWindow, ANewTargetRecoversTheCaptureAgain) {
    form->OpenSignal(path);
    signal_model::ChannelSettings settings = form->GetChannelSettings();
    settings.target = signal_model::Target::EPR4;
    form->SetChannelSettings(settings);
    ASSERT_NE(form->Capture(), nullptr);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for EPR4 - capture.f32");
    EXPECT_EQ(form->Measurements().levels.size(), 5u);
}

TEST_F(CaptureWindow, AFileThatCannotBeReadIsNamedInAMessageAndTheModelStays) {
    const std::string missing = dir.filePath("missing.wav").toStdString();
    form->AskForSignalFile = [&] { return missing; };
    form->OpenSignalAction->trigger();
    EXPECT_EQ(form->Capture(), nullptr);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4");
    const auto* box = form->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("missing.wav")) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains('\n'));
    // Cancelling the dialog changes nothing.
    form->AskForSignalFile = [] { return std::string(); };
    form->OpenSignalAction->trigger();
    EXPECT_EQ(form->Capture(), nullptr);
}

TEST_F(CaptureWindow, TheCapturePanelOpensWithACaptureAndShowsItsRecovery) {
    EXPECT_FALSE(form->CapturePanelAction->isEnabled());
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(form->CapturePanelAction->isEnabled());
    const capture::Recovery& recovery = form->Capture()->recovery;
    EXPECT_EQ(panel->File->text(), "capture.f32");
    EXPECT_FALSE(panel->RateGiven->isChecked());
    EXPECT_NEAR(panel->SamplesPerBit->value(), recovery.samplesPerBit, 1e-5);  // the box keeps five decimals
    EXPECT_FALSE(panel->GainGiven->isChecked());
    EXPECT_NEAR(panel->Gain->value(), 0.8, 0.02);
    EXPECT_EQ(panel->EqualiserTaps->text(), "off");
    EXPECT_TRUE(panel->EqualiserSummary->isHidden());
    EXPECT_EQ(panel->Target->currentText(), "PR4");
    EXPECT_TRUE(panel->Lock->text().startsWith("Timing loop locked")) << panel->Lock->text().toStdString();
    EXPECT_TRUE(panel->Summary->text().contains(QString::fromStdString(capture::RecoverySummary(recovery))));
    EXPECT_TRUE(panel->Notice->text().isEmpty());
    EXPECT_GT(panel->Plot->PointCount(), 100);
    EXPECT_EQ(panel->Plot->PointCount(), static_cast<int>(recovery.trace.bit.size()));
    EXPECT_EQ(panel->Plot->Title(), "Timing loop: " + plot::LockStatusText(recovery.lock));

    form->BackToModelAction->trigger();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(form->CapturePanelAction->isEnabled());
    // Opened again with the next capture, from the menu as well.
    form->OpenSignal(path);
    EXPECT_FALSE(panel->isVisible());
    form->CapturePanelAction->trigger();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(form->GetCapturePanel(), panel);
}

// Access keys: each once in the panel, and none of the main window's Run and
// Stop, which stay live while a tool window is active. Closed, it opens again
// where the user left it.
TEST_F(CaptureWindow, ThePanelsAccessKeysAreItsOwnAndItReopensInPlace) {
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    std::map<QChar, QString> seen{{'r', "&Run"}, {'s', "&Stop"}};
    QStringList texts;
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) texts << button->text();
    for (QLabel* label : panel->findChildren<QLabel*>())
        if (label->buddy()) texts << label->text();
    EXPECT_GE(texts.size(), 7);
    for (const QString& text : texts) {
        const qsizetype at = text.indexOf('&');
        if (at < 0 || at + 1 >= text.size()) continue;
        const QChar key = text[at + 1].toLower();
        EXPECT_EQ(seen.count(key), 0u) << text.toStdString() << " / " << seen[key].toStdString();
        seen[key] = text;
    }
    ExpectReopensInPlace(panel, [this] {
        form->CapturePanelAction->trigger();
        return form->GetCapturePanel();
    });
}

struct PanelCase {
    const char* name;
    std::function<void(gui::CapturePanel&)> edit;
    std::function<void(const capture::Recovery&, const gui::CapturePanel&)> check;
};
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class CapturePanelControl : public CaptureWindow, public ::testing::WithParamInterface<PanelCase> {};

// Each control recovers the capture again at once: the picture, the caption
// and the panel show the new recovery.
TEST_P(CapturePanelControl, RecoversTheCaptureAgain) {
    const PanelCase& c = GetParam();
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    const capture::CapturedSignal* before = form->Capture();
    c.edit(*panel);
    ASSERT_NE(form->Capture(), nullptr);
    EXPECT_NE(form->Capture(), before);
    const capture::Recovery& recovery = form->Capture()->recovery;
    c.check(recovery, *panel);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
    EXPECT_TRUE(panel->Summary->text().contains(QString::fromStdString(capture::RecoverySummary(recovery))))
        << panel->Summary->text().toStdString();
    EXPECT_EQ(panel->Plot->PointCount(), static_cast<int>(recovery.trace.bit.size()));
    EXPECT_GT(form->Measurements().levels[1].count, 1500);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePanelControl,
    ::testing::Values(
        PanelCase{"typed_rate", [](gui::CapturePanel& p) { p.SamplesPerBit->setValue(6.31); },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.samplesPerBit, 6.31);
                      EXPECT_FALSE(r.samplesPerBitEstimated);
                      EXPECT_TRUE(p.RateGiven->isChecked());
                      EXPECT_TRUE(p.Notice->text().isEmpty());
                  }},
        PanelCase{"rate_estimated_again",
                  [](gui::CapturePanel& p) {
                      p.SamplesPerBit->setValue(6.31);
                      p.RateGiven->click();
                  },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_TRUE(r.samplesPerBitEstimated);
                      EXPECT_NEAR(r.samplesPerBit, 6.3, 1e-3);
                      EXPECT_FALSE(p.RateGiven->isChecked());
                      EXPECT_NEAR(p.SamplesPerBit->value(), r.samplesPerBit, 1e-5);
                  }},
        PanelCase{"loop_bandwidth", [](gui::CapturePanel& p) { p.LoopBandwidth->setValue(0.03); },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.loopBandwidth, 0.03);
                      EXPECT_TRUE(p.LoopBandwidthGiven->isChecked());
                  }},
        PanelCase{"fixed_timing", [](gui::CapturePanel& p) { Pick(p.Timing, 1); },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.timing, capture::TimingMode::Fixed);
                      EXPECT_EQ(p.Timing->currentText(), "fixed");
                  }},
        PanelCase{"gain_and_offset",
                  [](gui::CapturePanel& p) {
                      p.Gain->setValue(0.75);
                      p.Offset->setValue(0.125);
                  },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.gain, 0.75);
                      EXPECT_EQ(r.offset, 0.125);
                      EXPECT_TRUE(p.GainGiven->isChecked());
                      EXPECT_TRUE(p.OffsetGiven->isChecked());
                  }},
        PanelCase{"equaliser", [](gui::CapturePanel& p) { p.EqualiserTaps->setValue(7); },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.equaliserTaps.size(), 7u);
                      EXPECT_EQ(p.EqualiserTaps->value(), 7);
                      // Its taps and noise gain, as the Channel window shows the model's.
                      EXPECT_FALSE(p.EqualiserSummary->isHidden());
                      EXPECT_TRUE(p.EqualiserSummary->text().startsWith("Equaliser: 7 taps, noise gain"));
                      EXPECT_EQ(p.EqualiserList->toPlainText().count('\n'), 7);
                  }},
        PanelCase{"even_taps_become_odd", [](gui::CapturePanel& p) { Type(p.EqualiserTaps, "8"); },
                  [](const capture::Recovery& r, const gui::CapturePanel& p) {
                      EXPECT_EQ(r.equaliserTaps.size(), 9u);
                      EXPECT_TRUE(p.Notice->text().contains("8 became 9")) << p.Notice->text().toStdString();
                  }}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return std::string(info.param.name); });

// A rate at which the capture holds no clock: said in one red line, and the
// capture, its picture and the panel stay as they were.
TEST_F(CaptureWindow, AFailedRecoveryFromThePanelKeepsThePreviousOne) {
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    const capture::CapturedSignal* before = form->Capture();
    const double rate = before->recovery.samplesPerBit;
    const int instants = form->Measurements().levels[1].count;
    panel->SamplesPerBit->setValue(40.0);
    EXPECT_EQ(form->Capture(), before);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
    EXPECT_EQ(form->Measurements().levels[1].count, instants);
    const QString notice = panel->Notice->text();
    EXPECT_TRUE(notice.startsWith("Not recovered: ")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("capture.f32")) << notice.toStdString();
    EXPECT_FALSE(notice.contains('\n'));
    EXPECT_NEAR(panel->SamplesPerBit->value(), rate, 1e-5);
    EXPECT_FALSE(panel->RateGiven->isChecked());
    EXPECT_FALSE(panel->Options().recovery.samplesPerBit.has_value());
    EXPECT_EQ(form->findChild<QMessageBox*>(), nullptr);
    // The next recovery that works clears the line.
    panel->LoopBandwidth->setValue(0.02);
    EXPECT_NE(form->Capture(), before);
    EXPECT_TRUE(panel->Notice->text().isEmpty());
}

// Typed values outside a box's range are said to be so, with the range, and
// nothing is recovered again.
TEST_F(CaptureWindow, OutOfRangeValuesInThePanelAreReported) {
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    const capture::CapturedSignal* before = form->Capture();
    const std::pair<QAbstractSpinBox*, const char*> cases[] = {{panel->SamplesPerBit, "from 2 to 512"},
                                                               {panel->LoopBandwidth, "at most 0.1"},
                                                               {panel->EqualiserTaps, "from 3 to 63, or off"}};
    for (const auto& [box, range] : cases) {
        const QString shown = box->text();
        Type(box, "600");
        EXPECT_EQ(box->text(), shown);
        EXPECT_TRUE(panel->Notice->text().contains("600 is out of range")) << panel->Notice->text().toStdString();
        EXPECT_TRUE(panel->Notice->text().contains(range)) << panel->Notice->text().toStdString();
    }
    EXPECT_EQ(form->Capture(), before);
}

// The panel's target is the channel's: a change there is one here, and the
// capture is recovered for it.
TEST_F(CaptureWindow, ATargetChosenInThePanelKeepsTheCapture) {
    form->ShowChannelWindow();
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    Pick(panel->Target, panel->Target->findText("EPR4"));
    ASSERT_NE(form->Capture(), nullptr);
    EXPECT_EQ(form->GetChannelSettings().target, signal_model::Target::EPR4);
    EXPECT_EQ(form->GetChannelWindow()->Target->currentText(), "EPR4");
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for EPR4 - capture.f32");
    EXPECT_EQ(form->Capture()->recovery.trace.bit.size(), static_cast<std::size_t>(panel->Plot->PointCount()));
    // And the Channel window's choice shows here.
    form->GetChannelWindow()->Target->setCurrentIndex(form->GetChannelWindow()->Target->findText("PR4"));
    EXPECT_EQ(panel->Target->currentText(), "PR4");
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
}

// A head's read-back with a wandering clock that EPR4's levels find no clock
// in: the target goes back, with a message, and the capture stays as it was
// recovered for PR4.
TEST_F(CaptureWindow, ATargetThatCannotRecoverTheCaptureKeepsThePreviousRecovery) {
    CaptureRecipe recipe;
    recipe.bits = 8000;
    recipe.samplesPerBit = 7.37;
    recipe.gain = 0.41;
    recipe.offset = 0.13;
    recipe.noise = 0.02;
    recipe.wander = 0.002;
    recipe.wanderBits = 3000;
    const std::vector<float> samples = MakeCapture(recipe).samples;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    out.close();
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    const capture::CapturedSignal* before = form->Capture();
    Pick(panel->Target, panel->Target->findText("EPR4"));
    EXPECT_EQ(form->Capture(), before);
    EXPECT_EQ(form->GetChannelSettings().target, signal_model::Target::PR4);
    EXPECT_EQ(panel->Target->currentText(), "PR4");
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for PR4 - capture.f32");
    const auto* box = form->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("capture.f32")) << box->text().toStdString();
}

// An edit while the display runs: the display goes on with the new recovery.
TEST_F(CaptureWindow, ThePanelActsWhileTheDisplayRuns) {
    gui::CapturePanel* panel = OpenWithPanel();
    ASSERT_NE(panel, nullptr);
    const capture::CapturedSignal* before = form->Capture();
    std::uint64_t tracesAtEdit = 0;
    After(300, [&] {
        tracesAtEdit = form->Stats().traces;
        panel->LoopBandwidth->setValue(0.02);
    });
    After(900, [&] { form->Button2->click(); });
    form->Button1->click();
    ASSERT_NE(form->Capture(), before);
    EXPECT_EQ(form->Capture()->recovery.loopBandwidth, 0.02);
    EXPECT_TRUE(panel->Notice->text().isEmpty());
    EXPECT_GT(tracesAtEdit, 0u);
    EXPECT_GT(form->Stats().traces, tracesAtEdit);
}

// A capture is never the default window: the display's pace shows beside
// the buttons while it runs, as it does for a varied model.
TEST_F(CaptureWindow, TheTracesPerSecondLineShowsForACapture) {
    form->OpenSignal(path);
    QString whileRunning;
    After(800, [&] {
        for (QLabel* label : form->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (label->isVisible() && label->text().endsWith(" traces/s")) whileRunning = label->text();
        form->Button2->click();
    });
    form->Button1->click();
    EXPECT_FALSE(whileRunning.isEmpty());
    EXPECT_FALSE(whileRunning.startsWith("0 ")) << whileRunning.toStdString();
}

} // namespace
