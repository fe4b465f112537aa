// The Channel tool window: edits one ChannelSettings and hands every change
// to its owner at once. Non-modal; closing it only hides it, so it keeps its
// place while the program runs.
#pragma once

#include "signal/ChannelSettings.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

class ChannelWindow : public QWidget {
public:
    explicit ChannelWindow(QWidget* parent);

    // Called with the whole new value after every change the user makes.
    std::function<void(const ChannelSettings&)> OnChange;

    // Shows s in the controls, each value as it is, without calling OnChange.
    void SetSettings(const ChannelSettings& s);
    // The settings last set, with the user's edits since: exactly as set
    // where the user did not touch a control.
    ChannelSettings Settings() const;
    // While a capture is shown its channel is what it is: every control but
    // the target is disabled. True (the default) enables them again.
    void SetModelEditable(bool editable);

    QComboBox* Target;
    QComboBox* Channel;
    QDoubleSpinBox* Density;  // PW50 / T
    QSpinBox* Taps;
    QDoubleSpinBox* Snr;      // dB; its minimum, shown "off", means no noise
    QDoubleSpinBox* Jitter;   // percent of T
    QSpinBox* Seed;

private:
    void Changed();
    void EnableLorentzianControls();

    bool modelEditable_ = true;
    ChannelSettings settings_;
};
