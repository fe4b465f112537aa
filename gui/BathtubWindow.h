// The Bathtub tool window: each eye's bathtub from the eye statistics of
// everything drawn since the last Clear or change, redrawn as they grow,
// with its CSV (as pr4eye-snapshot --bathtub writes it) to save. Non-modal;
// closing it only hides it.
#pragma once

#include "measure/EyeMargins.h"
#include "measure/EyeStatistics.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace gui {

class BathtubWindow : public QWidget {
public:
    explicit BathtubWindow(QWidget* parent = nullptr);

    // Computes the bathtubs of statistics and shows them, with how many
    // instants they come from.
    void SetStatistics(const measure::EyeStatistics& statistics);
    // The bathtubs shown, one per eye (a point every 0.01 T).
    const std::vector<std::vector<measure::BathtubPoint>>& Bathtubs() const { return bathtubs_; }
    // The CSV of the bathtubs shown: eye,phase,ber,extrapolated.
    std::string Csv() const;

    // The rate of the eyes' height and width at a BER in the Measurements
    // window: one of kAtBerChoices, chosen in AtBer; AtBerChanged is told
    // of the user's choice.
    void SetAtBer(double ber);
    std::function<void(double)> AtBerChanged;
    static constexpr double kAtBerChoices[] = {1e-3, 1e-6, 1e-9, 1e-12, 1e-15};

    QLabel* Status;   // how many instants the curves come from
    QComboBox* AtBer;
    QLabel* Plot;     // the chart, drawn at the label's size
    QPushButton* SaveCsv;
    // Asks where to save; empty: cancelled. A file dialog unless replaced (tests do).
    std::function<QString()> AskForCsvFile;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Redraw();

    std::vector<std::vector<measure::BathtubPoint>> bathtubs_;
    std::uint64_t instants_ = 0;
    double samplingPhase_ = 0;  // in T, marked on the plot
};

} // namespace gui
