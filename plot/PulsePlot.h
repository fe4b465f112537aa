// The head's estimated transition response beside the ideal Lorentzian of
// the same PW50, drawn with Qt Charts and rendered offscreen, for
// pr4eye-snapshot and the window alike. Needs a QApplication.
#pragma once

#include "capture/PulseEstimate.h"

#include <QImage>
#include <QSize>

namespace plot {

inline constexpr QSize kPulsePlotSize{800, 560};

// Time in bits from the pulse's centre on x, amplitude in the signal's units
// on y: the pulse both polarities share (thick), the positive and the
// inverted negative transition's responses (thin, where asymmetry parts
// them), and the Lorentzian of the shared pulse's PW50 and peak (dashed).
QImage RenderPulse(const capture::PulseEstimate& pulse, QSize size = kPulsePlotSize);

} // namespace plot
