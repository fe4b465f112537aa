// The SAM histogram painted into a retained picture, and its clicks.
#include "gui/SamHistogramView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gui {

namespace {

// Draws a histogram of margins as bars on a log scale, with an optional fitted curve and one bar
// the user can pick. Render rebuilds the bars, the total, the fitted counts and the image
// together, and paintEvent only copies that image, so a change to the histogram, fit or selection
// needs Render and then update. The selection is held as a pair of margin limits, not an index, so
// after new data it is highlighted only if a bar with the same limits exists.
const QSize kViewSize(600, 200);
// Pixels around the plot: figures of the count axis on the left, the title
// above, the margin axis's figures below.
constexpr int kLeft = 44, kRight = 8, kTop = 16, kBottom = 18;
constexpr double kLowestCount = 0.1;  // the foot of the log axis

// The standard normal distribution function. Going through erfc keeps small values in the lower
// tail accurate, where 1 + erf would cancel.
double Phi(double u) { return 0.5 * std::erfc(-u / std::numbers::sqrt2); }

int PlotWidth() { return kViewSize.width() - kLeft - kRight; }
int PlotHeight() { return kViewSize.height() - kTop - kBottom; }

} // namespace

std::vector<SamBar> SamBars(const detect::SamHistogram& h) {
    using detect::SamHistogram;
    if (h.Empty()) return {};
    int first = -1, last = -1;
    for (int i = 1; i <= SamHistogram::kBins; ++i)
        if (h.Count(i)) {
            if (first < 0) first = i;
            last = i;
        }
    if (first < 0) return {};
    // Bin i holds [j w, (j + 1) w) with j = kLowestBin + i - 1: 0 is bin
    // 1 - kLowestBin, d^2min bin 1 - kLowestBin + kBinsPerDistance.
    const int zero = 1 - SamHistogram::kLowestBin;
    // The range is widened to take in 0 and the bins up to d^2min even where they hold no counts,
    // so that both marker lines drawn by Render fall inside the plot.
    first = std::min(first, zero);
    last = std::max(last, zero + SamHistogram::kBinsPerDistance - 1);
    // The group size doubles until the bars fit; the 2 allows for part-filled groups at the ends.
    // Were the limit 60, 100 bins would give 102 and then 52, and stop at groups of 2. Doubling
    // also stops once a group spans kBinsPerDistance bins, whatever the number of bars.
    int group = 1;
    while (group < SamHistogram::kBinsPerDistance && (last - first + 1) / group + 2 > kMostSamBars) group *= 2;
    // Groups start where j is a multiple of group.
    auto groupOf = [&](int i) {
        const int j = SamHistogram::kLowestBin + i - 1;
        // Rounds down for negative j, where plain division would round towards zero. With groups
        // of 4, j = -1 and j = -4 both give -1 and j = -5 gives -2; plain division would put -1 in
        // group 0 along with 0 to 3.
        return j >= 0 ? j / group : -((-j + group - 1) / group);
    };
    std::vector<SamBar> bars;
    for (int g = groupOf(first); g <= groupOf(last); ++g) {
        // The inverse of the bin numbering in groupOf. The first group may begin before bin 1 and
        // the last may end after kBins, so limits and counts are clamped to bins that exist.
        const int begin = g * group - SamHistogram::kLowestBin + 1;
        SamBar bar{h.Low(std::max(begin, 1)), h.High(std::min(begin + group - 1, SamHistogram::kBins)), 0};
        for (int i = std::max(begin, 1); i < begin + group && i <= SamHistogram::kBins; ++i) bar.count += h.Count(i);
        bars.push_back(bar);
    }
    return bars;
}

double ExpectedCount(double total, double mean, double sigma, double low, double high) {
    // The share of a Gaussian between low and high, times the total: 1000 margins with mean 0 and
    // sigma 1 give about 683 between -1 and 1. Sigma must not be 0; Render checks that it is
    // positive.
    return total * (Phi((high - mean) / sigma) - Phi((low - mean) / sigma));
}

SamHistogramView::SamHistogramView(QWidget* parent) : QWidget(parent) {
    setFixedSize(kViewSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip("Click a bar to show the worst margins in it on the eye; click beside the bars for all of them");
    Render();
}

void SamHistogramView::SetHistogram(const detect::SamHistogram& histogram,
                                    const std::optional<detect::SamPrediction>& fit) {
    histogram_ = histogram;
    fit_ = fit;
    Render();
    update();
}

std::optional<int> SamHistogramView::BarAt(int x) const {
    if (bars_.empty() || x < kLeft || x >= kLeft + PlotWidth()) return std::nullopt;
    // The plot is 548 pixels wide, so with 10 bars an x 100 pixels into it gives 1000 / 548 = bar
    // 1. As x lies inside the plot, the result stays below the number of bars.
    const int b = (x - kLeft) * static_cast<int>(bars_.size()) / PlotWidth();
    return b;
}

int SamHistogramView::BarCentre(int b) const {
    const int n = std::max<int>(1, static_cast<int>(bars_.size()));
    return kLeft + ((2 * b + 1) * PlotWidth()) / (2 * n);
}

void SamHistogramView::ClearSelection() {
    // With nothing selected there is nothing to redraw. Unlike a click, this does not call
    // SelectionChanged.
    if (!selection_) return;
    selection_.reset();
    Render();
    update();
}

void SamHistogramView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const std::optional<int> b = BarAt(static_cast<int>(event->position().x()));
    if (b) selection_ = std::pair{bars_[*b].low, bars_[*b].high};
    else selection_.reset();
    Render();
    update();
    // Called last, so that the callback finds the new selection already in place. It also runs
    // when the click leaves the selection as it was.
    if (SelectionChanged) SelectionChanged();
}

void SamHistogramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, image_);
}

void SamHistogramView::Render() {
    bars_ = SamBars(histogram_);
    total_ = histogram_.Empty() ? 0 : histogram_.Total();
    fitted_.clear();
    image_ = QImage(kViewSize, QImage::Format_RGB32);
    image_.fill(Qt::black);
    QPainter painter(&image_);
    const int width = PlotWidth(), height = PlotHeight(), bottom = kTop + height;
    painter.setPen(Qt::lightGray);
    painter.drawText(QRect(kLeft, 0, width, kTop), Qt::AlignLeft | Qt::AlignVCenter,
                     "Viterbi margins (SAM, squared level units), log count");
    painter.drawLine(kLeft, bottom, kLeft + width - 1, bottom);
    if (bars_.empty()) {
        painter.drawText(QRect(kLeft, kTop, width, height), Qt::AlignCenter, "No margins counted yet.");
        return;
    }
    std::uint64_t largest = 1;
    for (const SamBar& bar : bars_) largest = std::max(largest, bar.count);
    // The extra 0.2 of a decade leaves room above the tallest bar. For a largest count of 1000 the
    // axis runs from -1 to 3.2, and a count of 10 stands at 2 / 4.2, a little under half the
    // height.
    const double foot = std::log10(kLowestCount), top = std::log10(static_cast<double>(largest)) + 0.2;
    auto y = [&](double count) {
        const double t = (std::log10(std::max(count, kLowestCount)) - foot) / (top - foot);
        return bottom - t * height;
    };
    const int n = static_cast<int>(bars_.size());
    const double low = bars_.front().low, high = bars_.back().high;
    auto x = [&](double margin) { return kLeft + (margin - low) / (high - low) * width; };
    for (int b = 0; b < n; ++b) {
        const SamBar& bar = bars_[b];
        if (bar.count == 0) continue;
        const int x1 = kLeft + b * width / n, x2 = kLeft + (b + 1) * width / n;
        // Comparing doubles exactly works here because the limits were copied from a bar, and the
        // same bins yield the same limits when the bars are rebuilt.
        const bool selected = selection_ && selection_->first == bar.low && selection_->second == bar.high;
        const QColor colour = selected ? QColor(255, 255, 0) : bar.low < 0.0 ? QColor(255, 60, 60) : QColor(70, 130, 220);
        const int yTop = static_cast<int>(std::lround(y(static_cast<double>(bar.count))));
        // Both corners belong to the rectangle, so ending at x2 - 2 leaves a one-pixel gap before
        // the next bar; the max keeps very narrow bars at least one pixel wide.
        painter.fillRect(QRect(QPoint(x1, yTop), QPoint(std::max(x1, x2 - 2), bottom - 1)), colour);
    }
    // The selection's outline, also where its bar is empty.
    if (selection_)
        for (int b = 0; b < n; ++b)
            if (selection_->first == bars_[b].low && selection_->second == bars_[b].high) {
                painter.setPen(QColor(255, 255, 0));
                painter.drawRect(QRect(QPoint(kLeft + b * width / n, kTop), QPoint(kLeft + (b + 1) * width / n - 2, bottom - 1)));
            }
    // 0 (below it the Viterbi chose the wrong path) and d^2min.
    const double distance = histogram_.MinimumDistanceSquared();
    painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
    painter.drawLine(QPointF(x(0.0), kTop), QPointF(x(0.0), bottom));
    painter.setPen(QPen(QColor(0, 230, 255), 1, Qt::DashLine));
    painter.drawLine(QPointF(x(distance), kTop), QPointF(x(distance), bottom));
    painter.drawText(QPointF(x(distance) + 3, kTop + 12), "d²min");
    // The fitted Gaussian's counts in the same bars.
    if (fit_ && fit_->sigma > 0.0) {
        QPainterPath path;
        bool open = false;
        for (int b = 0; b < n; ++b) {
            const double expected = ExpectedCount(static_cast<double>(total_), fit_->mean, fit_->sigma, bars_[b].low, bars_[b].high);
            // Stored before the test below, so fitted_ keeps one entry per bar, including bars
            // where no curve is drawn.
            fitted_.push_back(expected);
            const QPointF point(BarCentre(b), y(expected));
            if (expected < kLowestCount) {
                // Breaks the curve where it falls under the foot of the axis; the next point high
                // enough starts a new piece instead of being joined across the gap.
                open = false;
                continue;
            }
            if (open) path.lineTo(point);
            else path.moveTo(point);
            open = true;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 165, 0), 1.5));
        painter.drawPath(path);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    painter.setPen(Qt::lightGray);
    const QRect axis(kLeft, bottom, width, kBottom);
    painter.drawText(axis, Qt::AlignLeft | Qt::AlignVCenter, QString::number(low, 'g', 3));
    painter.drawText(axis, Qt::AlignRight | Qt::AlignVCenter, QString::number(high, 'g', 3));
    const QRect counts(0, kTop, kLeft - 4, height);
    painter.drawText(counts, Qt::AlignRight | Qt::AlignTop, QString::number(static_cast<double>(largest), 'g', 2));
    painter.drawText(counts, Qt::AlignRight | Qt::AlignBottom, QString::number(kLowestCount));
}

} // namespace gui
