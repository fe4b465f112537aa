// The window with a captured signal: opened from the picture's menu and by a
// file dropped on it, shown and measured, refused in a message that names
// the file, and left again for the model.
#include "gui/ChannelWindow.h"
#include "gui/MainForm.h"
#include "tests/FormFixture.h"
#include "testkit/SyntheticCapture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <string>

namespace {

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

} // namespace
