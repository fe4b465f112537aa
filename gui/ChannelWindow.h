// The Channel tool window: edits one ChannelSettings and hands every change
// to its owner at once, and shows the equaliser the settings give. Non-modal;
// closing it only hides it, so it keeps its place while the program runs.
#pragma once

#include "signal/ChannelSettings.h"

#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QSpinBox;

namespace gui {


// The SNR box's "off", one step above its largest level in dB, so that the
// quietest settings lie next to it.
inline constexpr double kSnrOffPosition = signal_model::kMaxSnrDb + 1.0;

class ChannelWindow : public QWidget {
public:
    explicit ChannelWindow(QWidget* parent);

    // Called with the whole new value after every change the user makes.
    std::function<void(const signal_model::ChannelSettings&)> OnChange;

    // Shows s in the controls, each value as it is, without calling OnChange.
    void SetSettings(const signal_model::ChannelSettings& s);
    // The settings last set, with the user's edits since: exactly as set
    // where the user did not touch a control.
    signal_model::ChannelSettings Settings() const;
    // While a capture is shown its channel is what it is: every control but
    // the target is disabled. True (the default) enables them again.
    void SetModelEditable(bool editable);
    // Shows the equaliser's taps f_k, k = -(N-1)/2 .. (N-1)/2, and its noise
    // gain: none for an empty list (the ideal channel).
    void SetEqualiser(const std::vector<double>& taps);

    QComboBox* Target;
    QComboBox* Channel;
    QDoubleSpinBox* Density;  // PW50 / T
    QSpinBox* Taps;
    QDoubleSpinBox* Snr;      // dB; kSnrOffPosition, shown "off", means no noise
    QDoubleSpinBox* Jitter;   // percent of T
    QSpinBox* Seed;
    QDoubleSpinBox* Phase;    // T after the instants
    // What became of the last typed value that could not be taken as typed;
    // empty after a value taken as typed.
    QLabel* Notice;
    QLabel* EqualiserSummary;     // taps and the noise gain in a line
    QPlainTextEdit* EqualiserTaps;  // one tap a line, selectable

private:
    void Changed();
    void EnableLorentzianControls();
    void ShowNotice(const QString& text);

    bool modelEditable_ = true;
    signal_model::ChannelSettings settings_;
};

// "15 taps, noise gain Σf² = 1.234 (0.913 dB)"; "none (ideal channel)" for
// no taps. The gain is Σ f_k², the factor the equaliser applies to white
// noise's power.
QString EqualiserSummaryText(const std::vector<double>& taps);
// "f-7\t0.0123\n" ...: the taps one a line, from k = -(N-1)/2.
QString EqualiserTapsText(const std::vector<double>& taps);

} // namespace gui
