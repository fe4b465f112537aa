// The main form: start-up, Run, Stop, Close and the amplitude axis.
#include "gui/MainForm.h"

#include "detect/CaptureCount.h"

#include "display/EyeHeightMarkers.h"
#include "measure/ChannelMeasurements.h"
#include "measure/EyeMargins.h"
#include "gui/BathtubWindow.h"
#include "gui/CapturePanel.h"
#include "gui/ChannelWindow.h"
#include "display/DisplayPalette.h"
#include "gui/MeasurementsWindow.h"
#include "gui/HistogramWindow.h"
#include "gui/ErrorRateWindow.h"
#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"
#include "platform/Application.h"
#include "platform/FileDialog.h"
#include "platform/PngEncoder.h"
#include "gui/PictureImage.h"
#include "gui/WindowPlacement.h"

#include <QAction>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gui {

TForm1* Form1 = nullptr;
bool StopRequested = false;

namespace {

constexpr int kClientWidth = 589;
constexpr int kClientHeight = 469;
constexpr int kImageLeft = 50;
constexpr int kImageTop = 20;
constexpr int kButtonTop = 432;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kRunLeft = 160;
constexpr int kStopLeft = 376;
// The image control as the form loads it, before FormCreate places it.
constexpr int kLoadedImageLeft = 24, kLoadedImageTop = 32, kLoadedImageSize = 105;

constexpr int kFontPixels = 11;

// The picture's bytes, bottom row first, as the row table reaches them.
constexpr std::size_t kPictureBytes = std::size_t{display::kPictureRowBytes} * display::kPictureHeight;

// The rate readout: between the buttons, renewed twice a second.
constexpr int kRateLeft = kRunLeft + kButtonWidth + 8;
constexpr int kRateWidth = kStopLeft - 8 - kRateLeft;
constexpr auto kRateRenewal = std::chrono::milliseconds(500);

// The axis beside the picture marks value v where the eye's scale puts its
// row's edge (client y = 220 - 100 v for the plain eye): a major tick and a
// label every 0.5, a minor tick every 0.1, from +1.5 down to -1.5. Values go
// in tenths, so that every tick lands on a whole pixel.
constexpr int kAxisX = 40;
constexpr int kMajorTickLeft = 32;
constexpr int kMinorTickLeft = 36;
constexpr int kAxisTopTenths = 15;
constexpr int kMajorTenths = 5;
// A label's text starts this many pixels above its tick, and at a column by
// its sign, so that the labels' digits line up in "MS Sans Serif".
constexpr int kLabelRise = 5;
constexpr int kPlusLabelLeft = 8, kZeroLabelLeft = 13, kMinusLabelLeft = 10;

// With the picture shown zoom times enlarged, every offset is zoom times as large.
int AxisY(int tenths, int zoom) {
    return kImageTop + static_cast<int>(std::lround(zoom * display::kPr4Eye.TopOffset(tenths / 10.0)));
}
// The level axis's labels end this far left of its ticks.
constexpr int kLevelLabelGap = 3;

// The palette-file dialog would propose this name, in the current directory.
constexpr const char* kPaletteFileName = "oscfade1.pal";

// The first palette (by name) in the palettes folder of an installed
// pr4eye, the data folders' or the one beside the program's, or of the
// source tree the program was built in; empty when none has one.
QString InstalledPalette() {
    QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "pr4eye/palettes",
                                                    QStandardPaths::LocateDirectory);
    const QString program = QCoreApplication::applicationDirPath();
    folders << program + "/../share/pr4eye/palettes" << program + "/../../docs/palettes";
    for (const QString& folder : folders) {
        const QFileInfoList palettes = QDir(folder).entryInfoList({"*.pal"}, QDir::Files, QDir::Name);
        if (!palettes.isEmpty()) return palettes.first().absoluteFilePath();
    }
    return {};
}

bool displayRunning = false;

// "MS Sans Serif" at 11 pixels. Where it is missing, the platform layer
// substitutes a face of the same metrics, else the default sans-serif.
QFont FormFont() {
    QFont font("MS Sans Serif");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixels);
    return font;
}

} // namespace

TForm1::TForm1(QWidget* parent) : platform::Form(parent) {
    // The stored description: fixed at build time.
    SetCaption("Eye Diagram for PR4");
    SetClientSize(kClientWidth, kClientHeight);
    SetFont(FormFont());
    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnClose = [this](QObject* sender, platform::CloseAction& action) { FormClose(sender, action); };

    xmg = new image::TXImage3(this);
    xmg->setGeometry(kLoadedImageLeft, kLoadedImageTop, kLoadedImageSize, kLoadedImageSize);
    Button1 = new platform::Button(this, "&Run");
    Button1->setGeometry(kRunLeft, kButtonTop, kButtonWidth, kButtonHeight);
    Button1->OnClick = [this](QObject* sender) { Button1Click(sender); };
    Button2 = new platform::Button(this, "&Stop");
    Button2->setGeometry(kStopLeft, kButtonTop, kButtonWidth, kButtonHeight);
    Button2->OnClick = [this](QObject* sender) { Button2Click(sender); };
    QWidget::setTabOrder(Button1, Button2);
    BuildPictureMenu();
    rateLabel_ = new QLabel(this);
    rateLabel_->setGeometry(kRateLeft, kButtonTop, kRateWidth, kButtonHeight);
    rateLabel_->setAlignment(Qt::AlignCenter);
    rateLabel_->hide();
    OnResize = [this](QObject*) {
        if (view_ == ViewChoice::Fit && ZoomToFit(size()) != zoom_) LayOut();
    };
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setTimerType(Qt::PreciseTimer);
    repaintTimer_->setInterval(kRepaintInterval);
    QObject::connect(repaintTimer_, &QTimer::timeout, this, [this] { repaintDue_ = true; });

    DoCreate();
}

void TForm1::FormCreate(QObject*) {
    // Should the palette-file dialog ever open, it proposes this name in the
    // current directory.
    platform::SetDialogsOpenInCurrentDirectory(true);
    xmg->PaletteFile = kPaletteFileName;
    xmg->move(kImageLeft, kImageTop);
    xmg->resize(display::kPictureWidth, display::kPictureHeight);
    for (int k : {0, 1}) {
        xmg->Bmp[k]->SetHeight(display::kPictureHeight);
        xmg->Bmp[k]->SetWidth(display::kPictureWidth);
    }
    display::WriteDisplayPalette(xmg->PaletteData);
    std::memcpy(basePalette_.data(), xmg->PaletteData, basePalette_.size());
    // Each bitmap gets its palette before its resize, so the resize builds
    // the row table drawing uses.
    for (int k : {0, 1}) {
        xmg->AssignPalette(k);
        xmg->ResizeBmp(k, display::kPictureWidth, display::kPictureHeight);
    }
    KeepPresented();
    PresentBitmap();
    signal_model::BuildPulseTable();
}

void TForm1::BeginRun() {
    StopRequested = false;
    Button2->SetFocus();
    Synthesize();
    DrawAxis();
}

void TForm1::DisplayFrame() {
    live_.RenderFrame(xmg->Rows[0].data(), [this] { PresentFrame(); });
}

void TForm1::PresentFrame() {
    KeepPresented();
    // The markers go over the finished frame, just before it is shown, and
    // fade with it, as the crosshairs do.
    shownMarkers_ = showEyeHeight_;
    if (shownMarkers_) display::DrawEyeHeightMarkers(xmg->Rows[0].data(), eyeHeightMarkers_, live_.GetCrosshairs());
    shownContours_ = showContours_;
    if (shownContours_) DrawContours(xmg->Rows[0].data(), false);
    if (showMargins_) display::DrawContours(xmg->Rows[0].data(), marginStrokes_);
    PresentBitmap();
    // Contours would fade through the neighbouring colour entries: the frame
    // goes on from the picture as it was before the overlays.
    if (shownContours_ || showMargins_) std::memcpy(xmg->Rows[0][0], presented_.data(), kPictureBytes);
}

void TForm1::DrawContours(raster::RowTable rows, bool now) {
    const auto time = std::chrono::steady_clock::now();
    if (now || time - contoursFitted_ >= kMarginsInterval) {
        contoursFitted_ = time;
        const measure::EyeStatistics& statistics = live_.Statistics();
        contourStrokes_.clear();
        if (statistics.Instants() > 0)
            contourStrokes_ = display::ContourStrokes(display::EyeFor(GetChannelSettings().target, Scale()),
                                                      measure::EyeMargins(statistics));
    }
    display::DrawContours(rows, contourStrokes_);
}

void TForm1::KeepPresented() {
    // What a stopped display shows again: the frame as it is presented,
    // before the markers and before the fade that follows.
    const std::uint8_t* const picture = xmg->Rows[0][0];
    presented_.assign(picture, picture + kPictureBytes);
}

void TForm1::ShowPicture() {
    live_.ShowPicture(xmg->Rows[0].data(), [this] { PresentFrame(); });
}

void TForm1::PresentStopped() {
    // The bitmap holds the last frame after its fade; the next Run goes on
    // from that, so it is put back once the picture has been presented.
    std::uint8_t* const picture = xmg->Rows[0][0];
    const std::vector<std::uint8_t> kept(picture, picture + kPictureBytes);
    std::memcpy(picture, presented_.data(), kPictureBytes);
    shownMarkers_ = showEyeHeight_ && measured_;
    if (shownMarkers_) display::DrawEyeHeightMarkers(xmg->Rows[0].data(), eyeHeightMarkers_, live_.GetCrosshairs());
    shownContours_ = showContours_;
    if (shownContours_) DrawContours(xmg->Rows[0].data(), true);
    if (showMargins_) display::DrawContours(xmg->Rows[0].data(), marginStrokes_);
    PresentBitmap();
    std::memcpy(picture, kept.data(), kPictureBytes);
}

void TForm1::ShowTarget(signal_model::Target target) {
    // The level axis marks this target's levels (the live display's scale
    // and crosshairs follow the target by themselves).
    if (live_.GetScaleChoice() != display::ScaleChoice::One) RedrawAxis();
    const std::string_view name = signal_model::TargetName(target);
    QString caption = "Eye Diagram for " + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (capture_) caption += " - " + QFileInfo(QFile::decodeName(capture_->path.c_str())).fileName();
    SetCaption(caption);
}

void TForm1::Synthesize() {
    const signal_model::ChannelSettings& settings = channel_.Settings();
    ShowTarget(settings.target);
    if (capture_) {
        // A capture is measured over every instant, each at its decided level.
        const std::vector<double> levels = signal_model::TargetLevels(settings.target);
        measurements_ = measure::MeasureEyeAt(capture_->recovery.signal, capture::kRecoveredSamplesPerBit / 2,
                                              capture_->instantLevels, levels);
    } else {
        synthesis_ = live_.Synthesize(channel_);
        measurements_ = measure::MeasureSynthesis(synthesis_, settings.target, settings.phase);
    }
    measured_ = true;
    eyeHeightMarkers_ = display::EyeHeightMarkersFor(live_.Eye(), display::EyeOpenings(measurements_));
    if (measurementsWindow_) {
        measurementsWindow_->SetMeasurements(measurements_, settings, CaptureFields(), CaptureFieldsInWords());
        measurementsWindow_->ClearSource();
    }
}

std::vector<measure::SettingField> TForm1::CaptureFields() const {
    if (!capture_) return {};
    return capture::InputSettingFields(*capture_);
}

std::vector<measure::SettingField> TForm1::CaptureFieldsInWords() const {
    if (!capture_) return {};
    std::vector<measure::SettingField> fields = capture::ReadableInputSettingFields(*capture_);
    if (capturePulse_)
        for (auto& field : capture::ReadablePulseFields(*capturePulse_, captureBitRate_)) fields.push_back(std::move(field));
    return fields;
}

bool TForm1::DisplayRunning() { return displayRunning; }

void TForm1::Button1Click(QObject*) {
    BeginRun();
    // A press while the display runs comes from the running loop's message
    // processing; the new waveform is already in place, so that loop just
    // goes on with it.
    if (displayRunning) return;
    displayRunning = true;
    struct Guard {
        ~Guard() { displayRunning = false; }
    } guard;
    RunDisplay();
}

void TForm1::RunDisplay() {
    using Clock = std::chrono::steady_clock;
    platform::Application& application = platform::Application::Instance();
    const display::RunStats atStart = live_.Stats();
    rateFrom_ = atStart;
    rateSince_ = Clock::now();
    repaintDue_ = true;  // a timed display shows its first frame at once
    // A worker's failure (or any other) stops the display; it is shown once
    // the loop has ended.
    std::optional<std::string> failure;
    live_.Start();
    try {
        while (!StopRequested) {
            if (!live_.RepaintsOnTimer()) {
                if (repaintTimer_->isActive()) repaintTimer_->stop();
                DisplayFrame();
            } else {
                if (!repaintTimer_->isActive()) repaintTimer_->start();
                // Frames for one slice, shown when the timer has fired. The
                // window's events then meet no batch of the second tally in
                // flight.
                live_.DrawSlice(xmg->Rows[0].data());
                if (repaintDue_) {
                    repaintDue_ = false;
                    ShowPicture();
                }
                live_.EndSlice();
            }
            UpdateRateLabel();
            application.ProcessMessages();
        }
    } catch (const std::exception& e) {
        StopRequested = true;
        failure = e.what();
    }
    repaintTimer_->stop();
    try {
        live_.Stop();
        // The picture stays as the last frame drew it.
        if (live_.RepaintsOnTimer()) ShowPicture();
    } catch (const std::exception& e) {
        if (!failure) failure = e.what();
    }
    const double seconds = live_.Stats().seconds - atStart.seconds;
    if (measurementsWindow_ && seconds > 0) {
        const std::uint64_t traces = live_.Stats().traces - atStart.traces;
        const auto rate = static_cast<std::uint64_t>(static_cast<double>(traces) / seconds);
        measurementsWindow_->SetTraceRate(QString("Stopped; the last Run drew %1 traces/s")
                                              .arg(QString::fromStdString(display::CountText(rate))));
    }
    ShowStatistics();
    if (failure) application.ShowException(display::LiveDisplayError(*failure));
}

void TForm1::ShowStatistics() {
    const bool histograms = histogramWindow_ && histogramWindow_->isVisible();
    // A capture's figures already come from every instant of it.
    const bool figures = measurementsWindow_ && measurementsWindow_->isVisible() && !capture_;
    if (!histograms && !figures) return;
    const measure::EyeStatistics& statistics = live_.Statistics();
    if (statistics.Empty()) return;
    if (histograms) histogramWindow_->SetStatistics(statistics);
    if (!figures) return;
    // Figures from the statistics gain the eyes' margins at the chosen rate.
    measure::EyeMeasurements accumulated = statistics.Figures();
    if (atBer_) measure::AddMarginFigures(accumulated, measure::EyeMargins(statistics), *atBer_);
    measurementsWindow_->SetMeasurements(accumulated, channel_.Settings());
    measurementsWindow_->SetSource(statistics.Instants(), statistics.Waveforms());
}

void TForm1::ShowHistogramWindow() {
    if (!histogramWindow_) {
        histogramWindow_ = new HistogramWindow(this);
        histogramWindow_->LevelChanged = [this](double level) { live_.SetCursorLevel(level); };
        histogramWindow_->SetStatistics(live_.Statistics());
        PlaceToolWindow(histogramWindow_, ToolSide::Right);
    }
    histogramWindow_->show();
    histogramWindow_->raise();
    histogramWindow_->activateWindow();
}

void TForm1::UpdateRateLabel() {
    // A capture is never the default window: its pace shows as a varied
    // model's does.
    const bool shown = DrawsFreshData() || capture_;
    if (rateLabel_->isVisible() != shown) rateLabel_->setVisible(shown);
    const auto now = std::chrono::steady_clock::now();
    if (now - rateSince_ < kRateRenewal) return;
    const double seconds = std::chrono::duration<double>(now - rateSince_).count();
    const double rate = static_cast<double>(live_.Stats().traces - rateFrom_.traces) / seconds;
    const QString text = QString::fromStdString(display::CountText(static_cast<std::uint64_t>(rate))) + " traces/s";
    // The default window keeps its look; the Measurements window shows the
    // rate in every mode.
    if (shown) rateLabel_->setText(text);
    if (measurementsWindow_) measurementsWindow_->SetTraceRate("Drawing " + text);
    ShowStatistics();
    rateFrom_ = live_.Stats();
    rateSince_ = now;
}

void TForm1::Button2Click(QObject*) {
    StopRequested = true;
    Button1->SetFocus();
}

void TForm1::FormClose(QObject*, platform::CloseAction&) {
    StopRequested = true;
    // Its threads end with the window, not after the program's last window.
    if (errorRateWindow_) errorRateWindow_->StopWork();
    if (settings_) WriteSavedState(*settings_, CurrentState());
}

void TForm1::PresentBitmap() {
    xmg->GetCanvas().Draw(0, 0, *xmg->Bmp[0]);
}

void TForm1::DrawAxis() {
    axisDrawn_ = true;
    if (live_.GetScaleChoice() != display::ScaleChoice::One) {
        // Drawn on a clean strip each time: text drawn over itself would thicken.
        EraseAxis();
        DrawLevelAxis();
        return;
    }
    platform::Canvas& canvas = GetCanvas();
    canvas.MoveTo(kAxisX, AxisY(kAxisTopTenths, zoom_));
    canvas.LineTo(kAxisX, AxisY(-kAxisTopTenths, zoom_));
    for (int t = kAxisTopTenths; t >= -kAxisTopTenths; t -= kMajorTenths) {
        canvas.MoveTo(kMajorTickLeft, AxisY(t, zoom_));
        canvas.LineTo(kAxisX + 1, AxisY(t, zoom_));
    }
    // Minor ticks from the top down to the last one above the axis's end.
    for (int t = kAxisTopTenths; t > -kAxisTopTenths; --t) {
        canvas.MoveTo(kMinorTickLeft, AxisY(t, zoom_));
        canvas.LineTo(kAxisX + 1, AxisY(t, zoom_));
    }
    canvas.Brush.Style = platform::BrushStyle::Clear;
    for (int t = kAxisTopTenths; t >= -kAxisTopTenths; t -= kMajorTenths) {
        char text[8];
        std::snprintf(text, sizeof text, t == 0 ? "%.1f" : "%+.1f", t / 10.0);
        const int left = t > 0 ? kPlusLabelLeft : t == 0 ? kZeroLabelLeft : kMinusLabelLeft;
        canvas.TextOut(left, AxisY(t, zoom_) - kLabelRise, text);
    }
}

int TForm1::LevelY(double v) const {
    const display::VerticalScale& scale = live_.Display().GetScale();
    const int row = scale.ValueRow(v);
    return kImageTop + zoom_ * (static_cast<int>(display::kPictureHeight) - 1 - row) + zoom_ / 2;
}

void TForm1::DrawLevelAxis() {
    // A tick and a label at each of the target's levels the picture shows,
    // in the middle of the level's row, joined by the axis line; the labels
    // end just left of the ticks.
    platform::Canvas& canvas = GetCanvas();
    const display::VerticalScale& scale = live_.Display().GetScale();
    std::vector<display::LevelMark> shown;
    for (display::LevelMark& mark : display::LevelMarks(channel_.Settings().target))
        if (scale.Shows(mark.value)) shown.push_back(std::move(mark));
    if (shown.empty()) return;
    canvas.MoveTo(kAxisX, LevelY(shown.front().value));
    canvas.LineTo(kAxisX, LevelY(shown.back().value) + 1);
    canvas.Brush.Style = platform::BrushStyle::Clear;
    for (const display::LevelMark& mark : shown) {
        const int y = LevelY(mark.value);
        canvas.MoveTo(kMajorTickLeft, y);
        canvas.LineTo(kAxisX + 1, y);
        const QString label = QString::fromStdString(mark.label);
        canvas.TextOut(kMajorTickLeft - kLevelLabelGap - canvas.TextWidth(label), y - kLabelRise, label);
    }
}

void TForm1::EraseAxis() {
    platform::Canvas& canvas = GetCanvas();
    canvas.Brush.Style = platform::BrushStyle::Solid;
    canvas.Brush.Color = palette().color(QPalette::Window);
    canvas.FillRect(QRect(0, 0, kImageLeft, height()));
}

void TForm1::RedrawAxis() {
    if (!axisDrawn_) return;
    EraseAxis();
    DrawAxis();
}

namespace {

// A submenu of exclusive entries, one per choice in names (each with a label
// and a choice), current checked; picking one hands its choice to chosen.
template <typename Name, typename Choice, typename Chosen>
QActionGroup* AddChoiceMenu(QMenu* menu, const QString& title, std::span<const Name> names, Choice current,
                            QObject* context, Chosen chosen) {
    QMenu* submenu = menu->addMenu(title);
    auto* group = new QActionGroup(submenu);
    for (const Name& name : names) {
        QAction* action = submenu->addAction(QString::fromUtf8(name.label.data(), name.label.size()));
        action->setCheckable(true);
        action->setChecked(name.choice == current);
        group->addAction(action);
        const Choice choice = name.choice;
        QObject::connect(action, &QAction::triggered, context, [chosen, choice] { chosen(choice); });
    }
    return group;
}

// Checks the entry of choice, however it was chosen (menu, command line).
template <typename Name, typename Choice>
void CheckChoice(QActionGroup* group, std::span<const Name> names, Choice choice) {
    const QList<QAction*> actions = group->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) actions[i]->setChecked(names[static_cast<std::size_t>(i)].choice == choice);
}

} // namespace

void TForm1::AddScaleMenus(QMenu* menu) {
    scaleActions_ = AddChoiceMenu(menu, "Sca&le", display::ScaleChoices(), live_.GetScaleChoice(), this,
                                  [this](display::ScaleChoice c) { SetScale(c); });
    viewActions_ = AddChoiceMenu(menu, "&View", ViewChoices(), view_, this, [this](ViewChoice c) { SetView(c); });
}

void TForm1::SetScale(display::ScaleChoice scale) {
    CheckChoice(scaleActions_, display::ScaleChoices(), scale);
    if (scale == live_.GetScaleChoice()) return;
    live_.SetScale(scale);
    ShowTarget(channel_.Settings().target);
    if (measured_) eyeHeightMarkers_ = display::EyeHeightMarkersFor(live_.Eye(), display::EyeOpenings(measurements_));
    RedrawAxis();
    if (!displayRunning && !measured_) {
        // Before the first Run the picture stays as a start shows it.
        live_.Clear(xmg->Rows[0].data());
        KeepPresented();
        PresentBitmap();
        return;
    }
    ClearPicture();
}

void TForm1::SetView(ViewChoice view) {
    CheckChoice(viewActions_, ViewChoices(), view);
    if (view == view_) return;
    view_ = view;
    LayOut();
}

void TForm1::LayOut() {
    if (view_ == ViewChoice::Fit) {
        SetResizable(LayoutFor(1).client);
        zoom_ = ZoomToFit(size());
    } else {
        zoom_ = view_ == ViewChoice::Two ? 2 : 1;
        SetClientSize(LayoutFor(zoom_).client.width(), LayoutFor(zoom_).client.height());
    }
    const WindowLayout layout = LayoutFor(zoom_);
    xmg->SetZoom(zoom_);
    xmg->setGeometry(layout.picture);
    Button1->setGeometry(layout.run);
    Button2->setGeometry(layout.stop);
    rateLabel_->setGeometry(layout.rate);
    RedrawAxis();
    // A window grown past the screen's edge comes back onto it.
    if (isVisible() && screen()) move(KeptInside(frameGeometry(), screen()->availableGeometry()));
}

void TForm1::AddPersistenceMenu(QMenu* menu) {
    QMenu* persistence = menu->addMenu("&Persistence");
    persistenceActions_ = new QActionGroup(persistence);
    for (const display::PersistenceChoice& choice : display::PersistenceChoices()) {
        QAction* action = persistence->addAction(QString::fromUtf8(choice.label.data(), choice.label.size()));
        action->setCheckable(true);
        action->setChecked(choice.persistence == live_.Display().GetPersistence());
        persistenceActions_->addAction(action);
        const display::Persistence chosen = choice.persistence;
        // Picking the mode already set keeps the picture: only a change clears.
        QObject::connect(action, &QAction::triggered, this, [this, chosen] {
            if (chosen != live_.Display().GetPersistence()) SetPersistence(chosen);
        });
    }
    persistence->addSeparator();
    QAction* clear = persistence->addAction("&Clear");
    clear->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    clear->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(clear, &QAction::triggered, this, [this] { ClearPicture(); });
    addAction(clear);  // so that Ctrl+L works while the menu is closed
}

void TForm1::SetBasePalette(const display::PaletteBytes& palette) {
    basePalette_ = palette;
    UsePalette(live_.Display().GetPersistence().mode == display::PersistenceMode::Density);
    // Stopped, the last frame is shown again in the new colours; running, the
    // next frame shows them.
    if (!displayRunning) PresentStopped();
}

void TForm1::UsePalette(bool density) {
    display::PaletteBytes palette = display::ComposeDisplayPalette(basePalette_, density, showEyeHeight_);
    if (showContours_) palette = display::WithContourColours(palette);
    if (showMargins_) palette = display::WithMarginColour(palette);
    std::memcpy(xmg->PaletteData, palette.data(), palette.size());
    // A new palette may move the pixels: the row table is rebuilt before drawing.
    xmg->AssignPalette(0);
    xmg->ResizeBmp(0, display::kPictureWidth, display::kPictureHeight);
}

void TForm1::SetPersistence(const display::Persistence& persistence) {
    const bool wasDensity = live_.Display().GetPersistence().mode == display::PersistenceMode::Density;
    const bool density = persistence.mode == display::PersistenceMode::Density;
    if (density != wasDensity) UsePalette(density);
    live_.SetPersistence(persistence, xmg->Rows[0].data());
    KeepPresented();
    shownMarkers_ = false;
    // The menu shows the mode however it was chosen (menu, command line).
    const QList<QAction*> actions = persistenceActions_->actions();
    const auto choices = display::PersistenceChoices();
    for (qsizetype i = 0; i < actions.size(); ++i)
        actions[i]->setChecked(choices[static_cast<std::size_t>(i)].persistence == persistence);
    PresentBitmap();
}

void TForm1::ClearPicture() {
    live_.Clear(xmg->Rows[0].data());
    // As a scope's graticule, the border, the crosshairs and the legend stay;
    // stopped, the eye-height markers, when on, are shown over them.
    live_.FinishPicture(xmg->Rows[0].data());
    KeepPresented();
    shownMarkers_ = false;
    if (displayRunning) PresentBitmap();
    else PresentStopped();
}

void TForm1::BuildPictureMenu() {
    PictureMenu = new QMenu(this);
    // Access keys are unique within the menu: R S C M E G H N P L V O B U T Y A D.
    PictureMenu->addAction("&Run", [this] { Button1->click(); });
    PictureMenu->addAction("&Stop", [this] { Button2->click(); });
    PictureMenu->addSeparator();
    PictureMenu->addAction("&Channel...", [this] { ShowChannelWindow(); });
    PictureMenu->addAction("&Measurements...", [this] { ShowMeasurementsWindow(); });
    PictureMenu->addAction("&Error rate...", [this] { ShowErrorRateWindow(); });
    PictureMenu->addAction("Histo&grams at cursors...", [this] { ShowHistogramWindow(); });
    EyeHeightAction = PictureMenu->addAction("Show eye &height");
    EyeHeightAction->setCheckable(true);
    QObject::connect(EyeHeightAction, &QAction::toggled, this, [this](bool on) { SetShowEyeHeight(on); });
    ContoursAction = PictureMenu->addAction("Show co&ntours");
    ContoursAction->setCheckable(true);
    QObject::connect(ContoursAction, &QAction::toggled, this, [this](bool on) { SetShowContours(on); });
    PictureMenu->addAction("Bathtub...", [this] { ShowBathtubWindow(); });
    AddPersistenceMenu(PictureMenu);
    AddScaleMenus(PictureMenu);
    PictureMenu->addSeparator();
    OpenSignalAction = PictureMenu->addAction("&Open signal...", [this] {
        const std::string path = AskForSignalFile();
        if (!path.empty()) OpenSignalFromUser(path);
    });
    BackToModelAction = PictureMenu->addAction("&Back to the model", [this] { BackToModel(); });
    BackToModelAction->setEnabled(false);
    CapturePanelAction = PictureMenu->addAction("Capt&ure...", [this] { ShowCapturePanel(); });
    CapturePanelAction->setEnabled(false);
    PictureMenu->addSeparator();
    QAction* save = PictureMenu->addAction("Save pic&ture...", [this] { SavePictureAs(); });
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WindowShortcut);
    addAction(save);  // so that Ctrl+S works while the menu is closed
    PictureMenu->addAction("Cop&y picture", [this] { CopyPicture(); });
    PictureMenu->addAction("Load p&alette...", [this] { LoadPaletteFile(); });
    PictureMenu->addSeparator();
    PictureMenu->addAction("Restore &defaults", [this] { RestoreDefaults(); });
    AskForSignalFile = [this] {
        platform::OpenDialog dialog(this);
        dialog.Title = "Open signal";
        dialog.Filter = "Captured signals (*.csv;*.txt;*.wav;*.flac;*.aiff;*.f32;*.f64;*.s16;*.s8)|"
                        "*.CSV;*.TXT;*.TSV;*.DAT;*.WAV;*.FLAC;*.AIF;*.AIFF;*.F32;*.F64;*.S16;*.S8|All files (*)|*";
        return dialog.Execute() ? std::string(QFile::encodeName(dialog.FileName).constData()) : std::string();
    };
    setAcceptDrops(true);
}

void TForm1::OpenSignal(const std::string& path, capture::InputOptions options) {
    options.recovery.target = channel_.Settings().target;
    capture::CapturedSignal signal;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        signal = capture::LoadCapturedSignal(path, options);
    }
    ShowCapture(std::move(signal), options);
}

void TForm1::ShowCapture(capture::CapturedSignal signal, const capture::InputOptions& options) {
    auto shown = std::make_shared<capture::CapturedSignal>(std::move(signal));
    // The head's pulse for the Measurements window; a capture whose pulse
    // cannot be fitted (a preamble alone, say) is shown without it.
    capturePulse_.reset();
    try {
        capturePulse_ = detect::EstimateCapturePulse(shown->recovery, channel_.Settings().target, channel_.Settings().taps);
    } catch (const capture::PulseError&) {
    }
    captureBitRate_.reset();
    if (shown->sampleRate && shown->recovery.samplesPerBit > 0)
        captureBitRate_ = *shown->sampleRate / shown->recovery.samplesPerBit;
    live_.ShowSignal(shown->recovery.signal, shown);
    capture_ = std::move(shown);
    captureOptions_ = options;
    if (errorRateWindow_) errorRateWindow_->SetCapture(capture_, options.recovery.target);
    BackToModelAction->setEnabled(true);
    CapturePanelAction->setEnabled(true);
    if (capturePanel_) capturePanel_->SetCapture(*capture_, captureOptions_);
    if (channelWindow_) channelWindow_->SetModelEditable(false);
    ShowTarget(channel_.Settings().target);
    Synthesize();
    ClearPicture();
}

void TForm1::BackToModel() {
    if (!capture_) return;
    live_.ShowModel();
    capture_.reset();
    if (errorRateWindow_) errorRateWindow_->SetCapture(nullptr, channel_.Settings().target);
    BackToModelAction->setEnabled(false);
    CapturePanelAction->setEnabled(false);
    // It has nothing to show without a capture.
    if (capturePanel_) capturePanel_->hide();
    if (channelWindow_) channelWindow_->SetModelEditable(true);
    ShowTarget(channel_.Settings().target);
    ClearPicture();
    // The model's figures at once; a running display goes on with them.
    Synthesize();
}

void TForm1::OpenSignalFromUser(const std::string& path) {
    try {
        OpenSignal(path, captureOptions_);
        ShowCapturePanel();
    } catch (const std::exception& e) {
        // Window-modal, not exec: a running display goes on behind it.
        auto* box = new QMessageBox(QMessageBox::Warning, "Open signal", QString::fromLocal8Bit(e.what()),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    OpenSignalFromUser(QFile::encodeName(urls.first().toLocalFile()).toStdString());
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    // Right-clicks on the picture and the menu key anywhere in the window;
    // popup, not exec, so that a running display goes on behind the menu.
    if (event->reason() == QContextMenuEvent::Mouse && !xmg->geometry().contains(event->pos())) {
        event->ignore();
        return;
    }
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : xmg->mapToGlobal(QPoint(0, 0));
    PictureMenu->popup(at);
    event->accept();
}

void TForm1::SetChannelSettings(const signal_model::ChannelSettings& settings) {
    if (settings == channel_.Settings()) return;
    const signal_model::ChannelSettings previous = channel_.Settings();
    const bool newTarget = settings.target != previous.target;
    channel_ = signal_model::ReadChannel(settings);
    if (errorRateWindow_) errorRateWindow_->SetSettings(settings);
    live_.SetChannelSettings(settings);
    if (channelWindow_ && channelWindow_->Settings() != settings) channelWindow_->SetSettings(settings);
    if (channelWindow_) channelWindow_->SetEqualiser(channel_.EqualiserTaps());
    // A capture's bits are decided on the target's levels: it is recovered
    // again for a new one, which renews its picture.
    if (capture_ && newTarget) {
        ShowTarget(settings.target);
        const std::string path = capture_->path;
        try {
            OpenSignal(path, captureOptions_);
        } catch (const std::exception& e) {
            // The capture stays as it was recovered, with the target it was
            // recovered for: it never falls back to the model unasked.
            channel_ = signal_model::ReadChannel(previous);
            if (errorRateWindow_) errorRateWindow_->SetSettings(previous);
            live_.SetChannelSettings(previous);
            if (channelWindow_) channelWindow_->SetSettings(previous);
            if (capturePanel_) capturePanel_->SetTarget(previous.target);
            ShowTarget(previous.target);
            auto* box = new QMessageBox(
                QMessageBox::Warning, "Target",
                QString::fromLocal8Bit(e.what()) + "\nThe capture stays as it was recovered for " +
                    QString::fromStdString(std::string(signal_model::TargetName(previous.target))) + ".",
                QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        return;
    }
    // Before the first Run there is no picture to renew: the caption names
    // the target at once, and the Run synthesises.
    if (!displayRunning && !measured_) {
        ShowTarget(settings.target);
        return;
    }
    // Otherwise the picture's meaning changes: a new waveform with its
    // measurements, caption and crosshairs, and the picture cleared, running
    // or stopped, so that nothing of the old settings stays in it.
    Synthesize();
    ClearPicture();
}

void TForm1::PlaceToolWindow(QWidget* tool, ToolSide side) {
    // Shown first: its size is final only once its layout has run.
    tool->adjustSize();
    tool->show();
    tool->move(ToolWindowPlace(frameGeometry(), tool->frameGeometry().size(), screen()->availableGeometry(), side));
}

void TForm1::ShowChannelWindow() {
    if (!channelWindow_) {
        channelWindow_ = new ChannelWindow(this);
        channelWindow_->SetSettings(channel_.Settings());
        channelWindow_->SetModelEditable(!capture_);
        channelWindow_->SetEqualiser(channel_.EqualiserTaps());
        channelWindow_->OnChange = [this](const signal_model::ChannelSettings& s) { SetChannelSettings(s); };
        // First opening: beside the main window's right edge, where it fits.
        PlaceToolWindow(channelWindow_, ToolSide::Right);
    }
    channelWindow_->show();
    channelWindow_->raise();
    channelWindow_->activateWindow();
}

void TForm1::ShowCapturePanel() {
    if (!capture_) return;
    if (!capturePanel_) {
        capturePanel_ = new CapturePanel(this);
        capturePanel_->SetCapture(*capture_, captureOptions_);
        capturePanel_->OnChange = [this](const capture::InputOptions& options) { return RecoverCapture(options); };
        capturePanel_->OnTargetChange = [this](signal_model::Target target) {
            signal_model::ChannelSettings settings = channel_.Settings();
            settings.target = target;
            SetChannelSettings(settings);
        };
        // First opening: below the main window, where it fits.
        PlaceToolWindow(capturePanel_, ToolSide::Below);
    }
    capturePanel_->show();
    capturePanel_->raise();
    capturePanel_->activateWindow();
}

std::string TForm1::RecoverCapture(const capture::InputOptions& options) {
    if (!capture_) return "no capture is shown";
    const std::string path = capture_->path;
    try {
        OpenSignal(path, options);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void TForm1::ShowMeasurementsWindow() {
    if (!measurementsWindow_) {
        measurementsWindow_ = new MeasurementsWindow(this);
        if (measured_) measurementsWindow_->SetMeasurements(measurements_, channel_.Settings(), CaptureFields(), CaptureFieldsInWords());
        // First opening: below the main window, where it fits.
        PlaceToolWindow(measurementsWindow_, ToolSide::Below);
    }
    measurementsWindow_->show();
    measurementsWindow_->raise();
    measurementsWindow_->activateWindow();
}

void TForm1::ShowErrorRateWindow() {
    if (!errorRateWindow_) {
        errorRateWindow_ = new ErrorRateWindow(this);
        errorRateWindow_->SetSettings(channel_.Settings());
        errorRateWindow_->DisplayRunning = [] { return DisplayRunning(); };
        errorRateWindow_->MarginsChanged = [this] { TakeWorstMargins(); };
        if (capture_) errorRateWindow_->SetCapture(capture_, captureOptions_.recovery.target);
        // First opening: beside the main window's right edge, where it fits.
        PlaceToolWindow(errorRateWindow_, ToolSide::Right);
    }
    errorRateWindow_->show();
    errorRateWindow_->raise();
    errorRateWindow_->activateWindow();
}

void TForm1::TakeWorstMargins() {
    const bool show = errorRateWindow_ && errorRateWindow_->ShowsWorstMargins();
    marginStrokes_.clear();
    if (show) {
        std::vector<display::MarginStretch> stretches;
        for (detect::WorstMargin& w : errorRateWindow_->ShownMargins())
            stretches.push_back({std::move(w.z), detect::WorstMargin::kBefore});
        marginStrokes_ = display::MarginStrokes(live_.Eye(), stretches);
    }
    if (show != showMargins_) {
        showMargins_ = show;
        UsePalette(live_.Display().GetPersistence().mode == display::PersistenceMode::Density);
    }
    if (!displayRunning) PresentStopped();
}

void TForm1::SetShowContours(bool show) {
    if (show == showContours_) return;
    showContours_ = show;
    if (ContoursAction->isChecked() != show) ContoursAction->setChecked(show);
    UsePalette(live_.Display().GetPersistence().mode == display::PersistenceMode::Density);
    if (!displayRunning) PresentStopped();
}

void TForm1::SetAtBer(double ber) {
    atBer_ = ber;
    if (bathtubWindow_) bathtubWindow_->SetAtBer(ber);
    ShowStatistics();
}

void TForm1::ShowBathtubWindow() {
    if (!bathtubWindow_) {
        bathtubWindow_ = new BathtubWindow(this);
        // Asking for margins shows them in the Measurements window too.
        if (!atBer_) atBer_ = measure::kDefaultAtBer;
        bathtubWindow_->SetAtBer(*atBer_);
        bathtubWindow_->AtBerChanged = [this](double ber) { SetAtBer(ber); };
        marginsTimer_ = new QTimer(this);
        marginsTimer_->setInterval(kMarginsInterval);
        QObject::connect(marginsTimer_, &QTimer::timeout, this, [this] {
            if (bathtubWindow_->isVisible()) bathtubWindow_->SetStatistics(live_.Statistics());
        });
        marginsTimer_->start();
        PlaceToolWindow(bathtubWindow_, ToolSide::Right);
    }
    bathtubWindow_->SetStatistics(live_.Statistics());
    bathtubWindow_->show();
    bathtubWindow_->raise();
    bathtubWindow_->activateWindow();
}

void TForm1::SetShowEyeHeight(bool show) {
    if (show == showEyeHeight_) return;
    showEyeHeight_ = show;
    if (EyeHeightAction->isChecked() != show) EyeHeightAction->setChecked(show);
    // Between frames: the next frame draws through the rebuilt row table.
    UsePalette(live_.Display().GetPersistence().mode == display::PersistenceMode::Density);
    // A stopped display shows the change at once, and nothing else.
    if (!displayRunning) PresentStopped();
}

QImage TForm1::ShownPicture() const {
    display::PaletteBytes palette;
    std::memcpy(palette.data(), xmg->PaletteData, palette.size());
    std::vector<std::uint8_t> shown = presented_;
    if (shownMarkers_ || shownContours_) {
        std::vector<std::uint8_t*> rows(display::kPictureHeight);
        for (std::uint32_t y = 0; y < display::kPictureHeight; ++y) rows[y] = shown.data() + std::size_t{y} * display::kPictureRowBytes;
        if (shownMarkers_) display::DrawEyeHeightMarkers(rows.data(), eyeHeightMarkers_, live_.GetCrosshairs());
        if (shownContours_) display::DrawContours(rows.data(), contourStrokes_);
    }
    return PictureImage(shown.data(), palette);
}

QString TForm1::SavePicture(const QString& path) const {
    std::string png;
    try {
        png = platform::EncodePng(ShownPicture());
    } catch (const std::exception& e) {
        return e.what();
    }
    return WriteWholeFile(path, png);
}

void TForm1::SavePictureAs() {
    const QString path = QFileDialog::getSaveFileName(this, "Save picture", QDir::current().filePath("eye.png"),
                                                      "PNG images (*.png)");
    if (path.isEmpty()) return;
    const QString error = SavePicture(path);
    if (!error.isEmpty())
        QMessageBox::warning(this, "Save picture", QString("Cannot save the picture to %1:\n%2").arg(path, error));
}

void TForm1::CopyPicture() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const QImage image = ShownPicture();
    auto* data = new QMimeData;
    data->setImageData(image);
    const std::string png = platform::EncodePng(image);
    data->setData("image/png", QByteArray(png.data(), static_cast<qsizetype>(png.size())));
    clipboard->setMimeData(data);
}

void TForm1::LoadPaletteFile() {
    // The dialog reads over PaletteData; starting from the base palette, a
    // file shorter than 1024 bytes leaves the base's entries past its end.
    std::memcpy(xmg->PaletteData, basePalette_.data(), basePalette_.size());
    // The dialog proposes the last palette loaded. Until there is one, the
    // component's own name is no file here: propose an installed palette
    // instead, so that the dialog opens where palettes are.
    const std::string named = xmg->PaletteFile;
    const bool proposed = !QFileInfo(QFile::decodeName(named.c_str())).isFile();
    if (proposed) {
        if (const QString installed = InstalledPalette(); !installed.isEmpty())
            xmg->PaletteFile = QFile::encodeName(installed).toStdString();
    }
    const std::string before = xmg->PaletteFile;
    const display::PaletteBytes previous = basePalette_;
    xmg->LoadPalette();
    display::PaletteBytes loaded;
    std::memcpy(loaded.data(), xmg->PaletteData, loaded.size());
    if (xmg->PaletteFile == before) {
        // Cancelled, or the proposed file chosen: the colours tell which.
        if (proposed && loaded == previous) xmg->PaletteFile = named;
        SetBasePalette(loaded);
        return;
    }
    // The component says nothing when the chosen file cannot be read, and
    // reads a short one over the old colours: look, and keep the colours
    // that were shown unless the whole file was read.
    display::PaletteBytes scratch{};
    const auto count = image::Ximage3::ReadPaletteFile(xmg->PaletteFile, scratch.data());
    if (count && *count >= image::Ximage3::kPaletteFileBytes) {
        SetBasePalette(loaded);
        return;
    }
    const QString reason = count ? QString::fromStdString(image::Ximage3::ShortPaletteMessage(xmg->PaletteFile, *count))
                                 : QString("Cannot read the palette %1: %2")
                                       .arg(QString::fromStdString(xmg->PaletteFile),
                                            QString::fromLocal8Bit(std::strerror(errno)));
    SetBasePalette(previous);
    QMessageBox::warning(this, "Load palette", reason + "\nThe colours stay as they were.");
}

SavedState TForm1::CurrentState() const {
    SavedState state;
    state.channel = channel_.Settings();
    state.persistence = live_.Display().GetPersistence();
    state.showEyeHeight = showEyeHeight_;
    state.showContours = showContours_;
    state.scale = live_.GetScaleChoice();
    state.view = view_;
    if (view_ == ViewChoice::Fit) state.mainSize = size();
    state.mainWindow = frameGeometry().topLeft();
    if (channelWindow_) {
        state.channelWindow = channelWindow_->frameGeometry().topLeft();
        state.channelOpen = channelWindow_->isVisible();
    }
    if (measurementsWindow_) {
        state.measurementsWindow = measurementsWindow_->frameGeometry().topLeft();
        state.measurementsOpen = measurementsWindow_->isVisible();
    }
    return state;
}

void TForm1::ApplyState(const SavedState& state) {
    SetChannelSettings(state.channel);
    if (state.persistence != live_.Display().GetPersistence()) SetPersistence(state.persistence);
    SetShowEyeHeight(state.showEyeHeight);
    SetShowContours(state.showContours);
    SetScale(state.scale);
    SetView(state.view);
    const QRect available = screen()->availableGeometry();
    // A remembered size no larger than this screen: one from a larger screen,
    // or an edited one, would otherwise ask for pictures the size of it.
    if (view_ == ViewChoice::Fit && state.mainSize)
        resize(state.mainSize->boundedTo(available.size()).expandedTo(minimumSize()));
    // A place from another screen layout is moved onto this one.
    const auto place = [&](QWidget* window, const std::optional<QPoint>& at) {
        if (at) window->move(KeptInside(QRect(*at, window->frameGeometry().size()), available));
    };
    // The main window opens where it was left while that place is still on
    // a connected screen (held inside that screen); otherwise centred.
    if (state.mainWindow) {
        if (const QScreen* there = QGuiApplication::screenAt(*state.mainWindow))
            KeepPlace(KeptInside(QRect(*state.mainWindow, frameGeometry().size()), there->availableGeometry()));
    }
    if (state.channelOpen) {
        ShowChannelWindow();
        place(channelWindow_, state.channelWindow);
    }
    if (state.measurementsOpen) {
        ShowMeasurementsWindow();
        place(measurementsWindow_, state.measurementsWindow);
    }
}

void TForm1::RememberIn(QSettings* settings) {
    settings->setParent(this);
    settings_ = settings;
}

void TForm1::RestoreDefaults() {
    SetChannelSettings({});
    if (live_.Display().GetPersistence() != display::Persistence{}) SetPersistence({});
    SetShowEyeHeight(false);
    SetShowContours(false);
    SetScale(display::ScaleChoice::One);
    SetView(ViewChoice::One);
    // Deleted rather than hidden, so that they open where a first start puts them.
    delete channelWindow_;
    channelWindow_ = nullptr;
    delete measurementsWindow_;
    measurementsWindow_ = nullptr;
    delete histogramWindow_;
    histogramWindow_ = nullptr;
    live_.SetCursorLevel(std::nullopt);
    delete errorRateWindow_;
    errorRateWindow_ = nullptr;
    TakeWorstMargins();  // gone with the window
    delete capturePanel_;
    capturePanel_ = nullptr;
    KeepPlace(std::nullopt);
    ShowCentred();
    if (settings_) settings_->clear();
}

} // namespace gui
