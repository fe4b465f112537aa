// The Measurements tool window: the eye measurements of the last synthesis as
// a table (levels, eyes, the overall line) and a button that copies it as
// tab-separated text. Non-modal; closing it only hides it, so it keeps its
// place while the program runs.
#pragma once

#include "measure/EyeMeasurements.h"
#include "measure/MeasurementTable.h"

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class MeasurementsWindow : public QWidget {
public:
    explicit MeasurementsWindow(QWidget* parent);

    // Shows figures measured under settings, replacing what was shown.
    void SetMeasurements(const measure::EyeMeasurements& figures, std::vector<measure::SettingField> settings);
    // The shown table as tab-separated text, one line per row; empty before
    // the first measurement.
    QString TableText() const { return text_; }
    // Puts TableText on the clipboard.
    void CopyTable();

    QLabel* Summary;      // the overall line in words
    QTableWidget* Table;  // the rows of measure::MeasurementTable
    QPushButton* CopyButton;

private:
    QString text_;
};
