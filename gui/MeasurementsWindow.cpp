// The Measurements tool window: a read-only view of what the form measured.
#include "gui/MeasurementsWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "Lowest: eye 1 (0 to 1), height 0.249 (24.9% of the level spacing).
//  Narrowest: eye 1 (0 to 1), 0.182 bit wide."
QString SummaryText(const measure::EyeMeasurements& figures) {
    const measure::OverallFigures& overall = figures.overall;
    const auto eyeName = [&](int index) {
        const measure::EyeFigures& eye = figures.eyes[static_cast<std::size_t>(index)];
        return QString("eye %1 (%2 to %3)")
            .arg(index)
            .arg(FromStd(measure::FormatFigure(eye.lower)), FromStd(measure::FormatFigure(eye.upper)));
    };
    QString text;
    if (overall.minHeightEye >= 0) {
        const double fraction = figures.eyes[static_cast<std::size_t>(overall.minHeightEye)].heightFraction;
        text += QString("Lowest: %1, height %2 (%3% of the level spacing)")
                    .arg(eyeName(overall.minHeightEye), FromStd(measure::FormatFigure(overall.minHeight)),
                         QString::number(100 * fraction, 'g', 3));
        if (overall.minHeight < 0) text += ": closed";
        text += ".\n";
    }
    if (overall.minWidthEye >= 0)
        text += QString("Narrowest: %1, %2 bit wide.")
                    .arg(eyeName(overall.minWidthEye), FromStd(measure::FormatFigure(overall.minWidth)));
    return text;
}

} // namespace

MeasurementsWindow::MeasurementsWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Measurements");
    auto* layout = new QVBoxLayout(this);
    Summary = new QLabel("Press Run to measure the eye.", this);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Table = new QTableWidget(this);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->horizontalHeader()->hide();
    Table->verticalHeader()->hide();
    Table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 6);
    // The window opens as large as the table, so that no figure hides.
    Table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    CopyButton = new QPushButton("&Copy table", this);
    CopyButton->setToolTip("Copies the whole table as tab-separated text, for a spreadsheet or a script");
    CopyButton->setEnabled(false);
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyTable(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CopyButton);
    layout->addWidget(Summary);
    layout->addWidget(Table);
    layout->addLayout(buttons);
}

void MeasurementsWindow::SetMeasurements(const measure::EyeMeasurements& figures,
                                         std::vector<measure::SettingField> settings) {
    const std::vector<measure::TableRow> rows = measure::MeasurementTable(figures, settings);
    text_ = FromStd(measure::FormatMeasurementTable(figures, settings));
    std::size_t columns = 0;
    for (const measure::TableRow& row : rows) columns = std::max(columns, row.size());
    Table->clearContents();
    Table->setRowCount(static_cast<int>(rows.size()));
    Table->setColumnCount(static_cast<int>(columns));
    QFont headerFont = Table->font();
    headerFont.setBold(true);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Header rows name their block in the first cell; data rows start
        // with an index, or nothing for the overall line.
        const bool header = !rows[r].empty() && !rows[r][0].empty() && (rows[r][0][0] < '0' || rows[r][0][0] > '9');
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(FromStd(rows[r][c]));
            if (header) {
                item->setFont(headerFont);
                item->setBackground(palette().alternateBase());
            } else if (c > 0) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            Table->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    Table->resizeColumnsToContents();
    Table->setCurrentCell(-1, -1);
    Summary->setText(SummaryText(figures));
    adjustSize();
    CopyButton->setEnabled(true);
}

void MeasurementsWindow::CopyTable() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text_);
}
