// Qt Charts series for the estimated responses and the Lorentzian, and an
// offscreen render.
#include "plot/PulsePlot.h"

#include "plot/ChartImage.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <vector>

namespace plot {

namespace {

// Turns one pulse estimate into four curves on a shared pair of axes and hands the finished chart
// to ChartImage. RenderPulse fills the three estimated curves in one pass, noting their extremes,
// then computes the Lorentzian over the same time span. The y range rests on those extremes alone,
// so the pass must come first.
const QColor kShared(31, 119, 180);
const QColor kPositive(44, 160, 44);
const QColor kNegative(214, 39, 40);
const QColor kLorentzian(60, 60, 60);
// Steps of the Lorentzian's curve per bit: finer than the estimate's tenths,
// so that its peak is drawn round.
constexpr int kCurveStepsPerBit = 20;

QLineSeries* Series(const QString& name, const QColor& colour, qreal width, Qt::PenStyle style) {
    auto* s = new QLineSeries;
    s->setName(name);
    s->setPen(QPen(colour, width, style));
    return s;
}

} // namespace

QImage RenderPulse(const capture::PulseEstimate& pulse, QSize size) {
    auto* chart = new QChart;  // owned by the scene below
    chart->setTitle(QString("Transition response: PW50 %1 T, TAA+ %2, TAA- %3, asymmetry %4%")
                        .arg(pulse.pw50, 0, 'f', 3)
                        .arg(pulse.taaPositive, 0, 'g', 4)
                        .arg(pulse.taaNegative, 0, 'g', 4)
                        .arg(100.0 * pulse.asymmetry, 0, 'f', 1));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    chart->setBackgroundRoundness(0);
    auto* x = new QValueAxis;
    x->setTitleText("time from the pulse's centre (T)");
    x->setLabelFormat("%g");
    auto* y = new QValueAxis;
    y->setTitleText("amplitude");
    y->setLabelFormat("%g");
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);

    const std::vector<double> shared = pulse.Average();
    // Mean of the two amplitudes: 1.1 and 0.9 give 1.0. The tiny floor keeps the peak above zero
    // when they sum to nothing.
    const double peak = std::max(pulse.taaPositive + pulse.taaNegative, 1e-300) / 2.0;
    auto* sharedSeries = Series("estimated pulse", kShared, 2.5, Qt::SolidLine);
    auto* positive = Series("positive transition", kPositive, 1.0, Qt::SolidLine);
    auto* negative = Series("negative transition, inverted", kNegative, 1.0, Qt::SolidLine);
    // Starting from 0 rather than the first sample keeps the baseline in the y range.
    double low = 0.0, high = 0.0;
    // positive and negative are indexed by the average's length, so both need at least that many
    // samples.
    for (std::size_t i = 0; i < shared.size(); ++i) {
        const double t = pulse.TimeAt(i) - pulse.centre;
        sharedSeries->append(t, shared[i]);
        positive->append(t, pulse.positive[i]);
        negative->append(t, -pulse.negative[i]);
        low = std::min({low, shared[i], pulse.positive[i], -pulse.negative[i]});
        high = std::max({high, shared[i], pulse.positive[i], -pulse.negative[i]});
    }
    const double first = pulse.TimeAt(0) - pulse.centre;
    const double last = pulse.TimeAt(shared.size() - 1) - pulse.centre;
    auto* lorentzian =
        Series(QString("Lorentzian, PW50 %1 T").arg(pulse.pw50, 0, 'f', 3), kLorentzian, 1.5, Qt::DashLine);
    // From -5 to 5 bits this is 200 steps, so 201 points; rounding keeps a span that comes out as
    // 9.9999999 bits from losing its last step.
    const int steps = static_cast<int>(std::round((last - first) * kCurveStepsPerBit));
    for (int k = 0; k <= steps; ++k) {
        const double t = first + static_cast<double>(k) / kCurveStepsPerBit;
        // At t = pw50 / 2, u is 1 and the curve is at half its peak, which is what PW50 measures.
        const double u = 2.0 * t / pulse.pw50;
        lorentzian->append(t, peak / (1.0 + u * u));
    }
    // The estimate last, so that it is drawn over the curves it is compared with.
    for (QLineSeries* s : {lorentzian, positive, negative, sharedSeries}) {
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
    // Widened to whole bits, -4.3 to 4.3 becoming -5 to 5, so the ticks counted from 0 in steps of
    // 1 reach both ends.
    x->setRange(std::floor(first), std::ceil(last));
    x->setTickType(QValueAxis::TicksDynamic);
    x->setTickAnchor(0.0);
    x->setTickInterval(1.0);
    const double margin = 0.05 * (high - low);
    y->setRange(low - margin, high + margin);
    y->applyNiceNumbers();

    return ChartImage(chart, size);
}

} // namespace plot
