// Qt Charts series for the loop's phase and frequency, stacked in one scene.
#include "plot/TimingPlot.h"

#include "plot/ChartImage.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QPainter>
#include <QResizeEvent>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace plot {

namespace {

// Draws a timing trace as two line charts under a status line, and writes the same trace as CSV.
// RenderTimingPlot and the TimingPlot widget share one path: AddCharts fills a scene with items
// not yet placed, then LayOut places them for a given size. The render does this once in a
// temporary scene, while the widget keeps pointers to the items, calls LayOut again when resized
// and replaces the items in SetTrace.
const QColor kPhaseColour(31, 119, 180);
const QColor kFrequencyColour(214, 39, 40);

// The title line's share of the height, above the two charts.
constexpr qreal kTitleHeight = 28;
constexpr int kFullTitle = 0;  // the title item's data key

QString Figure(double value, int digits) { return QString::number(value, 'g', digits); }

// One chart: a line against the bit index, its own y axis.
QChart* MakeChart(const std::vector<double>& x, const std::vector<double>& y, double scale, const QString& yTitle,
                  const QColor& colour) {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 2, 4, 2));
    auto* series = new QLineSeries;
    series->setPen(QPen(colour, 1.5));
    const std::size_t count = std::min(x.size(), y.size());
    QList<QPointF> points;
    points.reserve(static_cast<qsizetype>(count));
    double low = 0, high = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double value = scale * y[i];
        points.append(QPointF(x[i], value));
        low = i == 0 ? value : std::min(low, value);
        high = i == 0 ? value : std::max(high, value);
    }
    series->replace(points);
    chart->addSeries(series);
    auto* xAxis = new QValueAxis;
    xAxis->setTitleText("bit");
    xAxis->setLabelFormat("%.0f");
    auto* yAxis = new QValueAxis;
    yAxis->setTitleText(yTitle);
    chart->addAxis(xAxis, Qt::AlignBottom);
    chart->addAxis(yAxis, Qt::AlignLeft);
    // attachAxis needs both the series and the axis to be in the chart already, hence after
    // addSeries and addAxis.
    series->attachAxis(xAxis);
    series->attachAxis(yAxis);
    if (count > 0) {
        // Bits are taken to ascend, so the first and last bound the range; a single point at bit 7
        // gets 7 to 8.
        xAxis->setRange(x.front(), std::max(x[count - 1], x.front() + 1.0));
        xAxis->applyNiceNumbers();
        // A flat line (fixed timing's frequency) still gets a span to sit in.
        const double margin = high > low ? 0.05 * (high - low) : std::max(1e-3, 0.05 * std::abs(high));
        // Values from 2 to 4 get 1.9 to 4.1; a line flat at 0 gets -0.001 to 0.001.
        yAxis->setRange(low - margin, high + margin);
        yAxis->applyNiceNumbers();
        // Ticks counted from 0, so that the zero line is exactly 0 (not a
        // rounding error shown as "-0.0"), with as many decimals as their
        // step needs.
        const double step = (yAxis->max() - yAxis->min()) / std::max(1, yAxis->tickCount() - 1);
        if (step > 0) {
            yAxis->setTickType(QValueAxis::TicksDynamic);
            yAxis->setTickAnchor(0.0);
            yAxis->setTickInterval(step);
        }
        // A step of 0.05 gives ceil(1.301) = 2 decimals, and a step of 20 gives 0 by the clamp.
        // The 1e-9 keeps a step of 0.1, whose negated logarithm may land a hair above 1, at one
        // decimal instead of two.
        const int decimals = step > 0 ? std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 9) : 3;
        // Only %1 is replaced, so 2 decimals yield the printf format "%.2f".
        yAxis->setLabelFormat(QString("%.%1f").arg(decimals));
    } else {
        xAxis->setRange(0, 1);
        yAxis->setRange(-1, 1);
    }
    return chart;
}

// The title and the two charts, laid out for size; the scene owns them.
struct Charts {
    QGraphicsSimpleTextItem* title;
    QChart* phase;
    QChart* frequency;
};

Charts AddCharts(QGraphicsScene& scene, const capture::TimingTrace& trace, const capture::LockReport& lock) {
    Charts charts;
    charts.title = scene.addSimpleText(QString());
    QFont font = charts.title->font();
    font.setBold(true);
    charts.title->setFont(font);
    // The whole line, kept whole: what is shown is cut to the width.
    charts.title->setData(kFullTitle, "Timing loop: " + LockStatusText(lock));
    charts.title->setBrush(lock.locked ? QColor(Qt::black) : QColor(170, 0, 0));
    charts.phase = MakeChart(trace.bit, trace.phase, 1.0, "phase (bits)", kPhaseColour);
    // The trace holds frequency as a fraction; 0.0025 is drawn as 0.25%.
    charts.frequency = MakeChart(trace.bit, trace.frequency, 100.0, "frequency (%)", kFrequencyColour);
    scene.addItem(charts.phase);
    scene.addItem(charts.frequency);
    return charts;
}

void LayOut(const Charts& charts, QSizeF size) {
    const QFontMetrics metrics(charts.title->font());
    // Cut from the stored line each time, not from the text on show, so a widened window gets its
    // words back.
    charts.title->setText(metrics.elidedText(charts.title->data(kFullTitle).toString(), Qt::ElideRight,
                                             std::max(0, static_cast<int>(size.width()) - 8)));
    const QRectF text = charts.title->boundingRect();
    charts.title->setPos(std::max(0.0, (size.width() - text.width()) / 2), (kTitleHeight - text.height()) / 2);
    // For 800 x 560 each chart is (560 - 28) / 2 = 266 high, the phase from 28 and the frequency
    // from 294. A height below the title line's gives 0, not a negative size.
    const qreal half = std::max(0.0, (size.height() - kTitleHeight) / 2);
    charts.phase->setGeometry(QRectF(0, kTitleHeight, size.width(), half));
    charts.frequency->setGeometry(QRectF(0, kTitleHeight + half, size.width(), half));
}

} // namespace

QString LockStatusText(const capture::LockReport& lock) {
    // The report's message is used only here; a locked report shows its figures instead, an error
    // of 0.01234 as 0.0123.
    if (!lock.locked) return "not locked: " + QString::fromStdString(lock.message);
    QString text = "locked, phase error " + Figure(lock.phaseErrorRms, 3) + " bit RMS, ";
    text += lock.cycleSlips == 0 ? QString("no cycle slips") : QString("%1 cycle slips").arg(lock.cycleSlips);
    return text;
}

std::string TimingTraceCsv(const capture::TimingTrace& trace) {
    std::string text = "bit,phase_bits,frequency_percent\n";
    const std::size_t count = std::min({trace.bit.size(), trace.phase.size(), trace.frequency.size()});
    // Room for the longest row: a double's shortest form has at most 24 characters, so three with
    // their separators take 75.
    char line[96];
    for (std::size_t i = 0; i < count; ++i) {
        char* at = std::to_chars(line, line + sizeof line, trace.bit[i]).ptr;
        *at++ = ',';
        at = std::to_chars(at, line + sizeof line, trace.phase[i]).ptr;
        *at++ = ',';
        at = std::to_chars(at, line + sizeof line, 100.0 * trace.frequency[i]).ptr;
        *at++ = '\n';
        text.append(line, at);
    }
    return text;
}

QImage RenderTimingPlot(const capture::TimingTrace& trace, const capture::LockReport& lock, QSize size) {
    QGraphicsScene scene;
    const Charts charts = AddCharts(scene, trace, lock);
    LayOut(charts, size);
    scene.setSceneRect(QRectF(QPointF(0, 0), size));
    return SceneImage(scene, size);
}

TimingPlot::TimingPlot(QWidget* parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this)) {
    setScene(scene_);
    setRenderHint(QPainter::Antialiasing);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(Qt::white);
    // Room for both charts' axis titles and the title line whole.
    setMinimumSize(520, 440);
    // Title and resizeEvent dereference the item pointers, so an empty trace sets them from the
    // start.
    SetTrace({}, {});
}

TimingPlot::~TimingPlot() = default;

void TimingPlot::SetTrace(const capture::TimingTrace& trace, const capture::LockReport& lock) {
    // clear deletes the old items, leaving title_, phase_ and frequency_ dangling until they are
    // set again below.
    scene_->clear();
    const Charts charts = AddCharts(*scene_, trace, lock);
    title_ = charts.title;
    phase_ = charts.phase;
    frequency_ = charts.frequency;
    points_ = static_cast<int>(std::min({trace.bit.size(), trace.phase.size(), trace.frequency.size()}));
    LayOut(charts, viewport()->size());
    // A scene exactly as large as the viewport is shown from its corner, with nothing to scroll.
    scene_->setSceneRect(QRectF(QPointF(0, 0), viewport()->size()));
}

QString TimingPlot::Title() const { return title_->data(kFullTitle).toString(); }

int TimingPlot::PointCount() const { return points_; }

void TimingPlot::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    // The existing items are only placed again and the title cut anew; no chart is rebuilt.
    LayOut({title_, phase_, frequency_}, viewport()->size());
    scene_->setSceneRect(QRectF(QPointF(0, 0), viewport()->size()));
}

} // namespace plot
