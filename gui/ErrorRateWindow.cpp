// The Error rate tool window: it shows what the live count and the sweep
// compute on their threads, polled on a timer, so the GUI thread never waits.
#include "gui/ErrorRateWindow.h"

#include "gui/ReportingSpinBox.h"
#include "gui/SamHistogramView.h"

#include "cli/CaptureTable.h"
#include "cli/ChannelOptions.h"
#include "detect/Confidence.h"
#include "detect/Detectors.h"
#include "detect/ErrorRateTable.h"
#include "display/DensityScale.h"
#include "gui/PictureImage.h"
#include "plot/ErrorRatePlot.h"
#include "platform/PngEncoder.h"
#include "measure/ChannelMeasurements.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <thread>
#include <utility>

namespace gui {

namespace {

// Four ticks a second. The timer both refreshes the figures and starts or pauses the live count,
// so a display that stops may leave the count running for up to about this long.
constexpr int kTickMs = 250;
// Only the rows are limited to ten. ShowCounts still works out each share from the total over all
// events.
constexpr int kShownEvents = 10;
// The bar counts thousandths of the sweep: a fraction of 0.25 puts it at 250.
constexpr int kProgressSteps = 1000;
// SweepPoints spells this number out in the text of its refusal, so the two must change together.
constexpr int kMostSweepPoints = 1000;
// Both the least size of the plot's label and the size the waterfall is rendered at for it, so the
// pixmap fits without scaling. SavePlot passes no size and takes the renderer's own default.
constexpr QSize kWindowPlotSize{600, 420};

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Three significant digits, with an exponent for small values: 0.000123456 reads 0.000123, and
// 0.0000123456 reads 1.23e-05.
QString Rate(double value) { return QString::number(value, 'g', 3); }

QString Count(std::uint64_t count) { return FromStd(display::CountText(count)); }

// The parent owns the table. With the horizontal scroll bar off, a column beyond the right edge
// could not be reached, so callers run FitColumns after filling the cells.
QTableWidget* NewTable(QWidget* parent, const QStringList& headers, int rows) {
    auto* table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return table;
}

// Makes the item on first use, since new rows have none, and the table then owns it. The text is
// set only when it differs, so a refresh with the same figures causes no repaint.
void SetCell(QTableWidget* table, int row, int column, const QString& text) {
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        // Figures line up on the right; names on the left.
        if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
    if (item->text() != text) item->setText(text);
}

// Columns as wide as their contents, and the table at least as wide as they
// are together, so that no figure is cut off.
void FitColumns(QTableWidget* table) {
    table->resizeColumnsToContents();
    // The frame takes its width on the left and on the right, hence twice. The minimum is worked
    // out afresh at each call, so it can shrink again when the figures get shorter.
    int width = 2 * table->frameWidth();
    for (int c = 0; c < table->columnCount(); ++c) width += table->columnWidth(c);
    table->setMinimumWidth(width);
}

QString SettingsText(const signal_model::ChannelSettings& settings) {
    QStringList parts;
    for (const measure::SettingField& field : measure::ReadableSettingFields(settings))
        parts << FromStd(field.first) + " " + FromStd(field.second);
    return parts.join(", ");
}

// Pattern's fixed entries; a file's, once chosen, stands before "File...".
const char* const kPatternNames[] = {"none", "prbs7", "prbs15", "prbs23", "prbs31"};
// The number of names above, and also the index where a chosen file's entry goes. Indices 0 to 4
// are the names; 5 is "File..." until a file is loaded, then the file, with "File..." moved to 6.
// A name added above must be counted here.
constexpr int kNamedPatterns = 5;
// PatternChosen knows this entry by its text, because its index moves from 5 to 6 once a file's
// entry stands before it.
const char* const kPatternFileEntry = "File...";

// Paths are held as bytes in the file system's encoding, as QFile::encodeName makes them, so they
// are decoded the same way here and not as UTF-8.
QString FileName(const std::string& path) { return QFileInfo(QFile::decodeName(path.c_str())).fileName(); }

// What a capture is and how it was recovered, in one line.
QString CaptureText(const capture::CapturedSignal& signal, signal_model::Target target) {
    // One arg call with all four texts replaces the markers in a single pass. Chained calls would
    // also replace a "%2" that happened to be part of the file name.
    return QString("%1: %2 bits recovered for %3, %4")
        .arg(FileName(signal.path), Count(signal.recovery.bits), FromStd(std::string(signal_model::TargetName(target))),
             FromStd(capture::RecoverySummary(signal.recovery)));
}

// The bit instants of a recovered capture, on the target's scale.
std::vector<double> BitInstants(const capture::Recovery& recovery) {
    // Takes the middle sample of each bit. With 8 samples a bit, for instance, bit 0 gives
    // signal[4] and bit 3 gives signal[28], so the signal must hold every bit in full.
    std::vector<double> z(recovery.bits);
    for (std::size_t k = 0; k < z.size(); ++k)
        z[k] = recovery.signal[capture::kRecoveredSamplesPerBit * k + capture::kRecoveredSamplesPerBit / 2];
    return z;
}

// Without a pattern: how often the two detectors' levels disagree, over the
// instants a count would see.
QString DecisionsSummary(const detect::CaptureDecisions& d, signal_model::Target target) {
    const int n = signal_model::TargetOrder(target);
    const int size = static_cast<int>(d.viterbi.size());
    // Leaves the bits at both ends out, and at least n + 1 at the start. The arithmetic is signed,
    // so for a short capture end falls below begin, possibly below 0, and the loop does not run.
    const int begin = std::max(detect::kCaptureEndBits, n + 1), end = size - detect::kCaptureEndBits;
    std::uint64_t instants = 0, differ = 0;
    for (int t = begin; t < end; ++t) {
        ++instants;
        // The slicer's level is doubled to match LevelTimesTwo, so that the two are compared on
        // the same scale.
        differ += 2 * d.slicer[t] != detect::LevelTimesTwo(d.viterbi.data(), t, n);
    }
    const QString text = QString("No pattern, no errors: %1 instants decided").arg(Count(instants));
    // Also the way out when no instant was decided: differ is 0 then, so the division below never
    // sees instants of 0.
    if (differ == 0) return text + (instants ? "; the slicer's levels agree with the Viterbi's." : ".");
    return text + QString("; the slicer's level differs from the Viterbi's at %1 (%2).")
                      .arg(Count(differ), Rate(static_cast<double>(differ) / static_cast<double>(instants)));
}

int SweepThreads() {
    // One core stays with the display.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when it cannot tell, which would give -1 here; at least
    // one thread is used. With 8 cores the sweep takes 7.
    return std::max(1, cores - 1);
}

} // namespace

// Turns a request into its list of SNRs. An empty list means refused, with the cause in reason; a
// good request clears reason, so text from an earlier check does not linger. SweepForm uses this
// to enable Start and StartSweep to begin, so both follow the same rules. reason may be null.
std::vector<std::optional<double>> SweepPoints(const SweepRequest& r, QString* reason) {
    auto fail = [&](const QString& why) {
        if (reason) *reason = why;
        return std::vector<std::optional<double>>{};
    };
    // Written as the negation of what is allowed, so that a NaN, for which every comparison is
    // false, is refused as well.
    if (!(signal_model::kMinSnrDb <= r.from && r.from <= signal_model::kMaxSnrDb && signal_model::kMinSnrDb <= r.to && r.to <= signal_model::kMaxSnrDb))
        return fail(QString("The SNR goes from %1 to %2 dB.").arg(signal_model::kMinSnrDb).arg(signal_model::kMaxSnrDb));
    // Comes before the division by the step below. An infinite or NaN step is turned away here
    // too.
    if (!std::isfinite(r.step) || r.step == 0.0) return fail("The step must not be 0.");
    // The distance and the step must have the same sign. From 20 to 10 dB, a step of -1 gives
    // (-10)(-1) = 10 and passes, while a step of 1 gives -10 and is refused. Equal ends give 0 and
    // pass with a step of either sign.
    if ((r.to - r.from) * r.step < 0.0) return fail("The step goes away from the last SNR.");
    // The signs agree by now, so the quotient is not negative. It is tested before the list is
    // built, so that a tiny step over a wide range does not first fill memory.
    if ((r.to - r.from) / r.step > kMostSweepPoints) return fail("That is more than 1000 points.");
    if (r.minErrors < 1) return fail("Stop after at least 1 error.");
    if (r.maxBits < static_cast<std::uint64_t>(detect::kBlockBits))
        return fail(QString("Count at least one block of %1 bits.").arg(detect::kBlockBits));
    const std::vector<double> steps = cli::SnrSteps(r.from, r.to, r.step);
    if (reason) reason->clear();
    // The sweep takes optional SNRs, but each one made here holds a value.
    return std::vector<std::optional<double>>(steps.begin(), steps.end());
}

// Builds the boxes from the request, then connects them, then runs Check once. Check reads all
// five boxes and writes to Problem and OkButton, so it must not run before they exist.
SweepForm::SweepForm(QWidget* parent, const SweepRequest& request) : QDialog(parent) {
    setWindowTitle("Sweep SNR");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // A value typed out of range is reported in red with the range, and the
    // box keeps its value, as in the Channel window: never cut silently to
    // the nearest end (a step of 30000000 dB is no one-point sweep).
    const auto report = [this](const QString& name, const QString& range) {
        // The callback outlives this constructor, so it holds name and range as copies. One is
        // made for each box, so that the message can name the box and its limits.
        return [this, name, range](const QString& typed, const QString& kept) {
            // Only the Enter that ended this typing is held back: the flag is
            // gone once the key's event has been handled.
            refused_ = true;
            // A zero timeout fires when control is back in the event loop, after the key press has
            // gone all the way through the dialog.
            QTimer::singleShot(0, this, [this] { refused_ = false; });
            Problem->setText(QString("%1 %2 is out of range: it must be %3. It stays %4.").arg(name, typed, range, kept));
            Problem->setVisible(true);
        };
    };
    // The report lambda is captured by reference, which is sound because snrBox is called only
    // inside this constructor.
    auto snrBox = [this, &report](double value, double low, const QString& name) {
        auto* box = new ReportingBox<QDoubleSpinBox>(this);
        box->setRange(low, signal_model::kMaxSnrDb);
        box->setDecimals(2);
        box->setSuffix(" dB");
        box->setValue(value);
        box->OnOutOfRange = report(name, QString("from %1 to %2 dB").arg(low).arg(signal_model::kMaxSnrDb));
        return box;
    };
    From = snrBox(request.from, signal_model::kMinSnrDb, "From");
    To = snrBox(request.to, signal_model::kMinSnrDb, "To");
    // The step alone may go below the least SNR, down to minus the largest, so that a sweep can
    // run from high SNR to low. A step of 0 can be entered too; Check then disables Start.
    Step = snrBox(request.step, -signal_model::kMaxSnrDb, "Step");
    Step->setSingleStep(0.5);
    auto* minErrors = new ReportingBox<QSpinBox>(this);
    MinErrors = minErrors;
    MinErrors->setRange(1, 1'000'000'000);
    // Cut to the box's limit while still 64 bits wide: a request of 5000000000 becomes 1000000000,
    // where a direct cast would not fit an int.
    MinErrors->setValue(static_cast<int>(std::min<std::uint64_t>(request.minErrors, 1'000'000'000)));
    MinErrors->setToolTip("A point stops once each detector's errors reach this many");
    minErrors->OnOutOfRange = report("Min errors", "from 1 to 1000000000");
    // A double box, since QSpinBox holds an int and ends at 2147483647. Whole numbers up to 1e15
    // lie below 2^53, so a double holds them exactly.
    auto* maxBits = new ReportingBox<QDoubleSpinBox>(this);
    MaxBits = maxBits;
    maxBits->OnOutOfRange = report("Max bits", "from 32768 to 1e15");
    MaxBits->setDecimals(0);
    MaxBits->setRange(detect::kBlockBits, 1e15);
    MaxBits->setSingleStep(1e7);
    MaxBits->setValue(static_cast<double>(request.maxBits));
    MaxBits->setToolTip("A point stops after this many bits, in whole blocks of 32768, however few its errors");
    // Values count when typing ends (Enter, arrows, leaving the box), not at
    // every digit: "30000000" must not pass through "3".
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{From, To, Step, MinErrors, MaxBits})
        box->setKeyboardTracking(false);
    form->addRow("&From:", From);
    form->addRow("&To:", To);
    form->addRow("St&ep:", Step);
    form->addRow("Min &errors:", MinErrors);
    form->addRow("Max &bits:", MaxBits);
    layout->addLayout(form);
    Problem = new QLabel(this);
    Problem->setWordWrap(true);
    QPalette warning = Problem->palette();
    warning.setColor(QPalette::WindowText, QColor(170, 0, 0));
    Problem->setPalette(warning);
    layout->addWidget(Problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    OkButton->setText("&Start");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // A change in one box can make the others wrong, as when To moves below From while the step is
    // positive, so every change checks the whole request.
    for (QDoubleSpinBox* box : {From, To, Step, MaxBits})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { Check(); });
    connect(MinErrors, &QSpinBox::valueChanged, this, [this] { Check(); });
    // No box has sent a change to Check yet, so the state of Start and the message are set here
    // for the request the form opens with.
    Check();
}

// The Enter that ends typing in a box also presses the default button. When that typing was just
// refused, the form stays open so that the message can be read. The exchange clears the flag as it
// reads it, so the next Start goes through with the value the box kept.
void SweepForm::accept() {
    if (std::exchange(refused_, false)) return;
    QDialog::accept();
}

SweepRequest SweepForm::Request() const {
    SweepRequest r;
    r.from = From->value();
    r.to = To->value();
    r.step = Step->value();
    // The box's range starts at 1, so the cast to unsigned cannot wrap.
    r.minErrors = static_cast<std::uint64_t>(MinErrors->value());
    r.maxBits = static_cast<std::uint64_t>(MaxBits->value());
    return r;
}

// Good values empty the message and hide it, which also removes an out-of-range report left from
// earlier typing.
void SweepForm::Check() {
    QString reason;
    const bool good = !SweepPoints(Request(), &reason).empty();
    OkButton->setEnabled(good);
    Problem->setText(reason);
    Problem->setVisible(!good);
}

// Builds all the widgets first, for the model and for a capture, and hides the capture's. Only
// then does it start the timer and fill in the figures, because the Show methods write to widgets
// on both sides without testing for them.
ErrorRateWindow::ErrorRateWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Error rate");
    // The live count on the left, the sweep and its waterfall on the right.
    auto* layout = new QHBoxLayout(this);

    auto* live = liveGroup_ = new QGroupBox("Live count, while the display runs", this);
    auto* liveLayout = new QVBoxLayout(live);
    Settings = new QLabel(live);
    Settings->setWordWrap(true);
    Settings->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Status = new QLabel(live);
    // The rows stand in the order of the errors array in ShowCounts. Their names are written once
    // here; ShowCounts fills columns 1 to 3 only.
    Rates = NewTable(live, {"", "Errors", "Rate", "95% interval (Wilson)"}, 3);
    const char* const rows[] = {"Viterbi bit errors (BER)", "Viterbi level errors", "Slicer level errors"};
    for (int r = 0; r < 3; ++r) SetCell(Rates, r, 0, rows[r]);
    // As tall as its three rows, no taller.
    Rates->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Rates->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    Rates->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Rates->horizontalHeader()->setStretchLastSection(false);
    FitColumns(Rates);
    Rates->setToolTip("Level errors: instants whose decided level is not the noiseless one. Bit errors: data bits "
                      "the Viterbi detector's path gets wrong; the slicer decides levels only.");
    // Starts without rows; ShowCounts sets their number to the kinds of event found, at most
    // kShownEvents.
    Events = NewTable(live, {"Viterbi error event", "Count", "Share"}, 0);
    Events->setTextElideMode(Qt::ElideNone);
    FitColumns(Events);
    Events->setToolTip("The Viterbi detector's error events, most frequent first: + and - are errors of either "
                       "sign, 0 a correct bit between them");
    // The live count's margins: the histogram, its prediction, the worst.
    samRow_ = new QWidget(live);
    auto* samLayout = new QVBoxLayout(samRow_);
    samLayout->setContentsMargins(0, 0, 0, 0);
    SamView = new SamHistogramView(samRow_);
    SamStatus = new QLabel(samRow_);
    SamStatus->setWordWrap(true);
    SamStatus->setToolTip("A Gaussian fitted to the lowest margins, extrapolated to 0 (the Viterbi chooses a wrong "
                          "path below it), times the bit errors per error event");
    ShowMarginsButton = new QPushButton("Show &worst margins", samRow_);
    ShowMarginsButton->setCheckable(true);
    ShowMarginsButton->setToolTip("Draw the detector's input around the decisions with the lowest margins over the eye");
    MarginsStatus = new QLabel(samRow_);
    MarginsStatus->setWordWrap(true);
    auto* marginsRow = new QHBoxLayout;
    marginsRow->addWidget(ShowMarginsButton);
    marginsRow->addWidget(MarginsStatus, 1);
    samLayout->addWidget(SamView);
    samLayout->addWidget(SamStatus);
    samLayout->addLayout(marginsRow);
    connect(ShowMarginsButton, &QPushButton::toggled, this, [this](bool on) {
        // Off forgets the bar: on again shows all of them.
        if (!on) SamView->ClearSelection();
        ShowMarginsStatus();
        // The owner sets this callback to learn that ShownMargins may now return something else;
        // it may be empty.
        if (MarginsChanged) MarginsChanged();
    });
    SamView->SelectionChanged = [this] {
        // A bar clicked shows its margins, turning the overlay on.
        if (SamView->Selection() && !ShowMarginsButton->isChecked()) {
            // Checking the button emits toggled, whose handler updates the status and calls
            // MarginsChanged. Returning here keeps both from happening twice for one click.
            ShowMarginsButton->setChecked(true);
            return;
        }
        ShowMarginsStatus();
        if (MarginsChanged) MarginsChanged();
    };
    // The capture's own: the pattern to count against, and what came of it.
    patternRow_ = new QWidget(live);
    auto* patternLayout = new QHBoxLayout(patternRow_);
    patternLayout->setContentsMargins(0, 0, 0, 0);
    Pattern = new QComboBox(patternRow_);
    // Entries go in the order of the array, because CountCapture uses the box's index to look the
    // name up in it.
    for (const char* name : kPatternNames) Pattern->addItem(name);
    Pattern->addItem(kPatternFileEntry);
    Pattern->setToolTip("The written data the capture's decided bits are checked against, repeated; "
                        "a file holds one bit a character, 0 or 1");
    auto* patternLabel = new QLabel("&Pattern:", patternRow_);
    patternLabel->setBuddy(Pattern);
    CountButton = new QPushButton("Co&unt", patternRow_);
    CountButton->setToolTip("Runs the slicer and the Viterbi detector on the capture's bit instants and counts "
                            "their errors against the pattern, lined up in either polarity");
    patternLayout->addWidget(patternLabel);
    patternLayout->addWidget(Pattern, 1);
    patternLayout->addWidget(CountButton);
    CaptureStatus = new QLabel(live);
    CaptureStatus->setWordWrap(true);
    CaptureStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    captureSaves_ = new QWidget(live);
    auto* savesLayout = new QHBoxLayout(captureSaves_);
    savesLayout->setContentsMargins(0, 0, 0, 0);
    SaveCaptureCsvButton = new QPushButton("Save &CSV...", captureSaves_);
    SaveCaptureEventsButton = new QPushButton("Save e&vents...", captureSaves_);
    SaveCaptureCsvButton->setToolTip("The count as pr4eye-ber --input --csv writes it");
    SaveCaptureEventsButton->setToolTip("The Viterbi's error events as pr4eye-ber --input --events writes them");
    savesLayout->addStretch();
    savesLayout->addWidget(SaveCaptureCsvButton);
    savesLayout->addWidget(SaveCaptureEventsButton);
    // The window opens in its model state. SetCapture shows these three and hides the model's
    // widgets, and the reverse when the capture goes.
    patternRow_->hide();
    CaptureStatus->hide();
    captureSaves_->hide();
    liveLayout->addWidget(Settings);
    liveLayout->addWidget(Status);
    liveLayout->addWidget(patternRow_);
    liveLayout->addWidget(CaptureStatus);
    liveLayout->addWidget(Rates);
    liveLayout->addWidget(Events, 1);
    liveLayout->addWidget(samRow_);
    liveLayout->addWidget(captureSaves_);
    layout->addWidget(live);

    auto* sweep = sweepGroup_ = new QGroupBox("Sweep over SNR", this);
    auto* sweepLayout = new QVBoxLayout(sweep);
    auto* sweepButtons = new QHBoxLayout;
    SweepButton = new QPushButton("S&weep SNR...", sweep);
    StopButton = new QPushButton("St&op", sweep);
    StopButton->setEnabled(false);
    SweepProgress = new QProgressBar(sweep);
    SweepProgress->setRange(0, kProgressSteps);
    SweepProgress->setValue(0);
    sweepButtons->addWidget(SweepButton);
    sweepButtons->addWidget(SweepProgress, 1);
    sweepButtons->addWidget(StopButton);
    // This text stays until the first sweep: ShowSweep leaves the label alone while nothing has
    // been started.
    SweepStatus = new QLabel("Sweep SNR... counts the error rates at each SNR of a range, for the settings above.",
                             sweep);
    SweepStatus->setWordWrap(true);
    Plot = new QLabel(sweep);
    Plot->setMinimumSize(kWindowPlotSize);
    Plot->setAlignment(Qt::AlignCenter);
    auto* saveButtons = new QHBoxLayout;
    SavePlotButton = new QPushButton("Save &plot...", sweep);
    SaveCsvButton = new QPushButton("Save &CSV...", sweep);
    SavePlotButton->setEnabled(false);
    SaveCsvButton->setEnabled(false);
    saveButtons->addStretch();
    saveButtons->addWidget(SavePlotButton);
    saveButtons->addWidget(SaveCsvButton);
    sweepLayout->addLayout(sweepButtons);
    sweepLayout->addWidget(SweepStatus);
    sweepLayout->addWidget(Plot, 1);
    sweepLayout->addLayout(saveButtons);
    layout->addWidget(sweep);

    connect(CountButton, &QPushButton::clicked, this, [this] { CountCapture(); });
    // activated comes only from the user's choice, not from setCurrentIndex, so PatternChosen can
    // move the selection without calling itself. It also comes when the current entry is picked
    // again.
    connect(Pattern, &QComboBox::activated, this, [this](int index) { PatternChosen(index); });
    // A member that can be replaced, so that a path can come from elsewhere than the dialog. An
    // empty string means cancelled.
    AskForPatternFile = [this] {
        const QString path = QFileDialog::getOpenFileName(this, "Pattern file", QString(), "Bit patterns (*.txt);;All files (*)");
        return path.isEmpty() ? std::string() : std::string(QFile::encodeName(path).constData());
    };
    connect(SaveCaptureCsvButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save CSV", "capture-ber.csv", "CSV tables (*.csv)");
        if (path.isEmpty()) return;
        // The save methods return the error's text, and an empty string when all went well.
        if (const QString error = SaveCaptureCsv(path); !error.isEmpty())
            QMessageBox::warning(this, "Save CSV", QString("Cannot save the table to %1:\n%2").arg(path, error));
    });
    connect(SaveCaptureEventsButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save events", "capture-events.csv", "CSV tables (*.csv)");
        if (path.isEmpty()) return;
        if (const QString error = SaveCaptureEvents(path); !error.isEmpty())
            QMessageBox::warning(this, "Save events", QString("Cannot save the events to %1:\n%2").arg(path, error));
    });
    connect(SweepButton, &QPushButton::clicked, this, [this] { AskForSweep(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopSweep(); });
    connect(SavePlotButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save plot", "ber.png", "PNG images (*.png)");
        if (path.isEmpty()) return;
        const QString error = SavePlot(path);
        if (!error.isEmpty())
            QMessageBox::warning(this, "Save plot", QString("Cannot save the plot to %1:\n%2").arg(path, error));
    });
    connect(SaveCsvButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save CSV", "ber.csv", "CSV tables (*.csv)");
        if (path.isEmpty()) return;
        const QString error = SaveCsv(path);
        if (!error.isEmpty())
            QMessageBox::warning(this, "Save CSV", QString("Cannot save the table to %1:\n%2").arg(path, error));
    });

    // The timer runs as long as the window exists, also while it is hidden: Tick then finds it not
    // visible and keeps the live count paused, while a sweep's progress is still taken in.
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_->start();
    SetSettings(settings_);
    ShowLiveCounts();
    ShowSweep();
}

// The destructor's body runs before the members are destroyed, so the count and the sweep are told
// to stop while everything still exists.
ErrorRateWindow::~ErrorRateWindow() { StopWork(); }

// The settings are kept even while a capture is shown, though the label then goes on describing
// the capture; SetCapture puts them back when the capture is removed. A running sweep is not
// touched.
void ErrorRateWindow::SetSettings(const signal_model::ChannelSettings& settings) {
    settings_ = settings;
    if (!capture_) Settings->setText(SettingsText(settings));
    // Restart throws the counts away, so it is called only for a real change. Setting equal values
    // again keeps the bits counted so far.
    if (!(settings == live_.Settings())) live_.Restart(settings);
    ShowLiveCounts();
}

void ErrorRateWindow::StopWork() {
    live_.Pause();
    sweep_.Stop();
}

// Work stops before the figures are shown, so that the texts left in the closed window say paused
// and stopped. Unchecking the button tells the owner through its toggled handler, if it was on.
void ErrorRateWindow::closeEvent(QCloseEvent* event) {
    StopWork();
    // Closed, the window takes its margins off the eye.
    ShowMarginsButton->setChecked(false);
    ShowLiveCounts();
    ShowSweep();
    QWidget::closeEvent(event);
}

// Pauses the live count at once and does not wait for the next tick. Merely hidden, the window
// lets a sweep go on; only closing it or pressing Stop ends one.
void ErrorRateWindow::hideEvent(QHideEvent* event) {
    live_.Pause();
    QWidget::hideEvent(event);
}

// Decides afresh at each tick whether the live count may run: no capture, window visible, display
// running, no sweep. Resume or Pause is called every time and not only on a change, so repeated
// calls must do no harm.
void ErrorRateWindow::Tick() {
    const bool count = !capture_ && isVisible() && DisplayRunning && DisplayRunning() && !sweep_.Running();
    if (count) live_.Resume();
    else live_.Pause();
    if (!capture_) ShowLiveCounts();
    ShowSweep();
}

void ErrorRateWindow::ShowLiveCounts() {
    if (capture_) return;
    // One copy serves the status, the tables and the histogram, so that they agree although the
    // count goes on meanwhile.
    const detect::DetectionCounts c = live_.Counts();
    const bool counting = live_.Counting();
    const QString bits = Count(c.bits) + (c.bits == 1 ? " bit" : " bits");
    QString status;
    if (const std::string error = live_.Error(); !error.empty())
        status = "The count stopped: " + FromStd(error) + ". " + bits + " so far; a change of settings starts afresh.";
    else if (counting) status = "Counting while the display runs: " + bits + ".";
    else if (sweep_.Running()) status = "Paused while the sweep runs: " + bits + " so far.";
    else if (c.bits == 0) status = "Paused: the count starts when the display runs.";
    else status = "Paused: the display is stopped. " + bits + " so far; Run goes on.";
    // Updated before the early return below, because the count can pause or fail without the
    // number of bits changing.
    if (Status->text() != status) Status->setText(status);
    // The number of bits marks what is on show: while it stands still, the tables and the
    // histogram need no redrawing. SetCapture puts a value here that no count reaches, to force a
    // redraw.
    if (c.bits == shownBits_) return;
    shownBits_ = c.bits;
    ShowCounts(c);
    ShowMargins(c);
}

// Shows the histogram with the prediction, when there is enough to fit one, and puts the counted
// rate beside it for comparison. It uses the settings of the live count itself, since those are
// what c was counted with.
void ErrorRateWindow::ShowMargins(const detect::DetectionCounts& c) {
    const signal_model::Target target = live_.Settings().target;
    std::optional<detect::SamPrediction> fit;
    if (!c.sam.Empty()) fit = detect::SamBer(c, target);
    SamView->SetHistogram(c.sam, fit);
    QString text;
    if (c.bits == 0 || c.sam.Empty()) {
        text = "The margins' histogram fills while the count runs.";
    } else {
        // Without an error the text gives the upper end of the Wilson interval, not a rate of 0.
        // For 1000000 bits that is about 3.84e-06.
        const QString counted =
            c.bitErrors ? QString("counted %1 (%2 %3)")
                              .arg(Rate(static_cast<double>(c.bitErrors) / static_cast<double>(c.bits)), Count(c.bitErrors),
                                   c.bitErrors == 1 ? "error" : "errors")
                        : QString("counted none in %1 bits (< %2)")
                              .arg(Count(c.bits), Rate(detect::WilsonInterval(0, c.bits).high));
        text = fit ? QString("SAM predicts BER %1 [%2, %3]; %4.").arg(Rate(fit->ber), Rate(fit->low), Rate(fit->high), counted)
                   : "Too few margins in the tail to fit yet; " + counted + ".";
    }
    if (SamStatus->text() != text) SamStatus->setText(text);
    ShowMarginsStatus();
    // More bits may have changed the list of lowest margins. The owner needs to hear of it only
    // while they are drawn.
    if (ShowsWorstMargins() && MarginsChanged) MarginsChanged();
}

// The button's state is the only record of whether the margins are shown, so unchecking it is
// enough to take them off.
bool ErrorRateWindow::ShowsWorstMargins() const { return ShowMarginsButton->isChecked(); }

// Empty while the button is off. Otherwise the kept margins that fall in the selected bar, or all
// the kept ones when no bar is selected.
std::vector<detect::WorstMargin> ErrorRateWindow::ShownMargins() const {
    if (!ShowsWorstMargins()) return {};
    if (const auto range = SamView->Selection()) return live_.WorstMarginsBetween(range->first, range->second);
    return live_.WorstMarginsSoFar();
}

void ErrorRateWindow::ShowMarginsStatus() {
    const std::vector<detect::WorstMargin> kept = live_.WorstMarginsSoFar();
    auto margin = [](double value) { return QString::number(value, 'g', 3); };
    // Reads the first and last entries, so the list must not be empty; each use below comes after
    // a test for that.
    auto span = [&](const std::vector<detect::WorstMargin>& w) {
        return QString("from %1 to %2").arg(margin(w.front().sam), margin(w.back().sam));
    };
    QString text;
    const auto range = SamView->Selection();
    if (kept.empty()) {
        text = "No margins kept yet.";
    } else if (!ShowsWorstMargins()) {
        text = QString("The count keeps the %1 lowest margins, %2.").arg(kept.size()).arg(span(kept));
    } else if (!range) {
        text = QString("On the eye: the %1 lowest margins, %2.").arg(kept.size()).arg(span(kept));
    } else {
        // May be empty although the bar is not: the histogram covers more margins than the short
        // list of the lowest ones keeps, so a bar far from the tail has none of them.
        const std::vector<detect::WorstMargin> in = live_.WorstMarginsBetween(range->first, range->second);
        const QString bar = QString("[%1, %2)").arg(margin(range->first), margin(range->second));
        text = in.empty() ? QString("None of the %1 lowest margins lies in %2.").arg(kept.size()).arg(bar)
                          : QString("On the eye: %1 of the %2 lowest margins, in %3, %4.")
                                .arg(in.size())
                                .arg(kept.size())
                                .arg(bar, span(in));
    }
    if (MarginsStatus->text() != text) MarginsStatus->setText(text);
}

// Fills both tables, for the live count and for a capture. Counts with no bits blank the figures,
// which is how ShowCaptureCount clears them.
void ErrorRateWindow::ShowCounts(const detect::DetectionCounts& c) {
    const std::uint64_t errors[] = {c.bitErrors, c.viterbiLevelErrors, c.slicerLevelErrors};
    for (int r = 0; r < 3; ++r) {
        const std::uint64_t k = errors[r];
        SetCell(Rates, r, 1, c.bits ? QString::number(k) : QString());
        // With no bits there is neither a rate nor an interval, so the cells are emptied and the
        // division below is skipped.
        if (c.bits == 0) {
            SetCell(Rates, r, 2, "");
            SetCell(Rates, r, 3, "");
            continue;
        }
        const detect::Interval interval = detect::WilsonInterval(k, c.bits);
        // No error is no rate of zero: it bounds the rate from above.
        SetCell(Rates, r, 2, k ? Rate(static_cast<double>(k) / static_cast<double>(c.bits)) : "< " + Rate(interval.high));
        SetCell(Rates, r, 3, QString("%1 to %2").arg(Rate(interval.low), Rate(interval.high)));
    }
    FitColumns(Rates);

    const auto events = detect::EventsByFrequency(c.events);
    // Summed over every event and not just those shown, so the shares on view can add up to less
    // than 100%. With counts of 60, 30 and 10, the rows read 60.0%, 30.0% and 10.0%.
    std::uint64_t total = 0;
    for (const auto& e : events) total += e.second;
    const int shown = std::min<int>(kShownEvents, static_cast<int>(events.size()));
    Events->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        const auto& [pattern, count] = events[static_cast<std::size_t>(r)];
        SetCell(Events, r, 0, FromStd(pattern));
        SetCell(Events, r, 1, QString::number(count));
        SetCell(Events, r, 2, QString::number(100.0 * static_cast<double>(count) / static_cast<double>(total), 'f', 1) + "%");
    }
    FitColumns(Events);
}

// Switches the window between the live model and a capture; null means back to the model. Any
// earlier count is dropped, as it belonged to the old capture or target.
void ErrorRateWindow::SetCapture(std::shared_ptr<const capture::CapturedSignal> capture, signal_model::Target target) {
    // Worked out before the members are overwritten below. If the same file was already counted,
    // as when only the target changes, the count is repeated at once without another press of the
    // button.
    const bool again = capture && capture_ && captureCounted_ && capture->path == capture_->path;
    const bool wasCapture = capture_ != nullptr;
    capture_ = std::move(capture);
    captureTarget_ = target;
    captureCount_.reset();
    captureCounted_ = false;
    const bool shown = capture_ != nullptr;
    liveGroup_->setTitle(shown ? "Count on the capture" : "Live count, while the display runs");
    patternRow_->setVisible(shown);
    CaptureStatus->setVisible(shown);
    captureSaves_->setVisible(shown);
    Status->setVisible(!shown);
    samRow_->setVisible(!shown);
    // The worst margins are the model's: not drawn over a capture.
    if (shown) ShowMarginsButton->setChecked(false);
    sweepGroup_->setVisible(!shown);
    if (!shown) {
        // The model's figures as they were, and its settings.
        Settings->setText(SettingsText(settings_));
        // The tables still hold the capture's figures. No count has this many bits, so
        // ShowLiveCounts redraws them even if the live count has not moved since.
        shownBits_ = ~std::uint64_t{0};
        ShowLiveCounts();
        if (wasCapture) resize(modelSize_);
        return;
    }
    live_.Pause();
    // Stored only on the way from the model to a capture. Going from one capture to the next must
    // not replace it with the capture view's size.
    if (!wasCapture) modelSize_ = size();
    Settings->setText(CaptureText(*capture_, target));
    if (again) {
        CountCapture();
        return;
    }
    ShowCaptureCount();
    if (!wasCapture) adjustSize();
}

// patternIndex_ holds the last entry that can be used, so that a cancelled dialog or an unreadable
// file puts the box back there and not on "File...". Choosing only selects; the count waits for
// its button.
void ErrorRateWindow::PatternChosen(int index) {
    if (Pattern->itemText(index) != kPatternFileEntry) {
        patternIndex_ = index;
        return;
    }
    const std::string path = AskForPatternFile ? AskForPatternFile() : std::string();
    if (path.empty()) {
        Pattern->setCurrentIndex(patternIndex_);
        return;
    }
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Its destructor takes the wait cursor off on every way out of the block. When reading
        // throws, that happens before the handler below runs.
        struct RestoreCursor {
            ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restore;
        // If reading throws, nothing is assigned: the file loaded before and its entry in the box
        // stay usable.
        patternFile_ = detect::ReadPatternFile(path);
    } catch (const std::exception& e) {
        Pattern->setCurrentIndex(patternIndex_);
        CaptureStatus->setText("Cannot use the pattern file: " + QString::fromLocal8Bit(e.what()) + ".");
        return;
    }
    // One file at a time: its entry stands before "File...".
    if (Pattern->count() > kNamedPatterns + 1) Pattern->removeItem(kNamedPatterns);
    // Goes in at index 5 and moves "File..." to 6. An earlier file's entry has just been removed,
    // so the box never holds more than seven.
    Pattern->insertItem(kNamedPatterns, FileName(path));
    Pattern->setItemData(kNamedPatterns, QFile::decodeName(path.c_str()), Qt::ToolTipRole);
    Pattern->setCurrentIndex(kNamedPatterns);
    patternIndex_ = kNamedPatterns;
}

// Runs the detectors on the GUI thread, hence the wait cursor. The old count goes first, so that a
// failure leaves no stale figures to be shown or saved.
void ErrorRateWindow::CountCapture() {
    if (!capture_) return;
    captureCount_.reset();
    // Set even if the count then fails. It keeps ShowCaptureCount from writing its invitation over
    // the result, and lets SetCapture try again when the same file comes back.
    captureCounted_ = true;
    std::optional<detect::Pattern> pattern;
    const int index = Pattern->currentIndex();
    // Index 0, "none", leaves the pattern empty, and then only the two detectors are compared. 1
    // to 4 are the named patterns, and 5 is the loaded file.
    if (index > 0 && index < kNamedPatterns) pattern = detect::ParsePattern(kPatternNames[index]);
    else if (index == kNamedPatterns && patternFile_) pattern = patternFile_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    QString text;
    try {
        const detect::CaptureDecisions decisions = detect::DetectCapture(BitInstants(capture_->recovery), captureTarget_);
        if (pattern) {
            captureCount_ = detect::CountCaptureErrors(decisions, captureTarget_, *pattern);
            // Kept with the count for the CSV, because the choice in the box may change before it
            // is saved.
            countedPattern_ = {pattern->name, pattern->prbs, {}};
            const detect::CaptureCount& k = *captureCount_;
            text = QString("Counted against %1, polarity %2; left out %3 bits at the ends and %4 out of sync "
                           "(%5 %6, %7 %8).")
                       .arg(pattern->prbs ? FromStd(pattern->name) : FileName(pattern->name),
                            k.inverted ? "inverted" : "normal", Count(k.endBits), Count(k.unsynchronisedBits),
                            Count(k.losses), k.losses == 1 ? "burst" : "bursts", Count(k.syncs),
                            k.syncs == 1 ? "alignment" : "alignments");
        } else {
            text = DecisionsSummary(decisions, captureTarget_);
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler has to stand before the general one
        // to be reached.
        text = "Cannot count: out of memory.";
    } catch (const std::exception& e) {
        // A SyncError: another pattern, or a capture too short.
        text = "Cannot count: " + QString::fromLocal8Bit(e.what()) + ".";
    }
    ShowCaptureCount();
    CaptureStatus->setText(text);
}

// Needs a capture when nothing has been counted yet, since it reads the number of bits from it;
// both callers make sure of one. Without a count, the empty counts blank the tables and the save
// buttons are disabled.
void ErrorRateWindow::ShowCaptureCount() {
    ShowCounts(captureCount_ ? captureCount_->counts : detect::DetectionCounts{});
    SaveCaptureCsvButton->setEnabled(captureCount_.has_value());
    SaveCaptureEventsButton->setEnabled(captureCount_.has_value());
    if (!captureCounted_)
        CaptureStatus->setText(QString("Choose the written pattern and Count: the slicer and the Viterbi detector run "
                                       "on the capture's %1 bits.")
                                   .arg(Count(capture_->recovery.bits)));
}

void ErrorRateWindow::ShowSweep() {
    // The whole display is made from this one snapshot, so that the text, the buttons and the plot
    // agree while the sweep goes on in its threads.
    const detect::SnrSweep::Progress p = sweep_.State();
    const bool running = p.running;
    SweepProgress->setValue(static_cast<int>(std::lround(p.fraction * kProgressSteps)));
    if (running) {
        // points holds the finished ones only, so the one being counted comes next: with 3 done of
        // 11 the text reads "Point 4 of 11".
        const std::size_t k = p.points.size();
        SweepStatus->setText(QString("Point %1 of %2: %3 bits so far.").arg(k + 1).arg(p.total).arg(Count(p.current.bits)));
    } else if (!p.error.empty()) {
        SweepStatus->setText(QString("The sweep failed after %1 of %2 points: %3.")
                                 .arg(p.points.size())
                                 .arg(p.total)
                                 .arg(FromStd(p.error)));
    } else if (sweepStarted_) {
        // Also when the sweep ended between two looks.
        SweepStatus->setText(p.stopped ? QString("Stopped after %1 of %2 points.").arg(p.points.size()).arg(p.total)
                                       : QString("Finished: %1 points.").arg(p.points.size()));
    }
    SweepButton->setEnabled(!running);
    StopButton->setEnabled(running);
    SavePlotButton->setEnabled(!p.points.empty());
    SaveCsvButton->setEnabled(!p.points.empty());
    // The waterfall is drawn again only when the number of finished points changes, not at each
    // tick. StartSweep resets the mark, because a new sweep may reach the same number as the old
    // one.
    if (p.points.size() != plottedPoints_) {
        plottedPoints_ = p.points.size();
        if (p.points.empty()) {
            Plot->clear();
        } else {
            // The sweep's own settings, not settings_, which may have changed since it was
            // started.
            const detect::RunSettings& s = sweep_.Settings();
            Plot->setPixmap(QPixmap::fromImage(plot::RenderWaterfall(
                {{std::string(signal_model::TargetName(s.channel.target)), s, p.points, detect::Detectors{}}}, kWindowPlotSize)));
        }
    }
}

void ErrorRateWindow::AskForSweep() {
    // At most one form at a time: asking again brings the open one forward. This relies on
    // sweepForm_ being null once a closed form has been deleted.
    if (sweepForm_) {
        sweepForm_->raise();
        sweepForm_->activateWindow();
        return;
    }
    sweepForm_ = new SweepForm(this, lastRequest_);
    sweepForm_->setAttribute(Qt::WA_DeleteOnClose);
    connect(sweepForm_, &QDialog::accepted, this, [this] {
        // Remembered so that the next form opens with these values.
        lastRequest_ = sweepForm_->Request();
        StartSweep(lastRequest_);
    });
    // open, not exec: a running display goes on behind the form.
    sweepForm_->open();
}

// Returns an empty string when the sweep has started, otherwise why it was refused. The request is
// checked here as well, since a caller need not have come through the form.
QString ErrorRateWindow::StartSweep(const SweepRequest& request) {
    QString reason;
    std::vector<std::optional<double>> points = SweepPoints(request, &reason);
    if (points.empty()) return reason;
    detect::RunSettings settings;
    settings.channel = settings_;
    // The window's own SNR is cleared: each point brings its own from the list.
    settings.channel.snrDb.reset();
    settings.rule.minErrors = request.minErrors;
    settings.rule.maxBits = request.maxBits;
    // The live count pauses at the next tick, so that the sweep has the cores.
    live_.Pause();
    // With the Viterbi's margins, for the waterfall's SAM prediction.
    sweep_.Start(settings, std::move(points), SweepThreads(), detect::BlockOptions{true, false});
    // Matches no real number of points, so the ShowSweep below clears or redraws the old plot.
    // sweepStarted_ is set before that call too, so that a sweep which is already over gets its
    // closing text.
    plottedPoints_ = ~std::size_t{0};
    sweepStarted_ = true;
    ShowSweep();
    ShowLiveCounts();
    return {};
}

// The points finished so far stay in the sweep's state, where they can still be plotted and saved.
void ErrorRateWindow::StopSweep() {
    sweep_.Stop();
    ShowSweep();
}

// Built from the sweep's state at the moment of the call, so a table saved during a sweep holds
// the points finished by then.
std::string ErrorRateWindow::CsvText() const {
    return detect::RateTable(sweep_.Settings(), sweep_.State().points, detect::Detectors{}, true);
}

QString ErrorRateWindow::SavePlot(const QString& path) const {
    const detect::RunSettings& s = sweep_.Settings();
    // Drawn anew from the points and not taken from the label's pixmap, so the saved picture does
    // not depend on the window.
    const QImage image =
        plot::RenderWaterfall({{std::string(signal_model::TargetName(s.channel.target)), s, sweep_.State().points, detect::Detectors{}}});
    std::string png;
    try {
        // Encoded in memory before the file is touched: if this throws, the message is returned
        // and nothing has been written.
        png = platform::EncodePng(image);
    } catch (const std::exception& e) {
        return e.what();
    }
    return WriteWholeFile(path, png);
}

QString ErrorRateWindow::SaveCsv(const QString& path) const { return WriteWholeFile(path, CsvText()); }

// Empty without a count. The pattern described is the one the count was made with, not the one now
// chosen in the box.
std::string ErrorRateWindow::CaptureCsvText() const {
    if (!capture_ || !captureCount_) return {};
    return detect::CaptureRateTable(cli::DescribeCapture(*capture_, captureTarget_, countedPattern_, captureCount_),
                                    captureCount_->counts, detect::Detectors{});
}

std::string ErrorRateWindow::CaptureEventsText() const {
    if (!captureCount_) return {};
    return detect::CaptureEventTable(captureCount_->counts);
}

// The button is enabled only while there is a count, so from the window the text is not the empty
// one.
QString ErrorRateWindow::SaveCaptureCsv(const QString& path) const { return WriteWholeFile(path, CaptureCsvText()); }

QString ErrorRateWindow::SaveCaptureEvents(const QString& path) const {
    return WriteWholeFile(path, CaptureEventsText());
}

} // namespace gui
