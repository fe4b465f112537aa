// The Capture tool window: how the capture shown was recovered (rate, timing
// loop, gain and offset, equaliser, target), its lock status and the timing
// loop's picture. Every edit hands the whole new recovery options to the
// owner at once; one the owner cannot recover with is shown in red and the
// controls go back to what is shown. Non-modal; closing it only hides it.
#pragma once

#include "capture/CapturedSignal.h"
#include "signal/ChannelSettings.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

namespace plot {
class TimingPlot;
}

namespace gui {

class CapturePanel : public QWidget {
public:
    explicit CapturePanel(QWidget* parent);

    // Recovers the capture under the new options and shows it (the owner
    // then calls SetCapture); returns an empty string, or the one line that
    // says why it could not, in which case what is shown stays.
    std::function<std::string(const capture::InputOptions&)> OnChange;
    // The target chosen here: the channel's, shared with the Channel window.
    std::function<void(signal_model::Target)> OnTargetChange;

    // Shows the capture and the options it was recovered under, without
    // calling OnChange; clears the notice line.
    void SetCapture(const capture::CapturedSignal& signal, const capture::InputOptions& options);
    // Shows target without calling OnTargetChange.
    void SetTarget(signal_model::Target target);
    // The options of the capture shown.
    const capture::InputOptions& Options() const { return options_; }

    QLabel* File;
    // Each value with a box: unchecked, the box shows what the recovery
    // estimated or fitted; checked (or a value typed), the box's value is given.
    QCheckBox* RateGiven;
    QDoubleSpinBox* SamplesPerBit;
    QComboBox* Timing;
    QCheckBox* LoopBandwidthGiven;
    QDoubleSpinBox* LoopBandwidth;  // B_L T
    QCheckBox* GainGiven;
    QDoubleSpinBox* Gain;
    QCheckBox* OffsetGiven;
    QDoubleSpinBox* Offset;
    QSpinBox* EqualiserTaps;  // 1, shown "off": no equaliser
    QComboBox* Target;
    QLabel* Lock;     // the timing loop's lock status
    QLabel* Summary;  // RecoverySummary
    // With an equaliser: its taps and noise gain, as the Channel window shows
    // the model's; hidden without one.
    QLabel* EqualiserSummary;
    QPlainTextEdit* EqualiserList;
    // A failed recovery, or a typed value out of range, in one red line;
    // empty after a recovery that worked.
    QLabel* Notice;
    plot::TimingPlot* Plot;

private:
    // Hands options to OnChange; a failure goes to Notice and the controls
    // back to the options shown.
    void Apply(capture::InputOptions options);
    void ShowOptions();
    void ShowNotice(const QString& text);

    capture::InputOptions options_;
    capture::Recovery shown_;  // the figures, without the signal
};

} // namespace gui
