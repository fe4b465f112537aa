// The waterfall picture of error rates against SNR on a log scale, drawn
// with Qt Charts and rendered offscreen, for the Error rate window and
// pr4eye-ber alike. Needs a QApplication.
#pragma once

#include "detect/ErrorRateTable.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <string>
#include <vector>

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace plot {

// One run's curves: the Viterbi's BER, each detector's level error rate,
// and for the ideal channel the union-bound estimate of the BER (dashed);
// where the points hold the Viterbi's margins (counts.sam), the BER they
// predict (detect::SamBer) as the "SAM prediction" curve.
// label names the run in the legend when there are several; then each run
// has a colour, and the Viterbi's level errors are left out.
struct CurveSet {
    std::string label;
    detect::RunSettings settings;
    std::vector<detect::PointResult> points;
    detect::Detectors detectors;
};

inline constexpr QSize kPlotSize{800, 560};

// Points without errors are left out of their curve: a log scale has no 0,
// and the table holds their upper bound.
QImage RenderWaterfall(const std::vector<CurveSet>& sets, QSize size = kPlotSize);
// The chart RenderWaterfall draws, with its series and axes, not yet sized.
std::unique_ptr<QChart> WaterfallChart(const std::vector<CurveSet>& sets);

} // namespace plot
