// The Histograms tool window: the histogram of the values at a vertical
// cursor (a time in the bit period) and of the crossing times of a
// horizontal cursor (a level), from the eye statistics of everything drawn.
// Non-modal; closing it only hides it.
#pragma once

#include "measure/EyeStatistics.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QDoubleSpinBox;
class QLabel;

namespace gui {

// A histogram's bars as a picture of size `size`: counts over [xLow, xHigh]
// merged into columns, each column's height the logarithm of its count
// (1 to the largest), the axis's ends and the title written in. Pure: the
// window blits it.
QImage RenderHistogram(std::span<const std::uint64_t> counts, double xLow, double xHigh, const QString& title,
                       QSize size);

class HistogramWindow : public QWidget {
public:
    explicit HistogramWindow(QWidget* parent);

    // Shows the statistics' histograms at the cursors. A target with other
    // levels puts the level cursor on its first eye's threshold.
    void SetStatistics(const measure::EyeStatistics& statistics);
    // Called with the new level whenever the level cursor moves (and once
    // when a new target puts it on its threshold): the statistics count its
    // crossings from then on.
    std::function<void(double level)> LevelChanged;

    QDoubleSpinBox* Time;   // bit periods from the instant, in tenths
    QDoubleSpinBox* Level;  // signal units
    QLabel* Values;         // the values' picture
    QLabel* Crossings;      // the crossing times' picture
    QLabel* Summary;        // what the pictures count
    // The counts last shown, for tests: every level's values at the time
    // cursor (bins, then below and above) and the level's crossings.
    std::uint64_t ValueTotal() const { return valueTotal_; }
    std::uint64_t CrossingTotal() const { return crossingTotal_; }

private:
    void Redraw();

    std::optional<measure::EyeStatistics> shown_;
    std::vector<double> levels_;
    std::uint64_t valueTotal_ = 0;
    std::uint64_t crossingTotal_ = 0;
};

} // namespace gui
