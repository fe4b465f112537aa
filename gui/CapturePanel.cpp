// The Capture tool window's controls and their mapping to InputOptions.
#include "gui/CapturePanel.h"

#include "gui/ChannelWindow.h"
#include "gui/ComboChoice.h"
#include "gui/ReportingSpinBox.h"
#include "plot/TimingPlot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <initializer_list>
#include <optional>

namespace gui {

namespace {

// Gain and offset are on the capture's own scale, whatever its unit.
constexpr double kLargestLevel = 1e6;
constexpr double kSmallestLoopBandwidth = 1e-4;
// The equaliser box's "off": one below its smallest count, so that stepping
// down from 3 reaches it.
constexpr int kEqualiserOff = capture::kMinEqualiserTaps - 2;

// The four texts go into one arg call, which fills all the places in a single pass. A percent sign
// with a digit in what the user typed is therefore not taken for a place to fill.
QString OutOfRangeText(const QString& name, const QString& typed, const QString& range, const QString& kept) {
    return QString("%1 %2 is out of range: it must be %3. It stays %4.").arg(name, typed, range, kept);
}

// One sentence of the notice: a capture's message may run over several lines.
QString OneLine(QString text) {
    // Line breaks and outer blanks go before the full stop is looked for, so "No bits\nfound.\n"
    // becomes "No bits found." and does not get a second one.
    text.replace('\n', ' ');
    text = text.trimmed();
    if (!text.endsWith('.')) text += '.';
    return text;
}

// Decimals the boxes keep: a fitted value is shown to what it means, and a
// typed one is taken to as many.
constexpr int kRateDecimals = 5;
constexpr int kLevelDecimals = 5;
// Four decimals match kSmallestLoopBandwidth: 0.0001 is the least value above 0 the box can hold.
// With fewer decimals the lower end of its range would round to 0.
constexpr int kBandwidthDecimals = 4;

// Puts a value's box and its "given" check box side by side as one field of the form. The layout
// makes both children of the row, which then owns them, and only the box stretches.
QWidget* Row(QWidget* parent, QCheckBox* given, QWidget* box) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box, 1);
    layout->addWidget(given);
    return row;
}

} // namespace

// Builds the controls, then the out-of-range messages, then the connections. The connections come
// last so that ranges and starting values set on the way do not reach Apply as if the user had
// edited something.
CapturePanel::CapturePanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Capture");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    File = new QLabel(this);
    File->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The local pointer keeps the box's own type because OnOutOfRange, set further down, is not a
    // member of the plain QDoubleSpinBox that the public field points to. The other boxes are made
    // the same way.
    auto* rate = new ExactSpinBox(4, this);
    SamplesPerBit = rate;
    SamplesPerBit->setDecimals(kRateDecimals);
    SamplesPerBit->setRange(capture::kMinSamplesPerBit, capture::kMaxSamplesPerBit);
    SamplesPerBit->setSingleStep(0.01);
    RateGiven = new QCheckBox("given", this);
    RateGiven->setToolTip("Unchecked: the rate is estimated from the capture");

    Timing = new QComboBox(this);
    Timing->addItem("track", static_cast<int>(capture::TimingMode::Track));
    Timing->addItem("fixed", static_cast<int>(capture::TimingMode::Fixed));

    auto* bandwidth = new ExactSpinBox(3, this);
    LoopBandwidth = bandwidth;
    LoopBandwidth->setDecimals(kBandwidthDecimals);
    LoopBandwidth->setRange(kSmallestLoopBandwidth, capture::kMaxLoopBandwidth);
    LoopBandwidth->setSingleStep(0.001);
    LoopBandwidth->setSuffix(" B_L T");
    LoopBandwidthGiven = new QCheckBox("given", this);
    LoopBandwidthGiven->setToolTip("Unchecked: the loop widens by itself while a wider one fits the levels better");

    auto* gain = new ExactSpinBox(3, this);
    Gain = gain;
    Gain->setDecimals(kLevelDecimals);
    // The range runs through 0 because a spin box cannot leave a gap in its range. Apply turns a
    // gain of 0 away instead.
    Gain->setRange(-kLargestLevel, kLargestLevel);
    Gain->setSingleStep(0.01);
    GainGiven = new QCheckBox("given", this);
    GainGiven->setToolTip("Unchecked: fitted to the target's levels");
    auto* offset = new ExactSpinBox(3, this);
    Offset = offset;
    Offset->setDecimals(kLevelDecimals);
    Offset->setRange(-kLargestLevel, kLargestLevel);
    Offset->setSingleStep(0.01);
    OffsetGiven = new QCheckBox("given", this);
    OffsetGiven->setToolTip("Unchecked: fitted to the target's levels");

    auto* taps = new ReportingBox<QSpinBox>(this);
    EqualiserTaps = taps;
    // A spin box shows its special text only at its minimum, so "off" must be the lowest value of
    // the range. Steps of 2 from there go off, 3, 5 and so on, through odd counts only.
    EqualiserTaps->setRange(kEqualiserOff, capture::kMaxEqualiserTaps);
    EqualiserTaps->setSingleStep(2);
    EqualiserTaps->setSpecialValueText("off");
    EqualiserTaps->setToolTip("An adaptive equaliser between a head's read-back and the target");

    Target = new QComboBox(this);
    for (signal_model::Target t : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4}) {
        const std::string_view name = signal_model::TargetName(t);
        Target->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), static_cast<int>(t));
    }

    // With tracking on, typing a gain of 1.25 would hand 1 and then 1.2 to Apply on the way, each
    // one a recovery of the whole capture.
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{SamplesPerBit, LoopBandwidth, Gain, Offset,
                                                                         EqualiserTaps})
        box->setKeyboardTracking(false);
    const int fieldWidth = fontMetrics().horizontalAdvance("0000000000 B_L T") + 2 * fontMetrics().height();
    for (QWidget* field : std::initializer_list<QWidget*>{SamplesPerBit, Timing, LoopBandwidth, Gain, Offset,
                                                         EqualiserTaps, Target})
        field->setMinimumWidth(fieldWidth);

    // These messages spell their limits out, while the boxes take theirs from constants. A change
    // to one of those constants needs the same change in the text here.
    rate->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Samples per bit", typed, "a number from 2 to 512", kept));
    };
    bandwidth->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Loop bandwidth", typed, "above 0 and at most 0.1", kept));
    };
    gain->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Gain", typed, "a number other than 0, at most 1000000 either way", kept));
    };
    offset->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Offset", typed, "a number, at most 1000000 either way", kept));
    };
    taps->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Equaliser taps", typed, "an odd number from 3 to 63, or off", kept));
    };

    // Access keys: none of R and S, which the main window's Run and Stop
    // keep while this window is active, and each letter once here.
    form->addRow("File:", File);
    form->addRow("Samples per &bit:", Row(this, RateGiven, SamplesPerBit));
    form->addRow("&Timing:", Timing);
    form->addRow("&Loop bandwidth:", Row(this, LoopBandwidthGiven, LoopBandwidth));
    form->addRow("&Gain:", Row(this, GainGiven, Gain));
    form->addRow("&Offset:", Row(this, OffsetGiven, Offset));
    form->addRow("&Equaliser taps:", EqualiserTaps);
    form->addRow("T&arget:", Target);

    Lock = new QLabel(this);
    Lock->setWordWrap(true);
    Lock->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Summary = new QLabel(this);
    Summary->setWordWrap(true);
    Summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Notice = new QLabel(this);
    Notice->setWordWrap(true);
    QPalette warning = Notice->palette();
    warning.setColor(QPalette::WindowText, QColor(170, 0, 0));
    Notice->setPalette(warning);
    EqualiserSummary = new QLabel(this);
    EqualiserSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    EqualiserList = new QPlainTextEdit(this);
    EqualiserList->setReadOnly(true);
    EqualiserList->setFixedHeight(5 * fontMetrics().lineSpacing());
    EqualiserList->setToolTip("The equaliser's taps f_k as adapted, one a line, from k = -(N-1)/2");
    layout->addWidget(Lock);
    layout->addWidget(Summary);
    layout->addWidget(EqualiserSummary);
    layout->addWidget(EqualiserList);
    layout->addWidget(Notice);
    Plot = new plot::TimingPlot(this);
    layout->addWidget(Plot, 1);

    // Each control changes its own option and no other. Boxes report a value
    // on Enter, the arrows or leaving the box; the check boxes and choices
    // only when the user changes them.
    connect(RateGiven, &QCheckBox::clicked, this, [this](bool given) {
        // Each handler edits a copy. options_ itself changes only in SetCapture, so when the owner
        // refuses the new options there is nothing to undo, and ShowOptions can put the controls
        // back from it.
        capture::InputOptions options = options_;
        // Checking the box gives the rate at the value now shown, as rounded to the box's
        // decimals: an estimate of 8.1234567 is given as 8.12346.
        options.recovery.samplesPerBit = given ? std::optional(SamplesPerBit->value()) : std::nullopt;
        // Unchecking drops bitRate as well, so that the new options carry neither of the two
        // rates.
        if (!given) options.bitRate.reset();
        Apply(options);
    });
    connect(SamplesPerBit, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        capture::InputOptions options = options_;
        // A typed value counts as given without a click on the check box. The check box itself
        // catches up when ShowOptions next runs.
        options.recovery.samplesPerBit = value;
        Apply(options);
    });
    connect(Timing, &QComboBox::activated, this, [this] {
        capture::InputOptions options = options_;
        options.recovery.timing = Chosen<capture::TimingMode>(Timing);
        Apply(options);
    });
    connect(LoopBandwidthGiven, &QCheckBox::clicked, this, [this](bool given) {
        capture::InputOptions options = options_;
        options.recovery.loopBandwidthGiven = given;
        // The bandwidth is a plain number with a flag beside it, not an optional like gain and
        // offset. Unchecking therefore has to put the default number back as well as clear the
        // flag.
        options.recovery.loopBandwidth = given ? LoopBandwidth->value() : capture::kDefaultLoopBandwidth;
        Apply(options);
    });
    connect(LoopBandwidth, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        capture::InputOptions options = options_;
        options.recovery.loopBandwidthGiven = true;
        options.recovery.loopBandwidth = value;
        Apply(options);
    });
    connect(GainGiven, &QCheckBox::clicked, this, [this](bool given) {
        capture::InputOptions options = options_;
        options.recovery.gain = given ? std::optional(Gain->value()) : std::nullopt;
        Apply(options);
    });
    connect(Gain, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        capture::InputOptions options = options_;
        options.recovery.gain = value;
        Apply(options);
    });
    connect(OffsetGiven, &QCheckBox::clicked, this, [this](bool given) {
        capture::InputOptions options = options_;
        options.recovery.offset = given ? std::optional(Offset->value()) : std::nullopt;
        Apply(options);
    });
    connect(Offset, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        capture::InputOptions options = options_;
        options.recovery.offset = value;
        Apply(options);
    });
    connect(EqualiserTaps, &QSpinBox::valueChanged, this, [this](int typed) {
        // The equaliser has a centre tap: a typed even count goes to the
        // next odd one, and the window says so.
        int taps = typed;
        // The "off" position is itself odd, so it passes this test untouched. A typed 10 becomes
        // 11, and 2 becomes 3.
        if (taps % 2 == 0) {
            taps = typed + 1 <= capture::kMaxEqualiserTaps ? typed + 1 : capture::kMaxEqualiserTaps;
            // Without the blocker, setValue would call this handler again for the corrected count
            // and the capture would be recovered twice.
            const QSignalBlocker block(EqualiserTaps);
            EqualiserTaps->setValue(taps);
        }
        capture::InputOptions options = options_;
        // The options say 0 for no equaliser where the box holds its "off" position. ShowOptions
        // makes the opposite change, and the two must stay in step.
        options.recovery.equaliserTaps = taps == kEqualiserOff ? 0 : taps;
        Apply(options);
        // This has to follow Apply, which clears the notice at its start. If Apply left a failure
        // there, that message matters more and is kept.
        if (taps != typed && Notice->text().isEmpty())
            ShowNotice(QString("Equaliser taps must be odd: %1 became %2.").arg(typed).arg(taps));
    });
    connect(Target, &QComboBox::activated, this, [this] {
        // The target does not go through Apply: it belongs to the channel as a whole, so the owner
        // is told by a callback of its own and options_ is left as it is.
        if (OnTargetChange) OnTargetChange(Chosen<signal_model::Target>(Target));
    });
}

void CapturePanel::SetCapture(const capture::CapturedSignal& signal, const capture::InputOptions& options) {
    // ShowOptions, called further down, reads both options_ and shown_, so both are filled before
    // it runs.
    options_ = options;
    const capture::Recovery& r = signal.recovery;
    // Only the figures that ShowOptions reads are copied; the rest of shown_ stays at its
    // defaults. A control that is to show another figure of the recovery needs it copied here too.
    shown_.samplesPerBit = r.samplesPerBit;
    shown_.samplesPerBitEstimated = r.samplesPerBitEstimated;
    shown_.gain = r.gain;
    shown_.offset = r.offset;
    shown_.loopBandwidth = r.loopBandwidth;
    const QString path = QFile::decodeName(signal.path.c_str());
    File->setText(QFileInfo(path).fileName());
    File->setToolTip(path);
    Lock->setText("Timing loop " + plot::LockStatusText(r.lock));
    QPalette lockColour = Lock->palette();
    // The normal colour comes from the panel's palette, not the label's own, which may still be
    // red from an earlier capture that did not lock.
    lockColour.setColor(QPalette::WindowText, r.lock.locked ? palette().color(QPalette::WindowText) : QColor(170, 0, 0));
    Lock->setPalette(lockColour);
    Summary->setText(QString("%1 bits, %2").arg(r.bits).arg(QString::fromStdString(capture::RecoverySummary(r))));
    EqualiserSummary->setText("Equaliser: " + EqualiserSummaryText(r.equaliserTaps));
    EqualiserList->setPlainText(EqualiserTapsText(r.equaliserTaps));
    EqualiserSummary->setVisible(!r.equaliserTaps.empty());
    EqualiserList->setVisible(!r.equaliserTaps.empty());
    Plot->SetTrace(r.trace, r.lock);
    ShowOptions();
    Notice->clear();
}

// Moving the selection from code does not emit activated, so the owner is not called back.
// options_ keeps its own target until the next SetCapture.
void CapturePanel::SetTarget(signal_model::Target target) { Choose(Target, target); }

void CapturePanel::ShowOptions() {
    // Only the spin boxes need blocking, since valueChanged also fires for setValue. Unblocked,
    // showing a fitted gain would come back through its handler as a gain given by the user. The
    // check boxes and choices are connected to clicked and activated, which setting them from code
    // does not emit.
    const QSignalBlocker blocks[] = {QSignalBlocker(SamplesPerBit), QSignalBlocker(LoopBandwidth),
                                     QSignalBlocker(Gain), QSignalBlocker(Offset), QSignalBlocker(EqualiserTaps)};
    const capture::RecoveryOptions& o = options_.recovery;
    // Taken from the recovery's result and not from the options: a rate that was not estimated
    // shows as given even when options_ holds no samplesPerBit.
    RateGiven->setChecked(!shown_.samplesPerBitEstimated);
    SamplesPerBit->setValue(shown_.samplesPerBit);
    Choose(Timing, o.timing);
    LoopBandwidthGiven->setChecked(o.loopBandwidthGiven);
    // A recovery that reports no bandwidth above 0 leaves the box showing the one in the options.
    LoopBandwidth->setValue(shown_.loopBandwidth > 0 ? shown_.loopBandwidth : o.loopBandwidth);
    GainGiven->setChecked(o.gain.has_value());
    Gain->setValue(shown_.gain);
    OffsetGiven->setChecked(o.offset.has_value());
    Offset->setValue(shown_.offset);
    EqualiserTaps->setValue(o.equaliserTaps == 0 ? kEqualiserOff : o.equaliserTaps);
    Choose(Target, o.target);
}

// The one way from an edit to the owner. On success nothing is done here, as the owner shows the
// new capture through SetCapture, which also updates options_. On failure the controls return to
// the capture still shown and the notice says why.
void CapturePanel::Apply(capture::InputOptions options) {
    Notice->clear();
    // ShowOptions takes the 0 back out of the box and restores the gain in use. The owner is not
    // called, so no recovery is tried.
    if (options.recovery.gain && *options.recovery.gain == 0.0) {
        ShowOptions();
        ShowNotice("Gain 0 is out of range: it must be a number other than 0.");
        return;
    }
    // With no callback set the error is empty, which counts as success, and the controls keep what
    // the user entered.
    const std::string error = OnChange ? OnChange(options) : std::string();
    if (error.empty()) return;
    // What is shown stays: the controls say what it was recovered under.
    ShowOptions();
    ShowNotice("Not recovered: " + OneLine(QString::fromLocal8Bit(error)) + " The capture stays as it was.");
}

void CapturePanel::ShowNotice(const QString& text) { Notice->setText(text); }

} // namespace gui
