// The Error rate tool window: a live count of the detectors' errors for the
// current channel settings while the display runs, the Viterbi detector's
// most frequent error events, and a sweep over SNR in the background that
// draws the waterfall as its points finish and saves it as a picture and as
// the table pr4eye-ber writes. While a capture is shown instead of the
// model, it counts the same figures on the capture against a written
// pattern instead. Non-modal; closing it only hides it, and stops its work.
#pragma once

#include "capture/CapturedSignal.h"
#include "detect/CaptureCount.h"
#include "detect/ErrorRateRun.h"
#include "detect/LiveCount.h"
#include "detect/SnrSweep.h"
#include "signal/ChannelSettings.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace gui {

class SamHistogramView;


// What a sweep asks for: SNR from, to and step in dB, and the stopping rule
// of each point; the defaults are pr4eye-ber's.
struct SweepRequest {
    double from = 10.0;
    double to = 20.0;
    double step = 1.0;
    std::uint64_t minErrors = detect::StopRule{}.minErrors;
    std::uint64_t maxBits = detect::StopRule{}.maxBits;
};

// The SNR points of a request, or an empty list and why not in reason.
std::vector<std::optional<double>> SweepPoints(const SweepRequest& request, QString* reason);

// The small form that asks for a sweep; OK is enabled while it makes sense.
class SweepForm : public QDialog {
public:
    SweepForm(QWidget* parent, const SweepRequest& request);
    SweepRequest Request() const;

    QDoubleSpinBox* From;
    QDoubleSpinBox* To;
    QDoubleSpinBox* Step;
    QSpinBox* MinErrors;
    QDoubleSpinBox* MaxBits;
    QPushButton* OkButton;
    QLabel* Problem;  // why OK is disabled, or what was typed out of range; else empty

    // Not when Enter ended the typing of a value out of range: the user
    // reads why first, and the sweep does not start on the value kept.
    void accept() override;

private:
    void Check();
    bool refused_ = false;
};

class ErrorRateWindow : public QWidget {
public:
    explicit ErrorRateWindow(QWidget* parent);
    ~ErrorRateWindow() override;

    // The settings the live count and the next sweep use; a change starts
    // the live count afresh.
    void SetSettings(const signal_model::ChannelSettings& settings);
    // Asked every few hundred milliseconds: the live count runs while this
    // says the display runs, the window is shown and no sweep runs.
    std::function<bool()> DisplayRunning;
    // Pauses the live count and stops a sweep, joining their threads.
    void StopWork();

    detect::DetectionCounts LiveCounts() const { return live_.Counts(); }
    bool Counting() const { return live_.Counting(); }

    // Starts a sweep for the current settings (replacing the last one's
    // points); returns why not when the request makes no sense.
    QString StartSweep(const SweepRequest& request);
    void StopSweep();
    bool SweepRunning() const { return sweep_.Running(); }
    detect::SnrSweep::Progress SweepState() const { return sweep_.State(); }
    // The finished points as pr4eye-ber --csv --sam writes them (the sweep
    // counts the Viterbi's margins).
    std::string CsvText() const;
    // Write the waterfall (PNG, pr4eye-ber's size) or CsvText to path,
    // replacing a file only once it is whole. Return what went wrong, or an
    // empty string.
    QString SavePlot(const QString& path) const;
    QString SaveCsv(const QString& path) const;

    // The form Sweep SNR... opens, while it is open; null otherwise.
    SweepForm* OpenSweepForm() const { return sweepForm_; }

    // The capture shown instead of the model, recovered for target; null
    // for the model again. While one is shown, the live count pauses, the
    // sweep's half is hidden (a sweep already running goes on) and the
    // window counts on the capture instead: Pattern and Count. The same
    // file recovered again (a new target) is counted again at once if it
    // had been; another file starts without figures.
    void SetCapture(std::shared_ptr<const capture::CapturedSignal> capture, signal_model::Target target);
    bool ShowsCapture() const { return capture_ != nullptr; }
    // Detects the capture and counts its errors against the chosen pattern
    // (none: only the decisions' summary), synchronously: about 15 ms for
    // 10^6 bits. Nothing happens while the model is shown.
    void CountCapture();
    // The last count on the capture; empty before one, without a pattern,
    // and when the pattern was found nowhere (CaptureStatus says why).
    const std::optional<detect::CaptureCount>& CaptureCounts() const { return captureCount_; }
    // The last count as pr4eye-ber --input --csv and --events write it for
    // the same capture and pattern; empty without a count. Save writes one
    // to path, replacing a file only once it is whole, and returns what went
    // wrong or an empty string.
    std::string CaptureCsvText() const;
    std::string CaptureEventsText() const;
    QString SaveCaptureCsv(const QString& path) const;
    QString SaveCaptureEvents(const QString& path) const;
    // Asks for a pattern file when Pattern's "File..." is chosen; empty when
    // the user cancels. A file dialog unless replaced (tests do).
    std::function<std::string()> AskForPatternFile;

    QLabel* Settings;   // the channel settings counted
    QLabel* Status;     // counting or paused, and the bits so far
    // Rows: the Viterbi's bit errors, its level errors, the slicer's level
    // errors; columns: errors, rate, and the 95% interval.
    QTableWidget* Rates;
    QTableWidget* Events;  // the Viterbi's most frequent events: count and share
    QPushButton* SweepButton;
    QPushButton* StopButton;
    QPushButton* SavePlotButton;
    QPushButton* SaveCsvButton;
    QProgressBar* SweepProgress;
    QLabel* SweepStatus;
    QLabel* Plot;  // the waterfall as it goes
    // Shown only with a capture: the written pattern ("none", "prbs7",
    // "prbs15", "prbs23", "prbs31", a file once chosen, "File..."), Count,
    // and in one line what the count found or why it could not count.
    QComboBox* Pattern;
    QPushButton* CountButton;
    QLabel* CaptureStatus;
    QPushButton* SaveCaptureCsvButton;     // enabled while a count is shown
    QPushButton* SaveCaptureEventsButton;

    // The live count's Viterbi margins: their histogram (a click on a bar
    // picks its margins), what their low tail predicts against what was
    // counted, and the worst margins drawn over the eye on request.
    SamHistogramView* SamView;
    QLabel* SamStatus;       // "SAM predicts BER ... ; counted ..." or why not yet
    QPushButton* ShowMarginsButton;  // checkable "Show worst margins"
    QLabel* MarginsStatus;   // how many stretches are shown, and their margins
    bool ShowsWorstMargins() const;
    // The kept decisions the eye shows: all of the live count's worst
    // margins, or those of the bar clicked; empty while not shown.
    std::vector<detect::WorstMargin> ShownMargins() const;
    // Called when what ShownMargins gives may have changed: the button, a
    // click on a bar, or new counts while shown.
    std::function<void()> MarginsChanged;

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The timer's work: the live count started or paused as it should be,
    // and the figures and the sweep's progress shown.
    void Tick();
    void ShowLiveCounts();
    void ShowSweep();
    void AskForSweep();
    // Fills Rates and Events with c (cleared when c counts no bits).
    void ShowCounts(const detect::DetectionCounts& c);
    // The SAM histogram, the prediction and the worst margins' line, for
    // the live count c.
    void ShowMargins(const detect::DetectionCounts& c);
    void ShowMarginsStatus();
    void ShowCaptureCount();
    void PatternChosen(int index);

    detect::LiveCount live_;
    detect::SnrSweep sweep_;
    signal_model::ChannelSettings settings_;
    SweepRequest lastRequest_;
    QPointer<SweepForm> sweepForm_;  // owned through Qt parenting; null once closed
    QTimer* timer_;                   // owned through Qt parenting
    std::uint64_t shownBits_ = ~std::uint64_t{0};
    std::size_t plottedPoints_ = 0;
    bool sweepStarted_ = false;  // a sweep has been started: its end is shown

    QGroupBox* liveGroup_;   // owned through Qt parenting
    QGroupBox* sweepGroup_;  // owned through Qt parenting
    QWidget* patternRow_;    // owned through Qt parenting
    QWidget* captureSaves_;  // owned through Qt parenting
    QWidget* samRow_;        // owned through Qt parenting
    std::shared_ptr<const capture::CapturedSignal> capture_;
    signal_model::Target captureTarget_ = signal_model::Target::PR4;
    std::optional<detect::Pattern> patternFile_;  // the file Pattern offers, once read
    int patternIndex_ = 0;                        // Pattern's choice before "File..." was picked
    QSize modelSize_;                             // the window's size before a capture was shown
    bool captureCounted_ = false;                 // Count ran on the capture shown
    std::optional<detect::CaptureCount> captureCount_;
    detect::Pattern countedPattern_;  // the last count's pattern: its name and PRBS, not a file's bits
};

} // namespace gui
