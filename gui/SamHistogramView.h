// The Viterbi margins' histogram as a small clickable plot: log count
// against SAM (squared level units), 0 and d^2min marked, and the Gaussian
// fitted to its low tail drawn over the bars. A click on a bar selects the
// bar's margin range; a click beside the bars clears the selection.
#pragma once

#include "detect/SamHistogram.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace gui {

// One bar: margins in [low, high) and how many.
struct SamBar {
    double low = 0.0, high = 0.0;
    std::uint64_t count = 0;
};

// The histogram's bins as the view draws them: the finite bins from the
// lowest with counts (or 0, if lower) to the highest with counts (or d^2min,
// if higher), merged a power of two at a time, aligned so that 0 and d^2min
// stay bar edges, into at most kMostSamBars bars. None for an empty
// histogram or one without counts in its finite bins.
inline constexpr int kMostSamBars = 128;
std::vector<SamBar> SamBars(const detect::SamHistogram& histogram);

// The count a Gaussian of mean and sigma predicts for [low, high) of total.
double ExpectedCount(double total, double mean, double sigma, double low, double high);

class SamHistogramView : public QWidget {
public:
    explicit SamHistogramView(QWidget* parent);

    // Draws histogram's bars, with fit's Gaussian scaled to its total when
    // there is one. The selection stays, as a margin range.
    void SetHistogram(const detect::SamHistogram& histogram, const std::optional<detect::SamPrediction>& fit);
    const std::vector<SamBar>& Bars() const { return bars_; }
    std::uint64_t Total() const { return total_; }
    // The fitted counts drawn, one per bar (empty without a fit).
    const std::vector<double>& Fitted() const { return fitted_; }

    // The bar under x (widget pixels), or nothing beside the bars.
    std::optional<int> BarAt(int x) const;
    // The centre column of bar b, for a click.
    int BarCentre(int b) const;
    // The margin range selected, [low, high), or nothing for all.
    std::optional<std::pair<double, double>> Selection() const { return selection_; }
    void ClearSelection();
    // Called after a click changed the selection.
    std::function<void()> SelectionChanged;

    QSize sizeHint() const override { return image_.size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Render();

    detect::SamHistogram histogram_;
    std::optional<detect::SamPrediction> fit_;
    std::vector<SamBar> bars_;
    std::vector<double> fitted_;
    std::uint64_t total_ = 0;
    std::optional<std::pair<double, double>> selection_;
    QImage image_;
};

} // namespace gui
