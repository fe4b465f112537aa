// The Error rate tool window: a live count of the detectors' errors for the
// current channel settings while the display runs, the Viterbi detector's
// most frequent error events, and a sweep over SNR in the background that
// draws the waterfall as its points finish and saves it as a picture and as
// the table pr4eye-ber writes. Non-modal; closing it only hides it, and
// stops its work.
#pragma once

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
#include <optional>
#include <string>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace gui {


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
    QLabel* Problem;  // why OK is disabled, else empty

private:
    void Check();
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
    // The finished points as pr4eye-ber --csv writes them.
    std::string CsvText() const;
    // Write the waterfall (PNG, pr4eye-ber's size) or CsvText to path,
    // replacing a file only once it is whole. Return what went wrong, or an
    // empty string.
    QString SavePlot(const QString& path) const;
    QString SaveCsv(const QString& path) const;

    // The form Sweep SNR... opens, while it is open; null otherwise.
    SweepForm* OpenSweepForm() const { return sweepForm_; }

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

    detect::LiveCount live_;
    detect::SnrSweep sweep_;
    signal_model::ChannelSettings settings_;
    SweepRequest lastRequest_;
    QPointer<SweepForm> sweepForm_;  // owned through Qt parenting; null once closed
    QTimer* timer_;                   // owned through Qt parenting
    std::uint64_t shownBits_ = ~std::uint64_t{0};
    std::size_t plottedPoints_ = 0;
    bool sweepStarted_ = false;  // a sweep has been started: its end is shown
};

} // namespace gui
