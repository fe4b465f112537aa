// The Channel tool window's controls and their mapping to ChannelSettings.
#include "gui/ChannelWindow.h"

#include "gui/ComboChoice.h"
#include "gui/ReportingSpinBox.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>
#include <numeric>
#include <optional>
#include <string_view>

namespace gui {

namespace {

// SNR in dB from 0 to 60, with "off" one step above 60: typed "off" is
// taken, and stepping up from 60 reaches it.
class SnrBox : public ExactSpinBox {
public:
    explicit SnrBox(QWidget* parent) : ExactSpinBox(1, parent) {
        // The range goes on past the highest SNR to the "off" position, because a spin box can
        // only hold values within its range. What lies between the two is kept out by InRange,
        // validate and stepBy.
        setRange(signal_model::kMinSnrDb, kSnrOffPosition);
        // The unit goes with the figures: "off" has none.
        unit_ = "dB";
    }

protected:
    // Tests a number against the limits in dB and not the box's wider range: 60.5 is out of range
    // here although the box could hold it.
    bool InRange(double typed) const override { return typed >= signal_model::kMinSnrDb && typed <= signal_model::kMaxSnrDb; }
    QString textFromValue(double value) const override {
        return value > signal_model::kMaxSnrDb ? QString("off") : ExactSpinBox::textFromValue(value) + " " + unit_;
    }
    double valueFromText(const QString& text) const override {
        const QString bare = Bare(text);
        if (bare.compare("off", Qt::CaseInsensitive) == 0) return kSnrOffPosition;
        return locale().toDouble(bare);
    }
    QValidator::State validate(QString& text, int&) const override {
        const QString bare = Bare(text);
        if (bare.compare("off", Qt::CaseInsensitive) == 0) return QValidator::Acceptable;
        // The beginnings of "off" and of a signed or decimal number are let through as unfinished.
        // Were they invalid, the box would refuse the first key and the rest could not be typed.
        if (bare.isEmpty() || QString("off").startsWith(bare, Qt::CaseInsensitive) || bare == "-" || bare == "+" ||
            bare == ".")
            return QValidator::Intermediate;
        bool ok = false;
        const double typed = locale().toDouble(bare, &ok);
        if (!ok) return QValidator::Invalid;
        // Out of range, and between 60 dB and "off", lies nothing: reported.
        return typed >= signal_model::kMinSnrDb && typed <= signal_model::kMaxSnrDb ? QValidator::Acceptable : QValidator::Intermediate;
    }
    // Steps across the gap between 60 dB and "off" by hand, since the plain step could stop inside
    // it or miss 60.
    void stepBy(int steps) override {
        const double from = value();
        if (from > signal_model::kMaxSnrDb && steps < 0) {
            // The first step down from "off" lands on 60 and only the others count as dB: one step
            // gives 60 + 0 = 60, three steps give 60 - 2 = 58.
            setValue(signal_model::kMaxSnrDb + (steps + 1) * singleStep());
        } else if (steps > 0 && from + steps * singleStep() > signal_model::kMaxSnrDb) {
            // A step that would pass the top stops at 60 first, so 59.5 goes to 60 and only the
            // next step reaches "off". From "off" a further step up changes nothing.
            setValue(from < signal_model::kMaxSnrDb ? signal_model::kMaxSnrDb : kSnrOffPosition);
        } else {
            QDoubleSpinBox::stepBy(steps);
        }
    }
};

QString OutOfRangeText(const QString& name, const QString& typed, const QString& unit, std::string_view option,
                       const QString& kept) {
    // The range in words is looked up by the option's name, so this window does not hold a second
    // copy of the limits. The unit follows the typed value directly, so callers pass it with its
    // leading blank, as in " dB".
    const std::string_view range = signal_model::ChannelOptionRange(option);
    return QString("%1 %2%3 is out of range: it must be %4. It stays %5.")
        .arg(name, typed, unit, QString::fromUtf8(range.data(), static_cast<qsizetype>(range.size())), kept);
}

// Each item of a choice box carries its enum value as item data, so that
// nothing depends on the order of the items.
} // namespace

QString EqualiserSummaryText(const std::vector<double>& taps) {
    // Leaves before the logarithm below, which has no finite value for a sum of 0.
    if (taps.empty()) return "none (ideal channel)";
    // White noise through the taps has its power multiplied by the sum of their squares. Taps 0.5,
    // 1, 0.5 give 0.25 + 1 + 0.25 = 1.5, shown as 1.76 dB.
    const double gain = std::inner_product(taps.begin(), taps.end(), taps.begin(), 0.0);
    return QString("%1 taps, noise gain Σf² = %2 (%3 dB)")
        .arg(taps.size())
        .arg(QString::number(gain, 'g', 4), QString::number(10.0 * std::log10(gain), 'g', 3));
}

QString EqualiserTapsText(const std::vector<double>& taps) {
    QString list;
    // Numbers the taps around the centre one: with 5 taps half is 2, and the list runs from f-2 to
    // f2. The index is cast to int before the subtraction, as an unsigned one would wrap below 0.
    // No taps give an empty text.
    const int half = static_cast<int>(taps.size()) / 2;
    for (std::size_t i = 0; i < taps.size(); ++i)
        list += QString("f%1\t%2\n").arg(static_cast<int>(i) - half).arg(QString::number(taps[i], 'g', 6));
    return list;
}

// Builds the controls, fills them with the default settings and only then connects them, so that
// OnChange is not involved while the window is being made.
ChannelWindow::ChannelWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Channel");
    auto* layout = new QFormLayout(this);

    Target = new QComboBox(this);
    for (signal_model::Target t : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4}) AddChoice(Target, signal_model::TargetName(t), t);
    Channel = new QComboBox(this);
    AddChoice(Channel, "Ideal", signal_model::ChannelKind::Ideal);
    AddChoice(Channel, "Lorentzian", signal_model::ChannelKind::Lorentzian);

    // Spin boxes report a value on Enter, arrow keys or leaving the box, not
    // on every typed digit: "63" must not pass through "6".
    auto* density = new ExactSpinBox(2, this);
    Density = density;
    Density->setRange(signal_model::kMinDensity, signal_model::kMaxDensity);
    Density->setSingleStep(0.1);
    Density->setSuffix(" PW50/T");
    auto* taps = new ReportingBox<QSpinBox>(this);
    Taps = taps;
    Taps->setRange(signal_model::kMinTaps, signal_model::kMaxTaps);
    Taps->setSingleStep(2);
    auto* snr = new SnrBox(this);
    Snr = snr;
    Snr->setSingleStep(1.0);
    auto* jitter = new ExactSpinBox(1, this);
    Jitter = jitter;
    // The box works in percent of T while the setting is a fraction of T. The factor of 100
    // appears here, in SetSettings and in the jitter handler, and the three must agree.
    Jitter->setRange(0.0, 100.0 * signal_model::kMaxJitter);
    Jitter->setSingleStep(1.0);
    Jitter->setSuffix(" % of T");
    auto* seed = new ReportingBox<QSpinBox>(this);
    Seed = seed;
    // The seed is an unsigned 32-bit number but the box holds an int, so kMaxSeed has to fit an
    // int for this cast and the one in SetSettings to keep its value.
    Seed->setRange(0, static_cast<int>(signal_model::kMaxSeed));
    auto* phase = new ExactSpinBox(2, this);
    Phase = phase;
    Phase->setRange(-signal_model::kMaxPhase, signal_model::kMaxPhase);
    Phase->setSingleStep(0.05);
    Phase->setSuffix(" T");
    Phase->setToolTip("Where the detectors, the measurements and the crosshairs sample, after the bit instants");
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{Density, Taps, Snr, Jitter, Seed, Phase})
        box->setKeyboardTracking(false);
    // Wide enough for the longest value with its unit, plus the arrows.
    const int fieldWidth = fontMetrics().horizontalAdvance("0000000000 PW50/T") + 2 * fontMetrics().height();
    for (QWidget* field : std::initializer_list<QWidget*>{Target, Channel, Density, Taps, Snr, Jitter, Seed, Phase})
        field->setMinimumWidth(fieldWidth);

    density->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Density", typed, " PW50/T", "--density", kept));
    };
    taps->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Taps", typed, "", "--taps", kept));
    };
    snr->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("SNR", typed, " dB", "--snr", kept));
    };
    jitter->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Jitter", typed, " % of T", "--jitter", kept));
    };
    seed->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Seed", typed, "", "--seed", kept));
    };
    phase->OnOutOfRange = [this](const QString& typed, const QString& kept) {
        ShowNotice(OutOfRangeText("Sampling phase", typed, " T", "--phase", kept));
    };

    // Access keys: none of R and S, which the main window's Run and Stop
    // keep while this window is active (a tool window shares its owner's
    // shortcuts), and each letter once here.
    layout->addRow("&Target:", Target);
    layout->addRow("&Channel:", Channel);
    layout->addRow("&Density Du:", Density);
    layout->addRow("T&aps:", Taps);
    layout->addRow("S&NR:", Snr);
    layout->addRow("&Jitter:", Jitter);
    layout->addRow("S&eed:", Seed);
    layout->addRow("Sampling &phase:", Phase);

    EqualiserSummary = new QLabel(this);
    EqualiserSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    EqualiserTaps = new QPlainTextEdit(this);
    EqualiserTaps->setReadOnly(true);
    EqualiserTaps->setFixedHeight(6 * fontMetrics().lineSpacing());
    EqualiserTaps->setToolTip("The equaliser's taps f_k, one a line, from k = -(N-1)/2");
    layout->addRow("Equaliser:", EqualiserSummary);
    layout->addRow("", EqualiserTaps);

    Notice = new QLabel(this);
    Notice->setWordWrap(true);
    QPalette warning = Notice->palette();
    warning.setColor(QPalette::WindowText, QColor(170, 0, 0));
    Notice->setPalette(warning);
    layout->addRow(Notice);

    SetSettings({});
    SetEqualiser({});
    // Each control changes its own setting and no other, so that an edit
    // never rewrites a setting the user did not touch.
    connect(Target, &QComboBox::currentIndexChanged, this, [this] {
        // Unlike activated, currentIndexChanged also fires when code moves the selection. That is
        // why SetSettings has to block the two choice boxes along with the spin boxes.
        settings_.target = Chosen<signal_model::Target>(Target);
        Changed();
    });
    connect(Channel, &QComboBox::currentIndexChanged, this, [this] {
        settings_.channel = Chosen<signal_model::ChannelKind>(Channel);
        Changed();
    });
    connect(Density, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        settings_.density = value;
        Changed();
    });
    connect(Taps, &QSpinBox::valueChanged, this, [this](int) {
        // The equaliser has a centre tap: a typed even count goes to the
        // next odd one, and the window says so.
        QString notice;
        if (Taps->value() % 2 == 0) {
            const int typed = Taps->value();
            // Keeps setValue from calling this handler again, which would report the corrected
            // count to OnChange twice. A typed 8 becomes 9 and is reported once, as 9.
            const QSignalBlocker block(Taps);
            Taps->setValue(typed + 1 <= signal_model::kMaxTaps ? typed + 1 : signal_model::kMaxTaps);
            notice = QString("Taps must be odd: %1 became %2.").arg(typed).arg(Taps->value());
        }
        // Read back from the box and not from the signal's argument, which still holds the even
        // count that was typed.
        settings_.taps = Taps->value();
        Changed();
        // Shown after Changed, which clears the notice line; set any earlier it would be wiped at
        // once.
        if (!notice.isEmpty()) ShowNotice(notice);
    });
    connect(Snr, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // Above the largest level lies "off": no noise.
        settings_.snrDb = value <= signal_model::kMaxSnrDb ? std::optional<double>(value) : std::nullopt;
        Changed();
    });
    connect(Jitter, &QDoubleSpinBox::valueChanged, this, [this](double percent) {
        settings_.jitter = percent / 100.0;
        Changed();
    });
    connect(Seed, &QSpinBox::valueChanged, this, [this](int seed) {
        settings_.seed = static_cast<std::uint32_t>(seed);
        Changed();
    });
    connect(Phase, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        settings_.phase = value + 0.0;  // -0 is 0
        Changed();
    });
}

// Shows settings that come from the owner. No handler runs and OnChange is not called, so the
// owner can pass on what it received from this window without starting a loop.
void ChannelWindow::SetSettings(const signal_model::ChannelSettings& s) {
    const QSignalBlocker blocks[] = {QSignalBlocker(Target), QSignalBlocker(Channel), QSignalBlocker(Density),
                                     QSignalBlocker(Taps),   QSignalBlocker(Snr),     QSignalBlocker(Jitter),
                                     QSignalBlocker(Seed),   QSignalBlocker(Phase)};
    Choose(Target, s.target);
    Choose(Channel, s.channel);
    Density->setValue(s.density);
    Taps->setValue(s.taps);
    // No SNR means no noise and shows as "off"; the handler of the box turns that position back
    // into an empty optional.
    Snr->setValue(s.snrDb ? *s.snrDb : kSnrOffPosition);
    Jitter->setValue(100.0 * s.jitter);
    Seed->setValue(static_cast<int>(s.seed));
    Phase->setValue(s.phase);
    // Takes s itself and does not read the controls back, so a value the boxes round or clamp for
    // display is still kept as it was given.
    settings_ = s;
    // Changed does not run while the signals are blocked, so the density and taps boxes are
    // brought into line with the channel here.
    EnableLorentzianControls();
}

signal_model::ChannelSettings ChannelWindow::Settings() const { return settings_; }

void ChannelWindow::SetEqualiser(const std::vector<double>& taps) {
    EqualiserSummary->setText(EqualiserSummaryText(taps));
    EqualiserTaps->setPlainText(EqualiserTapsText(taps));
    // Only the list is hidden when there are no taps. The summary stays and says that there is no
    // equaliser.
    EqualiserTaps->setVisible(!taps.empty());
}

void ChannelWindow::ShowNotice(const QString& text) { Notice->setText(text); }

void ChannelWindow::Changed() {
    // Cleared before OnChange is called, so a notice the owner shows in answer to the change is
    // not lost.
    Notice->clear();
    EnableLorentzianControls();
    if (OnChange) OnChange(settings_);
}

void ChannelWindow::SetModelEditable(bool editable) {
    modelEditable_ = editable;
    // Target is left out and stays usable, while density and taps are missing because they also
    // depend on the channel; the call below settles those.
    for (QWidget* control : std::initializer_list<QWidget*>{Channel, Snr, Jitter, Seed, Phase}) control->setEnabled(editable);
    EnableLorentzianControls();
}

void ChannelWindow::EnableLorentzianControls() {
    // Both conditions are needed: a Lorentzian channel, and a model that may be edited at all.
    // Disabling leaves the two values in settings_, so they are still there when the channel goes
    // back to Lorentzian.
    const bool lorentzian = modelEditable_ && Chosen<signal_model::ChannelKind>(Channel) == signal_model::ChannelKind::Lorentzian;
    Density->setEnabled(lorentzian);
    Taps->setEnabled(lorentzian);
}

} // namespace gui
