// The Measurements tool window: the eye measurements of the last synthesis as
// three tables (levels, eyes, the overall figures with the settings that
// applied) and a button that copies them as tab-separated text. Non-modal;
// closing it only hides it, so it keeps its place while the program runs.
#pragma once

#include "measure/EyeMeasurements.h"
#include "measure/MeasurementTable.h"
#include "signal/ChannelSettings.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace gui {


class MeasurementsWindow : public QWidget {
public:
    explicit MeasurementsWindow(QWidget* parent);

    // Shows figures measured under settings, replacing what was shown;
    // extra names what else they were measured under (a capture's file and
    // its recovery), listed after the settings in the copied table. With a
    // capture the tables in words list the target and extraInWords, not the
    // model's channel, which did not make the signal.
    void SetMeasurements(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                         const std::vector<measure::SettingField>& extra = {},
                         const std::vector<measure::SettingField>& extraInWords = {});
    // The figures as tab-separated text in the exact form pr4eye-snapshot
    // --measure prints, every setting included; empty before the first
    // measurement.
    QString TableText() const { return text_; }
    // Puts TableText on the clipboard.
    void CopyTable();
    // The display's pace, a line under the summary ("Drawing 1.2 M
    // traces/s"); hidden until the first is set.
    void SetTraceRate(const QString& text);
    // Says that the figures come from the statistics of `instants` instants
    // of `waveforms` waveforms, a line under the summary; hidden until set
    // and by ClearSource (figures of one synthesis or a capture).
    void SetSource(std::uint64_t instants, std::uint64_t waveforms);
    void ClearSource();

    QLabel* Summary;  // the overall figures in a sentence
    QLabel* Rate;     // traces per second while the display runs
    QLabel* Source;   // how many instants the figures come from
    // Levels, eyes and the overall figures, each with headers in words.
    std::array<QTableWidget*, 3> Tables;
    QPushButton* CopyButton;

private:
    QString text_;
};

} // namespace gui
