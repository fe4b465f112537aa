// The Measurements tool window: a read-only view of what the form measured.
#include "gui/MeasurementsWindow.h"

#include "gui/WindowPlacement.h"
#include "measure/ChannelMeasurements.h"
#include "measure/MeasurementTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace gui {

namespace {

// Turns a set of eye figures into a summary, three tables and a tab-separated text for the
// clipboard. The constructor builds the labels, tables and button without figures; SetMeasurements
// then replaces the text, the tables and the summary in one pass and enables the copy button. The
// copied text is made from the plain setting fields and the tables from the readable ones, so the
// two can list different settings. The rate and source lines have their own setters, and
// SetMeasurements leaves them as they are.
QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// 1234567 as "1,234,567", whatever the locale: the window's figures use a
// point for decimals throughout.
QString GroupedCount(std::uint64_t count) {
    QString digits = QString::number(count);
    // Works from the right, so a comma put in does not shift the places still to come. 1234567 has
    // seven digits: commas go in at 4 and then at 1. With three digits or fewer, i starts at 0 or
    // below and nothing is inserted.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, ',');
    return digits;
}

// "Lowest: eye 1 (0 to 1), height 0.249 (24.9% of the level spacing).
//  Narrowest: eye 1 (0 to 1), 0.182 bit wide."
QString SummaryText(const measure::EyeMeasurements& figures) {
    const measure::OverallFigures& overall = figures.overall;
    // The index is not checked here, so it must be tested for being negative before the call, as
    // both uses below do.
    const auto eyeName = [&](int index) {
        const measure::EyeFigures& eye = figures.eyes[static_cast<std::size_t>(index)];
        return QString("eye %1 (%2 to %3)")
            .arg(index)
            .arg(FromStd(measure::FormatReadable(eye.lower)), FromStd(measure::FormatReadable(eye.upper)));
    };
    QString text;
    // A negative index means there is no eye to name, and the sentence is left out. The height and
    // width sentences are decided separately, so either can appear alone.
    if (overall.minHeightEye >= 0) {
        const double fraction = figures.eyes[static_cast<std::size_t>(overall.minHeightEye)].heightFraction;
        // Height and fraction are both negated in this branch, so that the overlap reads as a
        // positive amount: a fraction of -0.05 is passed on as 5.
        if (overall.minHeight < 0)
            text += QString("Lowest: %1, closed: the levels overlap by %2 (%3% of the level spacing).\n")
                        .arg(eyeName(overall.minHeightEye), FromStd(measure::FormatReadable(-overall.minHeight)),
                             FromStd(measure::FormatReadable(-100 * fraction)));
        else
            text += QString("Lowest: %1, height %2 (%3% of the level spacing).\n")
                        .arg(eyeName(overall.minHeightEye), FromStd(measure::FormatReadable(overall.minHeight)),
                             FromStd(measure::FormatReadable(100 * fraction)));
    }
    if (overall.minWidthEye >= 0)
        text += QString("Narrowest: %1, %2 bit wide.")
                    .arg(eyeName(overall.minWidthEye), FromStd(measure::FormatReadable(overall.minWidth)));
    return text;
}

QTableWidget* NewTable(QWidget* parent) {
    auto* table = new QTableWidget(parent);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    // Fill sizes each table to show all its rows, so no scroll bar is wanted at first. Fill
    // switches the horizontal one on when the columns do not fit the screen.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window opens as large as the tables, so that no figure hides.
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    return table;
}

void Fill(QTableWidget* table, const measure::ReadableTable& content) {
    // Drops the old items and headers but keeps the old dimensions, which is why both counts are
    // set again straight after.
    table->clear();
    table->setColumnCount(static_cast<int>(content.headers.size()));
    table->setRowCount(static_cast<int>(content.rows.size()));
    QStringList headers;
    for (const std::string& header : content.headers) headers << FromStd(header);
    table->setHorizontalHeaderLabels(headers);
    for (std::size_t r = 0; r < content.rows.size(); ++r)
        for (std::size_t c = 0; c < content.rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(FromStd(content.rows[r][c]));
            // Figures line up on the right; names and indices on the left.
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes it when it is cleared or replaced.
            table->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    // Has to come after the items and headers are in and before the widths are added up below, or
    // the sum would use stale column widths.
    table->resizeColumnsToContents();
    table->setCurrentCell(-1, -1);
    // Sized to its rows and columns: a scroll area's own size hint stops at
    // a few rows, which cut the E2PR4 tables short in a window mostly empty.
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
    for (int r = 0; r < table->rowCount(); ++r) height += table->rowHeight(r);
    int width = 2 * table->frameWidth();
    for (int c = 0; c < table->columnCount(); ++c) width += table->columnWidth(c);
    // No wider than the screen leaves room for: a narrow screen scrolls the
    // columns instead (the scroll bar's height added to the rows').
    const QScreen* screen = table->screen();
    // With 1366 pixels available the room is 1302. Without a screen the room equals the width, so
    // the table is never narrowed.
    const int room = screen ? screen->availableGeometry().width() - 64 : width;
    if (width > room) {
        width = room;
        height += table->horizontalScrollBar()->sizeHint().height();
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        // Needed because the same table is filled again and again: an earlier, wider content may
        // have left the bar on.
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The height is fixed but the width is only a minimum, so the layout may still stretch the
    // table sideways.
    table->setFixedHeight(height);
    table->setMinimumWidth(width);
}

} // namespace

// Qt::Tool makes this a window of its own although it has a parent. The widgets created here
// belong to it and are deleted with it.
MeasurementsWindow::MeasurementsWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Measurements");
    auto* layout = new QVBoxLayout(this);
    Summary = new QLabel("Press Run to measure the eye.", this);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Summary);
    Rate = new QLabel(this);
    Rate->hide();
    layout->addWidget(Rate);
    Source = new QLabel(this);
    Source->hide();
    layout->addWidget(Source);
    // The order must match the Fill calls in SetMeasurements, and there must be a title for each
    // entry of Tables, since the loop below runs over that array.
    const char* const titles[] = {"Levels (signal units)", "Eyes (signal units unless stated)", "Overall"};
    for (std::size_t t = 0; t < Tables.size(); ++t) {
        auto* title = new QLabel(titles[t], this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        Tables[t] = NewTable(this);
        layout->addWidget(title);
        layout->addWidget(Tables[t]);
    }
    CopyButton = new QPushButton("&Copy table", this);
    CopyButton->setToolTip("Copies every figure and setting as tab-separated text, for a spreadsheet or a script");
    // Until SetMeasurements has run, text_ is empty and there is nothing to copy.
    CopyButton->setEnabled(false);
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyTable(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CopyButton);
    layout->addLayout(buttons);
}

void MeasurementsWindow::SetMeasurements(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                                         const std::vector<measure::SettingField>& extra,
                                         const std::vector<measure::SettingField>& extraInWords) {
    std::vector<measure::SettingField> fields = measure::SettingFields(settings);
    fields.insert(fields.end(), extra.begin(), extra.end());
    std::vector<measure::SettingField> readable;
    // Only extraInWords decides what the tables list. Fields given in extra alone go into the
    // copied text but do not show in the window.
    if (extraInWords.empty()) {
        readable = measure::ReadableSettingFields(settings);
    } else {
        // Relies on ReadableSettingFields returning at least one field, with the target first.
        readable.push_back(measure::ReadableSettingFields(settings).front());  // the target
        readable.insert(readable.end(), extraInWords.begin(), extraInWords.end());
    }
    text_ = FromStd(measure::FormatMeasurementTable(figures, fields));
    const measure::ReadableTables tables = measure::MakeReadableTables(figures, readable);
    Fill(Tables[0], tables.levels);
    Fill(Tables[1], tables.eyes);
    Fill(Tables[2], tables.overall);
    Summary->setText(SummaryText(figures));
    // Comes after the tables and the summary are filled, because their new sizes decide the
    // window's size, and before the move, which works from the resulting frame.
    adjustSize();
    // Grown with a larger target, it stays wholly on its screen.
    if (isVisible() && screen()) move(KeptInside(frameGeometry(), screen()->availableGeometry()));
    CopyButton->setEnabled(true);
}

void MeasurementsWindow::SetTraceRate(const QString& text) {
    Rate->setText(text);
    Rate->show();
}

void MeasurementsWindow::SetSource(std::uint64_t instants, std::uint64_t waveforms) {
    // Only a count of exactly 1 gets the singular; 0 reads "0 waveforms".
    Source->setText(QString("From %1 instants of %2 waveform%3 drawn")
                        .arg(GroupedCount(instants), GroupedCount(waveforms), waveforms == 1 ? "" : "s"));
    Source->show();
}

void MeasurementsWindow::ClearSource() { Source->hide(); }

void MeasurementsWindow::CopyTable() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text_);
}

} // namespace gui
