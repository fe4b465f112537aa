// The timing loop's picture: the recovered phase (bits) and frequency
// (percent off the mean rate) of a capture's bit clock against the bit
// index, two charts stacked under a title line with the lock status. A
// widget for the window's Capture panel and an offscreen render for
// pr4eye-snapshot; both need a QApplication.
#pragma once

#include "capture/BitClock.h"

#include <QGraphicsView>
#include <QImage>
#include <QSize>
#include <QString>

#include <string>

class QChart;
class QGraphicsScene;
class QGraphicsSimpleTextItem;

namespace plot {

inline constexpr QSize kTimingPlotSize{800, 560};

// "locked: phase error 0.0123 bit rms, no cycle slips" or, when not locked or
// lagging, the lock report's own message after "not locked: " / "lagging: ".
QString LockStatusText(const capture::LockReport& lock);

// The trace as CSV: a header "bit,phase_bits,frequency_percent" and a row per
// point, numbers in their shortest exact form, whatever the locale.
std::string TimingTraceCsv(const capture::TimingTrace& trace);

// The picture at size, white behind it.
QImage RenderTimingPlot(const capture::TimingTrace& trace, const capture::LockReport& lock,
                        QSize size = kTimingPlotSize);

// The same picture as a widget that follows its own size; SetTrace renews it.
class TimingPlot : public QGraphicsView {
public:
    explicit TimingPlot(QWidget* parent = nullptr);
    ~TimingPlot() override;

    void SetTrace(const capture::TimingTrace& trace, const capture::LockReport& lock);
    // The title line shown above the charts.
    QString Title() const;
    // Points in the phase chart (the frequency chart has as many).
    int PointCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QGraphicsScene* scene_;  // owned through Qt parenting; it owns the items below
    QGraphicsSimpleTextItem* title_ = nullptr;
    QChart* phase_ = nullptr;
    QChart* frequency_ = nullptr;
    int points_ = 0;
};

} // namespace plot
