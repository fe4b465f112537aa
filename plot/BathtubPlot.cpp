// Qt Charts series for the bathtubs: a run of measured points solid, a run
// of extrapolated ones dashed, the two joined at the point between them.
#include "plot/BathtubPlot.h"

#include "plot/ChartImage.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>

#include <cmath>

namespace plot {

namespace {

// Picked by eye index modulo the six entries, so eye 6 would share the blue of eye 0.
const QColor kColours[] = {QColor(31, 119, 180), QColor(214, 39, 40), QColor(44, 160, 44), QColor(148, 103, 189),
                           QColor(255, 127, 14), QColor(23, 190, 207)};

} // namespace

// Sets up both axes first, then splits each eye's points into series by kind, and last adds the
// sampling line. Series are attached to the axes after they join the chart, as Qt Charts requires.
QChart* BathtubChart(const Bathtubs& bathtubs, double samplingPhase) {
    auto* chart = new QChart;
    chart->setTitle("Bathtub: level-error rate against sampling phase (dashed: extrapolated)");
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->setBackgroundRoundness(0);
    auto* x = new QValueAxis;
    x->setTitleText("phase from the instant (T)");
    x->setRange(-0.5, 0.5);
    x->setTickCount(11);
    x->setLabelFormat("%.1f");
    auto* y = new QLogValueAxis;
    y->setTitleText("level-error rate");
    y->setLabelFormat("%.0e");
    y->setBase(10.0);
    // A log axis needs a lower end above zero, hence the floor instead of 0.
    y->setRange(measure::kBerFloor, 1.0);
    y->setMinorTickCount(0);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    if (samplingPhase != 0.0)
        x->setTitleText(QString("phase from the instant (T); sampling point at %1 T").arg(samplingPhase, 0, 'g', 3));

    for (std::size_t eye = 0; eye < bathtubs.size(); ++eye) {
        const QColor colour = kColours[eye % std::size(kColours)];
        const std::vector<measure::BathtubPoint>& points = bathtubs[eye];
        // Becomes true after the eye's first series, so the legend markers of its later runs are
        // hidden.
        bool named = false;
        // Runs of the same kind; a dashed run reaches out to the measured
        // points on either side, so that the curve has no gap and the step
        // between the two kinds reads as extrapolated.
        std::size_t start = 0;
        while (start < points.size()) {
            // A NaN rate belongs to no run; it ends the run before it and leaves a gap in the
            // curve.
            if (std::isnan(points[start].ber)) {
                ++start;
                continue;
            }
            const bool extrapolated = points[start].extrapolated;
            std::size_t end = start;
            // Extends end to the last neighbour of the same kind. With points M M E E M M
            // (measured, extrapolated) the runs are 0-1, 2-3 and 4-5.
            while (end + 1 < points.size() && !std::isnan(points[end + 1].ber) &&
                   points[end + 1].extrapolated == extrapolated)
                ++end;
            auto* series = new QLineSeries;
            series->setPen(QPen(colour, 2.0, extrapolated ? Qt::DashLine : Qt::SolidLine));
            // Runs are as long as they can be, so a valid neighbour of a dashed run is a measured
            // point. In the example above the dashed series covers 1 to 4, while the solid ones
            // keep to 0-1 and 4-5.
            const std::size_t from =
                extrapolated && start > 0 && !std::isnan(points[start - 1].ber) ? start - 1 : start;
            for (std::size_t i = from; i <= end; ++i) series->append(points[i].phase, points[i].ber);
            if (end + 1 < points.size() && !std::isnan(points[end + 1].ber) && extrapolated)
                series->append(points[end + 1].phase, points[end + 1].ber);
            series->setName(QString("eye %1").arg(eye));
            chart->addSeries(series);
            series->attachAxis(x);
            series->attachAxis(y);
            // One legend entry per eye.
            for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(!named);
            named = true;
            // Continues after the run's own end, not after the borrowed point, so that point still
            // starts its solid run.
            start = end + 1;
        }
    }
    // A vertical line made of two points, spanning the whole rate axis; a phase of exactly 0 draws
    // none.
    if (samplingPhase != 0.0) {
        auto* marker = new QLineSeries;
        marker->setPen(QPen(Qt::darkGray, 1.5, Qt::DotLine));
        marker->append(samplingPhase, measure::kBerFloor);
        marker->append(samplingPhase, 1.0);
        marker->setName("sampling point");
        chart->addSeries(marker);
        marker->attachAxis(x);
        marker->attachAxis(y);
    }
    return chart;
}

QImage RenderBathtubPlot(const Bathtubs& bathtubs, QSize size, double samplingPhase) {
    return ChartImage(BathtubChart(bathtubs, samplingPhase), size);
}

} // namespace plot
