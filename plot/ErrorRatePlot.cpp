// Qt Charts series for each curve, a log axis, and an offscreen render.
#include "plot/ErrorRatePlot.h"

#include "plot/ChartImage.h"

#include "detect/BitChannel.h"
#include "detect/ErrorEvents.h"

#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace plot {

namespace {

// A single run takes these in order of its curves, and the last entry is kept for the union bound;
// several runs take one each, repeating after six.
const QColor kColours[] = {QColor(31, 119, 180), QColor(44, 160, 44), QColor(214, 39, 40), QColor(148, 103, 189),
                           QColor(255, 127, 14), QColor(60, 60, 60)};
// The bound is evaluated every 0.125 dB, finer than whole-dB measurements, so it draws as a smooth
// curve.
constexpr int kUnionBoundSteps = 8;  // per dB

// Needs a non-empty list, which WaterfallChart checks. The channel details come from the first
// set, and the target is named for a single run, since several may differ in it.
QString Title(const std::vector<CurveSet>& sets) {
    const signal_model::ChannelSettings& c = sets.front().settings.channel;
    QString title = "Error rate against SNR";
    if (sets.size() == 1) title += QString(": ") + QString::fromLatin1(signal_model::TargetName(c.target).data());
    if (c.channel == signal_model::ChannelKind::Lorentzian)
        title += QString(", Lorentzian Du %1, %2 taps").arg(c.density).arg(c.taps);
    else
        title += ", ideal channel";
    // Jitter is held as a fraction of T, so 0.05 reads "jitter 5% T".
    if (c.jitter > 0.0) title += QString(", jitter %1% T").arg(100.0 * c.jitter);
    if (c.phase != 0.0) title += QString(", sampled %1 T off").arg(c.phase);
    return title;
}

} // namespace

// release() gives up ownership because ChartImage's scene deletes the chart.
QImage RenderWaterfall(const std::vector<CurveSet>& sets, QSize size) {
    return ChartImage(WaterfallChart(sets).release(), size);
}

// Fills the series set by set while tracking the extremes of SNR and rate, and fixes the axis
// ranges at the end, once these are known.
std::unique_ptr<QChart> WaterfallChart(const std::vector<CurveSet>& sets) {
    auto owned = std::make_unique<QChart>();
    QChart* chart = owned.get();
    chart->setTitle(sets.empty() ? QString() : Title(sets));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    chart->setBackgroundRoundness(0);
    auto* x = new QValueAxis;
    x->setTitleText("SNR (dB), 10 log10(Vp^2 / sigma^2)");
    x->setLabelFormat("%g");
    auto* y = new QLogValueAxis;
    y->setTitleText("error rate");
    y->setLabelFormat("%.0e");
    y->setBase(10.0);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);

    // Infinite until a point with an SNR is seen, so isfinite(lowSnr) later tells whether there
    // was one.
    double lowSnr = std::numeric_limits<double>::infinity(), highSnr = -lowSnr;
    // Starting values for the rate range; the top of the axis stays at 1e-3 or above even if the
    // rates are all smaller.
    double lowRate = 1.0, highRate = 1e-3;
    auto add = [&](QLineSeries* series) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    };
    // Every plotted rate passes through here, the union bound's too, so the bound can also stretch
    // the rate axis.
    auto point = [&](QLineSeries* series, double snr, double rate) {
        series->append(snr, rate);
        lowRate = std::min(lowRate, rate);
        highRate = std::max(highRate, rate);
    };

    for (std::size_t i = 0; i < sets.size(); ++i) {
        const CurveSet& set = sets[i];
        // One run: a colour per curve. Several: a colour per run, and the
        // line style tells the curves apart.
        const bool several = sets.size() > 1;
        const QString prefix = several ? QString::fromStdString(set.label) + ": " : QString();
        int curve = 0;
        // For a single run each call uses up the next colour, so the order of calls below decides
        // the colours: with both detectors on, Viterbi BER 0, its level errors 1, slicer 2, SAM 3.
        auto series = [&](const QString& name, Qt::PenStyle style, qreal width) {
            const QColor colour = several ? kColours[i % std::size(kColours)] : kColours[curve++];
            auto* s = new QLineSeries;
            s->setName(prefix + name);
            QPen pen(colour, width, style);
            s->setPen(pen);
            s->setPointsVisible(style == Qt::SolidLine);
            return s;
        };
        QLineSeries* ber = set.detectors.viterbi ? series("Viterbi BER", Qt::SolidLine, 2.5) : nullptr;
        // Several runs show the Viterbi's BER and the slicer's level errors
        // only, so that the picture stays readable.
        QLineSeries* viterbiLevels =
            set.detectors.viterbi && !several ? series("Viterbi level errors", Qt::DotLine, 2.0) : nullptr;
        QLineSeries* slicerLevels = set.detectors.slicer ? series("slicer level errors", Qt::DashLine, 1.5) : nullptr;
        for (const detect::PointResult& p : set.points) {
            if (!p.snrDb) continue;
            const double snr = *p.snrDb;
            lowSnr = std::min(lowSnr, snr);
            highSnr = std::max(highSnr, snr);
            const double bits = static_cast<double>(p.counts.bits);
            // A count of zero is left out, here and for the other curves, since a log axis has no
            // place for a zero rate.
            if (ber && p.counts.bitErrors) point(ber, snr, p.counts.bitErrors / bits);
            if (viterbiLevels && p.counts.viterbiLevelErrors)
                point(viterbiLevels, snr, p.counts.viterbiLevelErrors / bits);
            if (slicerLevels && p.counts.slicerLevelErrors) point(slicerLevels, snr, p.counts.slicerLevelErrors / bits);
        }
        // The BER the Viterbi's margins predict, where the points counted
        // them: a curve of its own, left out otherwise.
        QLineSeries* sam = nullptr;
        // Created at the first usable prediction, so a run without one gets no empty legend entry.
        if (set.detectors.viterbi) {
            for (const detect::PointResult& p : set.points) {
                if (!p.snrDb || p.counts.sam.Empty()) continue;
                const auto predicted = detect::SamBer(p.counts, set.settings.channel.target);
                // Written as a negated comparison so that a NaN is skipped along with zero.
                if (!predicted || !(predicted->ber > 0.0)) continue;
                if (!sam) {
                    sam = series("SAM prediction", Qt::DashDotDotLine, 2.0);
                    sam->setPointsVisible(true);
                }
                point(sam, *p.snrDb, predicted->ber);
            }
        }
        for (QLineSeries* s : {ber, viterbiLevels, slicerLevels, sam})
            if (s) add(s);

        // The union bound over the same SNR span, for the ideal channel
        // sampled at its instants.
        if (set.detectors.viterbi && set.settings.channel.channel == signal_model::ChannelKind::Ideal &&
            set.settings.channel.jitter == 0.0 && set.settings.channel.phase == 0.0 && std::isfinite(lowSnr)) {
            // Selects the last colour for a single run; with several, the bound keeps its run's
            // colour.
            curve = 5;
            auto* bound = series("union bound", Qt::DashDotLine, 1.2);
            // Starts reversed at the span seen so far, so the loop narrows it to this set's own
            // lowest and highest SNR.
            double from = highSnr, to = lowSnr;
            for (const detect::PointResult& p : set.points)
                if (p.snrDb) from = std::min(from, *p.snrDb), to = std::max(to, *p.snrDb);
            // Both ends are included: 10 to 12 dB gives k from 0 to 16. Rounding can carry the
            // last step up to 1/16 dB past the end, as a 0.45 dB span gives 4 steps, or 0.5 dB.
            for (int k = 0; k <= static_cast<int>((to - from) * kUnionBoundSteps + 0.5); ++k) {
                const double snr = from + static_cast<double>(k) / kUnionBoundSteps;
                signal_model::ChannelSettings c = set.settings.channel;
                // That overshoot could exceed the largest SNR setting, so the channel's value is
                // capped.
                c.snrDb = std::min(snr, signal_model::kMaxSnrDb);
                const double value = detect::UnionBoundBer(c.target, detect::BitChannel(c).Sigma());
                // Below what any run could count, the bound is left out.
                if (value >= 1e-15 && value <= 1.0) point(bound, snr, value);
            }
            add(bound);
        }
    }
    if (std::isfinite(lowSnr)) {
        // A single SNR would give an axis of no width, so it is widened to 1 dB.
        x->setRange(lowSnr, highSnr > lowSnr ? highSnr : lowSnr + 1.0);
        // Ticks on whole steps of 1, 2, 5 or 10 dB from the first point, at
        // most a dozen.
        double interval = 1.0;
        // A 20 dB span gives 20 intervals at step 1 and 10 at step 2, so 2 is taken; spans over
        // 120 dB stay at 10.
        for (double step : {1.0, 2.0, 5.0, 10.0}) {
            interval = step;
            if ((highSnr - lowSnr) / step <= 12.0) break;
        }
        // The anchor and interval take effect with dynamic ticks; fixed ticks go by a count.
        x->setTickType(QValueAxis::TicksDynamic);
        x->setTickAnchor(lowSnr);
        x->setTickInterval(interval);
    }
    // Widened to whole decades: rates from 3e-5 to 0.02 give an axis from 1e-5 to 0.1.
    y->setRange(std::pow(10.0, std::floor(std::log10(lowRate))), std::pow(10.0, std::ceil(std::log10(highRate))));
    y->setMinorTickCount(8);
    y->setMinorGridLinePen(QPen(QColor(238, 238, 238), 1.0));
    return owned;
}

} // namespace plot
