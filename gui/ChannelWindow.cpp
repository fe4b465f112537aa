// The Channel tool window's controls and their mapping to ChannelSettings.
#include "gui/ChannelWindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>
#include <optional>
#include <string_view>

namespace {

// The SNR box's "off" position, one below its range.
constexpr double kSnrOff = -1.0;

// Each item of a choice box carries its enum value as item data, so that
// nothing depends on the order of the items.
template <typename Enum>
void AddChoice(QComboBox* box, std::string_view text, Enum value) {
    box->addItem(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), static_cast<int>(value));
}

template <typename Enum>
Enum Chosen(const QComboBox* box) {
    return static_cast<Enum>(box->currentData().toInt());
}

template <typename Enum>
void Choose(QComboBox* box, Enum value) {
    box->setCurrentIndex(box->findData(static_cast<int>(value)));
}

// Decimals a box keeps of a value set from the command line: enough that a
// value such as 2.555 is neither rounded nor shown rounded.
constexpr int kKeptDecimals = 10;

// A box that shows its value as it is set: as many decimals as the value
// needs, and at least shownDecimals, so that round values keep their look
// ("2.00", "0.0").
class ExactSpinBox : public QDoubleSpinBox {
public:
    ExactSpinBox(int shownDecimals, QWidget* parent) : QDoubleSpinBox(parent), shownDecimals_(shownDecimals) {
        setDecimals(kKeptDecimals);
    }

    QString textFromValue(double value) const override {
        QString text = locale().toString(value, 'f', QLocale::FloatingPointShortest);
        const qsizetype point = text.indexOf(locale().decimalPoint());
        const qsizetype decimals = point < 0 ? 0 : text.size() - point - 1;
        if (decimals < shownDecimals_) text = locale().toString(value, 'f', shownDecimals_);
        text.remove(locale().groupSeparator());
        return text;
    }

private:
    int shownDecimals_;
};

} // namespace

ChannelWindow::ChannelWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Channel");
    auto* layout = new QFormLayout(this);

    Target = new QComboBox(this);
    for (::Target t : {::Target::PR4, ::Target::EPR4, ::Target::E2PR4}) AddChoice(Target, TargetName(t), t);
    Channel = new QComboBox(this);
    AddChoice(Channel, "Ideal", ChannelKind::Ideal);
    AddChoice(Channel, "Lorentzian", ChannelKind::Lorentzian);

    // Spin boxes report a value on Enter, arrow keys or leaving the box, not
    // on every typed digit: "63" must not pass through "6".
    Density = new ExactSpinBox(2, this);
    Density->setRange(kMinDensity, kMaxDensity);
    Density->setSingleStep(0.1);
    Density->setSuffix(" PW50/T");
    Taps = new QSpinBox(this);
    Taps->setRange(kMinTaps, kMaxTaps);
    Taps->setSingleStep(2);
    Snr = new ExactSpinBox(1, this);
    Snr->setRange(kSnrOff, kMaxSnrDb);
    Snr->setSingleStep(1.0);
    Snr->setSuffix(" dB");
    Snr->setSpecialValueText("off");
    Jitter = new ExactSpinBox(1, this);
    Jitter->setRange(0.0, 100.0 * kMaxJitter);
    Jitter->setSingleStep(1.0);
    Jitter->setSuffix(" % of T");
    Seed = new QSpinBox(this);
    Seed->setRange(0, static_cast<int>(kMaxSeed));
    for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{Density, Taps, Snr, Jitter, Seed})
        box->setKeyboardTracking(false);
    // Wide enough for the longest value with its unit, plus the arrows.
    const int fieldWidth = fontMetrics().horizontalAdvance("0000000000 PW50/T") + 2 * fontMetrics().height();
    for (QWidget* field : std::initializer_list<QWidget*>{Target, Channel, Density, Taps, Snr, Jitter, Seed})
        field->setMinimumWidth(fieldWidth);

    layout->addRow("&Target:", Target);
    layout->addRow("&Channel:", Channel);
    layout->addRow("&Density Du:", Density);
    layout->addRow("T&aps:", Taps);
    layout->addRow("&SNR:", Snr);
    layout->addRow("&Jitter:", Jitter);
    layout->addRow("S&eed:", Seed);

    SetSettings({});
    // Each control changes its own setting and no other, so that an edit
    // never rewrites a setting the user did not touch.
    connect(Target, &QComboBox::currentIndexChanged, this, [this] {
        settings_.target = Chosen<::Target>(Target);
        Changed();
    });
    connect(Channel, &QComboBox::currentIndexChanged, this, [this] {
        settings_.channel = Chosen<ChannelKind>(Channel);
        Changed();
    });
    connect(Density, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        settings_.density = value;
        Changed();
    });
    connect(Taps, &QSpinBox::valueChanged, this, [this](int) {
        // A typed even count goes to the next odd one.
        if (Taps->value() % 2 == 0) {
            const QSignalBlocker block(Taps);
            Taps->setValue(Taps->value() + 1 <= kMaxTaps ? Taps->value() + 1 : kMaxTaps);
        }
        settings_.taps = Taps->value();
        Changed();
    });
    connect(Snr, &QDoubleSpinBox::valueChanged, this, [this](double) {
        // A typed SNR between "off" and 0 dB is off.
        if (Snr->value() < kMinSnrDb && Snr->value() != kSnrOff) {
            const QSignalBlocker block(Snr);
            Snr->setValue(kSnrOff);
        }
        settings_.snrDb = Snr->value() >= kMinSnrDb ? std::optional<double>(Snr->value()) : std::nullopt;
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
}

void ChannelWindow::SetSettings(const ChannelSettings& s) {
    const QSignalBlocker blocks[] = {QSignalBlocker(Target), QSignalBlocker(Channel), QSignalBlocker(Density),
                                     QSignalBlocker(Taps),   QSignalBlocker(Snr),     QSignalBlocker(Jitter),
                                     QSignalBlocker(Seed)};
    Choose(Target, s.target);
    Choose(Channel, s.channel);
    Density->setValue(s.density);
    Taps->setValue(s.taps);
    Snr->setValue(s.snrDb ? *s.snrDb : kSnrOff);
    Jitter->setValue(100.0 * s.jitter);
    Seed->setValue(static_cast<int>(s.seed));
    settings_ = s;
    EnableLorentzianControls();
}

ChannelSettings ChannelWindow::Settings() const { return settings_; }

void ChannelWindow::Changed() {
    EnableLorentzianControls();
    if (OnChange) OnChange(settings_);
}

void ChannelWindow::SetModelEditable(bool editable) {
    modelEditable_ = editable;
    for (QWidget* control : std::initializer_list<QWidget*>{Channel, Snr, Jitter, Seed}) control->setEnabled(editable);
    EnableLorentzianControls();
}

void ChannelWindow::EnableLorentzianControls() {
    const bool lorentzian = modelEditable_ && Chosen<ChannelKind>(Channel) == ChannelKind::Lorentzian;
    Density->setEnabled(lorentzian);
    Taps->setEnabled(lorentzian);
}
