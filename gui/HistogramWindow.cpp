// The Histograms tool window: two small plots painted from the statistics.
#include "gui/HistogramWindow.h"

#include "measure/CursorHistograms.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gui {

namespace {

const QSize kPlotSize(360, 150);
// Taken off the height twice, so a 150-pixel image leaves 150 - 2 * 18 = 114 rows for bars.
constexpr int kMargin = 18;  // pixels under the bars for the axis's figures, over them for the title

} // namespace

// Paints the counts as bars of logarithmic height. The counts are first resampled to one value per
// pixel column, so the drawing loop is the same for any number of bins; empty counts give just the
// title and axis. The width must be positive, since the largest column is read without a check.
QImage RenderHistogram(std::span<const std::uint64_t> counts, double xLow, double xHigh, const QString& title,
                       QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const int width = size.width();
    const int plotHeight = size.height() - 2 * kMargin;
    // Counts merged into one column per pixel, or each bin as wide as its
    // share of the pixels when there are fewer bins than pixels.
    const std::size_t columnCount = static_cast<std::size_t>(width);
    std::vector<std::uint64_t> columns(columnCount, 0);
    if (counts.size() >= columnCount) {
        // The product is divided last to spread the bins evenly: with 720 bins on 360 columns,
        // bins 0 and 1 add up in column 0, and the last bin lands in column 359.
        for (std::size_t b = 0; b < counts.size(); ++b) columns[b * columnCount / counts.size()] += counts[b];
    } else if (!counts.empty()) {
        // Each column repeats its bin's full count rather than a share of it, so widening a bin
        // does not lower its bar. With 100 bins on 360 columns, columns 0 to 3 show bin 0.
        for (std::size_t x = 0; x < columnCount; ++x) columns[x] = counts[x * counts.size() / columnCount];
    }
    const std::uint64_t largest = *std::max_element(columns.begin(), columns.end());
    painter.setPen(QColor(255, 200, 0));
    if (largest > 0) {
        // The 1 added keeps the divisor above zero when the largest count is 1, whose logarithm
        // would be 0.
        const double top = std::log10(static_cast<double>(largest) + 1);
        for (int x = 0; x < width; ++x) {
            if (columns[x] == 0) continue;
            // With 114 rows and a largest count of 999, top is 3, and a count of 9 gives 114 * 1 /
            // 3 = 38 pixels. The minimum of 1 keeps a rare count visible.
            const int height = std::max(1, static_cast<int>(std::lround(plotHeight * std::log10(columns[x] + 1.0) / top)));
            painter.drawLine(x, kMargin + plotHeight - 1, x, kMargin + plotHeight - height);
        }
    }
    painter.setPen(Qt::lightGray);
    painter.drawLine(0, kMargin + plotHeight, width - 1, kMargin + plotHeight);
    painter.drawText(QRect(2, 0, width - 4, kMargin), Qt::AlignLeft | Qt::AlignVCenter, title);
    const QRect axis(2, kMargin + plotHeight, width - 4, kMargin);
    painter.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, QString::number(xLow, 'g', 3));
    painter.drawText(axis, Qt::AlignRight | Qt::AlignVCenter, QString::number(xHigh, 'g', 3));
    painter.drawText(axis, Qt::AlignHCenter | Qt::AlignVCenter, "log count");
    return image;
}

HistogramWindow::HistogramWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Histograms");
    auto* layout = new QVBoxLayout(this);
    auto* cursors = new QFormLayout;
    Time = new QDoubleSpinBox(this);
    Time->setRange(-0.5, 0.5);
    Time->setSingleStep(0.1);
    Time->setDecimals(1);
    Time->setSuffix(" T");
    Time->setToolTip("The vertical cursor: bit periods from the sampling instant, in samples (tenths of a bit)");
    Level = new QDoubleSpinBox(this);
    Level->setRange(-10, 10);
    Level->setSingleStep(0.05);
    Level->setDecimals(3);
    Level->setToolTip("The horizontal cursor, in signal units: its crossings are counted from when it is set");
    cursors->addRow("Cursor &time:", Time);
    cursors->addRow("Cursor &level:", Level);
    layout->addLayout(cursors);
    Values = new QLabel(this);
    Crossings = new QLabel(this);
    Summary = new QLabel("Run the display to gather the histograms.", this);
    layout->addWidget(Values);
    layout->addWidget(Crossings);
    layout->addWidget(Summary);
    connect(Time, &QDoubleSpinBox::valueChanged, this, [this] { Redraw(); });
    // A new level is only passed on, without a redraw: the crossings held were counted at the old
    // level, and the plot changes with the next SetStatistics.
    connect(Level, &QDoubleSpinBox::valueChanged, this, [this](double level) {
        if (LevelChanged) LevelChanged(level);
    });
    Redraw();
}

// Keeps a copy of the statistics for later redraws. The level cursor is reset only when the target
// levels differ from the last ones, so a level the user set survives ordinary updates.
void HistogramWindow::SetStatistics(const measure::EyeStatistics& statistics) {
    const auto levels = statistics.TargetLevels();
    if (levels.size() >= 2 && !std::equal(levels.begin(), levels.end(), levels_.begin(), levels_.end())) {
        levels_.assign(levels.begin(), levels.end());
        const double spacing = levels[1] - levels[0];
        // Levels -1, 0, 1 give a range of -2 to 2 and a threshold of -0.5.
        Level->setRange(levels.front() - spacing, levels.back() + spacing);
        const double threshold = (levels[0] + levels[1]) / 2;
        // A spin box sends no signal when set to the value it already holds, so the listener is
        // told directly here.
        if (Level->value() == threshold && LevelChanged) LevelChanged(threshold);
        Level->setValue(threshold);  // tells LevelChanged when it moves
    }
    // The time cursor follows the sampling point when the phase moves.
    const bool newPhase = shown_ ? shown_->Phase() != statistics.Phase() : statistics.Phase() != 0.0;
    // Stored before the cursor moves, because a changed Time redraws at once from shown_.
    shown_ = statistics;
    if (newPhase) Time->setValue(measure::TimeOfOffsetIndex(measure::OffsetIndexOfTime(statistics.Phase())));
    Redraw();
}

void HistogramWindow::Redraw() {
    if (!shown_ || shown_->TargetLevels().empty()) {
        valueTotal_ = crossingTotal_ = 0;
        Values->setPixmap(QPixmap::fromImage(RenderHistogram({}, 0, 1, "Values at the time cursor", kPlotSize)));
        Crossings->setPixmap(QPixmap::fromImage(RenderHistogram({}, -0.5, 0.5, "Crossing times (T)", kPlotSize)));
        return;
    }
    const int offset = measure::OffsetIndexOfTime(Time->value());
    const measure::ValueHistogram values = measure::ValuesOfAllLevels(*shown_, offset);
    valueTotal_ = values.Total();
    const int bins = static_cast<int>(values.counts.size());
    Values->setPixmap(QPixmap::fromImage(
        RenderHistogram(values.counts, values.BinLow(0), values.BinLow(bins),
                        QString("Values at %1 T").arg(measure::TimeOfOffsetIndex(offset), 0, 'f', 1), kPlotSize)));
    const auto crossings = shown_->CursorCrossings();
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    crossingTotal_ = std::accumulate(crossings.begin(), crossings.end(), std::uint64_t{0});
    const QString level = shown_->CursorLevel() ? QString::number(*shown_->CursorLevel(), 'g', 4) : QString("-");
    Crossings->setPixmap(QPixmap::fromImage(
        RenderHistogram(crossings, -0.5, 0.5, QString("Crossing times of %1 (T from the instant)").arg(level), kPlotSize)));
    Summary->setText(QString("%1 values (%2 outside the plot), %3 crossings")
                         .arg(valueTotal_)
                         .arg(values.below + values.above)
                         .arg(crossingTotal_));
}

} // namespace gui
