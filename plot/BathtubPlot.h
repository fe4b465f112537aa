// The eyes' bathtubs drawn with Qt Charts: the level-error rate of each eye's
// threshold against sampling phase on a log scale down to 1e-15, measured
// parts solid and extrapolated parts dashed, one colour per eye. A chart for
// the window's Bathtub view and an offscreen render for pr4eye-snapshot;
// both need a QApplication.
#pragma once

#include "measure/EyeMargins.h"

#include <QImage>
#include <QSize>

#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace plot {

inline constexpr QSize kBathtubPlotSize{800, 560};

// One eye's curve per entry, eye index = position. Points whose rate is NaN
// (a level without values) are left out.
using Bathtubs = std::vector<std::vector<measure::BathtubPoint>>;

// A new chart of the bathtubs, owned by the caller (or the scene it joins).
// Phases run from the nominal instant; a sampling phase other than 0 (in T)
// is marked by a vertical line, and named under the axis.
QChart* BathtubChart(const Bathtubs& bathtubs, double samplingPhase = 0.0);

// The picture at size, white behind it.
QImage RenderBathtubPlot(const Bathtubs& bathtubs, QSize size = kBathtubPlotSize, double samplingPhase = 0.0);

} // namespace plot
