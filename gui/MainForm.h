// The program's one window: the eye-diagram image, the amplitude axis, and
// the Run and Stop buttons that start and stop the animated display.
#pragma once

#include "capture/CapturedSignal.h"
#include "capture/PulseEstimate.h"
#include "display/ContourOverlay.h"
#include "display/DisplayPalette.h"
#include "display/EyeDisplay.h"
#include "display/EyeHeightMarkers.h"
#include "display/FrameRenderer.h"
#include "display/MarginOverlay.h"
#include "display/LiveDisplay.h"
#include "display/Persistence.h"
#include "signal/ReadChannel.h"
#include "measure/EyeMargins.h"
#include "measure/EyeMeasurements.h"
#include "measure/MeasurementTable.h"
#include "gui/PictureView.h"
#include "gui/SavedSettings.h"
#include "gui/WindowPlacement.h"
#include "image/Ximage3.h"
#include "platform/Controls.h"

#include <QImage>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QActionGroup;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QSettings;
class QTimer;

namespace gui {

class BathtubWindow;
class CapturePanel;
class ChannelWindow;
class ErrorRateWindow;
class MeasurementsWindow;
class HistogramWindow;

class TForm1 : public platform::Form {
public:
    explicit TForm1(QWidget* parent = nullptr);

    image::TXImage3* xmg;             // the eye-diagram image, owned through Qt parenting
    platform::Button* Button1; // Run
    platform::Button* Button2; // Stop
    // The picture's context menu (right-click on the picture, or the menu
    // key), built once in BuildPictureMenu; other entries are added there.
    QMenu* PictureMenu;

    // Sizes the image and its bitmaps, sets the display palette, shows
    // bitmap 0 and builds the transition response.
    void FormCreate(QObject* Sender);
    // Run: focus to Stop, a new waveform, the axis, then the display loop
    // until Stop or Close. Pressed while the display runs, it hands the new
    // waveform to the running loop and returns: loops never nest.
    void Button1Click(QObject* Sender);
    // Stop: ends the display after the current pass; focus to Run.
    void Button2Click(QObject* Sender);
    // Closing the window ends a running display after its pass.
    void FormClose(QObject* Sender, platform::CloseAction& Action);
    // Shows bitmap 0 in the image control, through bitmap 0's palette.
    void PresentBitmap();
    // Draws the amplitude axis and its labels left of the image, on the
    // form's surface, where it stays until drawn over.
    void DrawAxis();

    // Steps 1 to 4 of Run, without the display loop: StopRequested false,
    // focus to Stop, a new waveform, the axis.
    void BeginRun();
    // One pass of the display: one frame rendered into bitmap 0 and
    // presented. Throws LiveDisplayError when a worker of the display failed.
    void DisplayFrame();
    // True while frames draw fresh data (see LiveDisplay::DrawsFreshData).
    bool DrawsFreshData() const { return live_.DrawsFreshData(); }
    // True in the Time, Infinite and Density modes: the running display
    // draws frames as fast as it can and shows the picture when the repaint
    // timer (about 60 Hz) has fired, not after every frame.
    bool RepaintsOnTimer() const { return live_.RepaintsOnTimer(); }
    // Makes each fresh waveform serve exactly kFramesPerWaveform frames,
    // waiting for the next when need be, so that a run of frames draws the
    // same picture however fast the worker is. For tools and tests.
    void SetWaveformsInLockstep(bool lockstep) { live_.SetWaveformsInLockstep(lockstep); }
    // What the display loops have done so far.
    const display::RunStats& Stats() const { return live_.Stats(); }
    // The eye statistics of every waveform drawn since the last change (see
    // LiveDisplay::Statistics), and their horizontal cursor.
    const measure::EyeStatistics& Statistics() { return live_.Statistics(); }
    void SetCursorLevel(std::optional<double> level) { live_.SetCursorLevel(level); }
    // The repaint timer's interval.
    static constexpr std::chrono::milliseconds kRepaintInterval{16};
    // True while a display loop runs.
    static bool DisplayRunning();

    // Adds the "Persistence" submenu to menu: one checkable entry per
    // persistence choice, the current one checked, then "Clear" (Ctrl+L,
    // which works anywhere in the window).
    void AddPersistenceMenu(QMenu* menu);

    // The vertical scale (see ScaleChoice): the traces, density counts,
    // crosshairs and eye-height markers follow it from the next frame, the
    // picture is cleared (its traces were drawn on the old scale), and, other
    // than the default, the axis marks the target's levels. The menu's
    // "Scale" submenu shows it.
    void SetScale(display::ScaleChoice scale);
    display::ScaleChoice Scale() const { return live_.GetScaleChoice(); }
    // How large the picture is shown (see ViewChoice): the window grows, or
    // with Fit becomes resizable and shows the picture as many whole times
    // as it has room for. The bitmap, and what Save picture writes, stay at
    // the picture's size. The menu's "View" submenu shows it.
    void SetView(ViewChoice view);
    ViewChoice View() const { return view_; }
    // How many times enlarged the picture is shown now.
    int Zoom() const { return zoom_; }
    // Client y of the middle of value v's row beside the picture as shown:
    // where the axis marks a target level.
    int LevelY(double v) const;

    // The palette the picture is shown through when no view adds colours to
    // it (a palette file's bytes, say): the density ramp and the markers'
    // colour are composed over it (ComposeDisplayPalette).
    void SetBasePalette(const display::PaletteBytes& palette);

    // Switches the persistence mode and clears the picture; the density view
    // brings its colour ramp into palette entries 128..255 and leaving it
    // puts back the base palette's. Allowed while the display runs.
    void SetPersistence(const display::Persistence& persistence);
    // Empties the picture and the density counters and shows the empty
    // picture with its border, crosshairs and (density) legend.
    void ClearPicture();
    const display::EyeDisplay& Display() const { return live_.Display(); }

    // The channel the next synthesis uses. A change takes effect as a Run
    // does: a new waveform and new measurements at once (without moving the
    // focus) when the display runs or has run, otherwise at the first Run.
    // The picture and its counts are cleared: they belong to the old
    // settings. The crosshairs follow the target.
    void SetChannelSettings(const signal_model::ChannelSettings& settings);
    const signal_model::ChannelSettings& GetChannelSettings() const { return channel_.Settings(); }
    // Opens the Channel tool window (created on first use), where it last was.
    void ShowChannelWindow();
    ChannelWindow* GetChannelWindow() const { return channelWindow_; }

    // The eye measurements of the last synthesis (Run, re-Run, a settings
    // change while running); HasMeasurements is false before the first.
    const measure::EyeMeasurements& Measurements() const { return measurements_; }
    // The last synthesis, whose waveform the display draws.
    const signal_model::Synthesis& LastSynthesis() const { return synthesis_; }
    bool HasMeasurements() const { return measured_; }
    // Opens the Measurements tool window (created on first use), where it last was.
    void ShowMeasurementsWindow();
    MeasurementsWindow* GetMeasurementsWindow() const { return measurementsWindow_; }
    // Opens the Histograms tool window (created on first use, which sets the
    // statistics' level cursor), where it last was.
    void ShowHistogramWindow();
    HistogramWindow* GetHistogramWindow() const { return histogramWindow_; }
    // Opens the Error rate tool window (created on first use), where it last
    // was; it counts for the channel settings, told of every change.
    void ShowErrorRateWindow();
    ErrorRateWindow* GetErrorRateWindow() const { return errorRateWindow_; }
    // Whether the Error rate window's worst margins are drawn over the eye,
    // in display::kMarginColour (that entry has its colour only then); like
    // the contours, they leave no fading trail.
    bool ShowsWorstMargins() const { return showMargins_; }
    // The eye-height markers, off by default: while on, every frame draws
    // them before it is shown, and the palette entry kEyeHeightColour holds
    // their colour; turned off, the entry gets the base palette's bytes back.
    void SetShowEyeHeight(bool show);
    bool ShowsEyeHeight() const { return showEyeHeight_; }
    QAction* EyeHeightAction;  // the picture menu's checkable "Show eye height"
    // The BER contours over the picture, off by default: while on, every
    // frame draws each eye's contours at measure::kContourBers from the eye
    // statistics (fitted again at most every kMarginsInterval), and the
    // palette entries display::kContourColours hold their colours; the
    // frame then goes on without them, so that they leave no fading trail.
    void SetShowContours(bool show);
    bool ShowsContours() const { return showContours_; }
    QAction* ContoursAction;  // the picture menu's checkable "Show contours"
    // Opens the Bathtub tool window (created on first use), where it last
    // was; while it is shown, it follows the eye statistics every
    // kMarginsInterval.
    void ShowBathtubWindow();
    BathtubWindow* GetBathtubWindow() const { return bathtubWindow_; }
    static constexpr std::chrono::milliseconds kMarginsInterval{500};
    // The error rate of the eyes' height_at_ber and width_at_ber, which the
    // Measurements window shows beside the figures from the statistics once
    // margins were asked for: a rate set here (the Bathtub window's choice),
    // or measure::kDefaultAtBer from the Bathtub window's first opening.
    // Before that the window's figures are the statistics' alone.
    void SetAtBer(double ber);
    std::optional<double> AtBer() const { return atBer_; }

    // Shows a captured signal instead of the model: read from path and its
    // bits recovered (options' target is the channel's), the picture
    // cleared, the caption naming the file, the Channel window's model
    // settings disabled but for the target. A running display goes on with
    // it. Throws capture::CaptureError, in one line that names the file, and
    // leaves what is shown as it was.
    void OpenSignal(const std::string& path, capture::InputOptions options = {});
    // The same with a capture already read and recovered under options.
    void ShowCapture(capture::CapturedSignal signal, const capture::InputOptions& options);
    // Back to the model's synthesis: nothing happens while none is shown.
    void BackToModel();
    // The capture shown, or null while the model is.
    const capture::CapturedSignal* Capture() const { return capture_.get(); }
    // The menu's "Open signal..." (its file from AskForSignalFile, an error
    // in a message box) and "Back to the model" (enabled while a capture is
    // shown). A file dropped on the window opens as "Open signal..." does.
    QAction* OpenSignalAction;
    QAction* BackToModelAction;
    // The menu's "Capture..." (enabled while a capture is shown): opens the
    // Capture tool window, which a capture opened from the window opens too.
    QAction* CapturePanelAction;
    void ShowCapturePanel();
    CapturePanel* GetCapturePanel() const { return capturePanel_; }
    // Recovers the capture shown again under options (its target the
    // channel's) and shows it; returns an empty string, or why it could not,
    // leaving what is shown as it was.
    std::string RecoverCapture(const capture::InputOptions& options);
    // Asks for the file to open; empty when the user cancels. A file dialog
    // unless replaced (tests do).
    std::function<std::string()> AskForSignalFile;

    // The picture as last shown, as a palettised image through the palette it
    // was shown with: the bytes pr4eye-snapshot writes for the same picture.
    QImage ShownPicture() const;
    // Writes ShownPicture as PNG to path, replacing the file only once the
    // whole picture is written. Returns an empty string, or what went wrong.
    QString SavePicture(const QString& path) const;
    // The settings and window places a start restores (see SavedSettings.h).
    SavedState CurrentState() const;
    // Applies state: channel, persistence and markers as the menus would,
    // then the windows' places; a default state changes nothing of a new form.
    void ApplyState(const SavedState& state);
    // From now on, closing the window writes CurrentState into settings,
    // and Restore defaults empties them. The form takes settings over.
    void RememberIn(QSettings* settings);
    // Back to a first start's window: default channel, persistence and
    // markers, the main window centred, the tool windows closed and placed
    // anew when next opened; remembered settings are emptied.
    void RestoreDefaults();

    // Asks for a file name (proposing eye.png), then SavePicture; a failure
    // is shown in a message box.
    void SavePictureAs();
    // Puts ShownPicture on the clipboard, as an image and as its PNG bytes.
    void CopyPicture() const;
    // The image component's palette-file dialog; a file read becomes the
    // base palette (see SetBasePalette), one that cannot be read is reported.
    void LoadPaletteFile();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildPictureMenu();
    // The "Scale" and "View" submenus of the picture's menu.
    void AddScaleMenus(QMenu* menu);
    // Places the picture, the buttons and the axis for the view chosen.
    void LayOut();
    // Erases the axis and, once a Run has drawn it, draws it again.
    void RedrawAxis();
    // Fills the strip left of the picture with the form's colour.
    void EraseAxis();
    // The axis that marks the target's levels, for a scale other than the default.
    void DrawLevelAxis();
    // Shows a tool window for the first time where it fits on the screen.
    void PlaceToolWindow(QWidget* tool, ToolSide side);
    // A new waveform from the channel, and its measurements.
    void Synthesize();
    // The timed display's finished picture shown.
    void ShowPicture();
    // Shows the picture the frame just drawn left: the eye-height markers
    // over it when they are on, then bitmap 0 on the screen.
    void PresentFrame();
    // The display loop of Button1Click. A worker's failure stops it and is
    // shown as the platform shows an exception.
    void RunDisplay();
    void UpdateRateLabel();
    // The Measurements window's figures from the statistics of everything
    // drawn since the last change, when it is open and they hold any, and
    // the Histograms window's plots.
    void ShowStatistics();
    // Shows the base palette with the views' colours composed over it.
    void UsePalette(bool density);
    // Opens path as OpenSignal does, saying what went wrong in a message box.
    void OpenSignalFromUser(const std::string& path);
    // Presents the stopped picture again as its last frame was shown, with
    // the markers if they are on, leaving the bitmap as it is.
    void PresentStopped();
    // Keeps the picture as it is about to be presented (see presented_).
    void KeepPresented();
    // The level axis for target, and the caption "Eye Diagram for <target>",
    // with " - <file>" while a capture is shown.
    void ShowTarget(signal_model::Target target);

    signal_model::ReadChannel channel_;
    ViewChoice view_ = ViewChoice::One;
    int zoom_ = 1;
    bool axisDrawn_ = false;  // a Run has drawn the axis
    QActionGroup* scaleActions_ = nullptr;
    QActionGroup* viewActions_ = nullptr;
    ChannelWindow* channelWindow_ = nullptr;  // owned through Qt parenting
    QActionGroup* persistenceActions_ = nullptr;
    display::PaletteBytes basePalette_{};
    signal_model::Synthesis synthesis_;
    measure::EyeMeasurements measurements_;
    bool measured_ = false;
    MeasurementsWindow* measurementsWindow_ = nullptr;  // owned through Qt parenting
    HistogramWindow* histogramWindow_ = nullptr;        // owned through Qt parenting
    ErrorRateWindow* errorRateWindow_ = nullptr;        // owned through Qt parenting
    CapturePanel* capturePanel_ = nullptr;              // owned through Qt parenting
    bool showEyeHeight_ = false;
    display::EyeHeightMarkers eyeHeightMarkers_;
    // The contours: shown or not, their strokes from the statistics when
    // last fitted, and whether the picture as last presented had them.
    bool showContours_ = false;
    std::vector<display::ContourStroke> contourStrokes_;
    std::chrono::steady_clock::time_point contoursFitted_{};
    bool shownContours_ = false;
    // Fits the contours again from the statistics (at once when now is
    // true, else when kMarginsInterval has passed) and draws them into rows.
    void DrawContours(raster::RowTable rows, bool now);
    // The worst margins the Error rate window shows, as strokes on the eye;
    // taken again whenever it says they changed.
    bool showMargins_ = false;
    std::vector<display::ContourStroke> marginStrokes_;
    void TakeWorstMargins();
    BathtubWindow* bathtubWindow_ = nullptr;  // owned through Qt parenting
    std::optional<double> atBer_;
    QTimer* marginsTimer_ = nullptr;          // owned through Qt parenting; feeds the Bathtub window
    // The capture shown instead of the model (shared with the live display,
    // which draws from it) and how it was read.
    std::shared_ptr<capture::CapturedSignal> capture_;
    capture::InputOptions captureOptions_;
    // The head's pulse of the capture shown, when it could be fitted, and
    // the capture's bit rate when its sample rate is known.
    std::optional<capture::PulseEstimate> capturePulse_;
    std::optional<double> captureBitRate_;
    // What the capture shown was measured under, for the Measurements
    // window; none while the model is shown.
    std::vector<measure::SettingField> CaptureFields() const;
    std::vector<measure::SettingField> CaptureFieldsInWords() const;
    QSettings* settings_ = nullptr;  // owned through Qt parenting; null: nothing remembered
    // The picture as last presented, before the markers: a frame fades after
    // it is shown, so bitmap 0's store is one step past it. With
    // shownMarkers_ it is exactly what is on the screen.
    std::vector<std::uint8_t> presented_;
    bool shownMarkers_ = false;  // the eye-height markers were drawn over it

    // The display's state, what it draws and its workers.
    display::LiveDisplay live_;

    QTimer* repaintTimer_ = nullptr;  // owned through Qt parenting
    bool repaintDue_ = false;
    QLabel* rateLabel_ = nullptr;     // traces per second, outside the default mode
    display::RunStats rateFrom_;               // the stats when the label last changed
    std::chrono::steady_clock::time_point rateSince_;
};

// The main form, set when the application creates it.
extern TForm1* Form1;
// Set by Stop and Close, cleared by Run; the display loop tests it once per pass.
extern bool StopRequested;

} // namespace gui
