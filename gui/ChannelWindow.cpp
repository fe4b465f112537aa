// The Channel tool window's controls and their mapping to ChannelSettings.
#include "gui/ChannelWindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>

#include <cmath>

namespace {

// The SNR box's "off" position, one below its range.
constexpr double kSnrOff = -1.0;

} // namespace

ChannelWindow::ChannelWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Channel");
    auto* layout = new QFormLayout(this);

    Target = new QComboBox(this);
    for (::Target t : {::Target::PR4, ::Target::EPR4, ::Target::E2PR4})
        Target->addItem(QString::fromUtf8(TargetName(t).data(), static_cast<qsizetype>(TargetName(t).size())));
    Channel = new QComboBox(this);
    Channel->addItems({"Ideal", "Lorentzian"});

    // Spin boxes report a value on Enter, arrow keys or leaving the box, not
    // on every typed digit: "63" must not pass through "6".
    Density = new QDoubleSpinBox(this);
    Density->setRange(kMinDensity, kMaxDensity);
    Density->setDecimals(2);
    Density->setSingleStep(0.1);
    Density->setSuffix(" PW50/T");
    Taps = new QSpinBox(this);
    Taps->setRange(kMinTaps, kMaxTaps);
    Taps->setSingleStep(2);
    Snr = new QDoubleSpinBox(this);
    Snr->setRange(kSnrOff, kMaxSnrDb);
    Snr->setDecimals(1);
    Snr->setSingleStep(1.0);
    Snr->setSuffix(" dB");
    Snr->setSpecialValueText("off");
    Jitter = new QDoubleSpinBox(this);
    Jitter->setRange(0.0, 100.0 * kMaxJitter);
    Jitter->setDecimals(1);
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
    const auto changed = [this] { Changed(); };
    connect(Target, &QComboBox::currentIndexChanged, this, changed);
    connect(Channel, &QComboBox::currentIndexChanged, this, changed);
    connect(Density, &QDoubleSpinBox::valueChanged, this, changed);
    connect(Taps, &QSpinBox::valueChanged, this, changed);
    connect(Snr, &QDoubleSpinBox::valueChanged, this, changed);
    connect(Jitter, &QDoubleSpinBox::valueChanged, this, changed);
    connect(Seed, &QSpinBox::valueChanged, this, changed);
}

void ChannelWindow::SetSettings(const ChannelSettings& s) {
    const QSignalBlocker blocks[] = {QSignalBlocker(Target), QSignalBlocker(Channel), QSignalBlocker(Density),
                                     QSignalBlocker(Taps),   QSignalBlocker(Snr),     QSignalBlocker(Jitter),
                                     QSignalBlocker(Seed)};
    Target->setCurrentIndex(static_cast<int>(s.target));
    Channel->setCurrentIndex(s.channel == ChannelKind::Lorentzian ? 1 : 0);
    Density->setValue(s.density);
    Taps->setValue(s.taps);
    Snr->setValue(s.snrDb ? *s.snrDb : kSnrOff);
    Jitter->setValue(100.0 * s.jitter);
    Seed->setValue(static_cast<int>(s.seed));
    EnableLorentzianControls();
}

ChannelSettings ChannelWindow::Settings() const {
    ChannelSettings s;
    s.target = static_cast<::Target>(Target->currentIndex());
    s.channel = Channel->currentIndex() == 1 ? ChannelKind::Lorentzian : ChannelKind::Ideal;
    s.density = Density->value();
    s.taps = Taps->value();
    if (Snr->value() >= kMinSnrDb) s.snrDb = Snr->value();
    s.jitter = Jitter->value() / 100.0;
    s.seed = static_cast<std::uint32_t>(Seed->value());
    return s;
}

void ChannelWindow::Changed() {
    // A typed even count of taps goes to the next odd one; a typed SNR
    // between "off" and 0 dB is off.
    if (Taps->value() % 2 == 0) {
        const QSignalBlocker block(Taps);
        Taps->setValue(Taps->value() + 1 <= kMaxTaps ? Taps->value() + 1 : kMaxTaps);
    }
    if (Snr->value() < kMinSnrDb && Snr->value() != kSnrOff) {
        const QSignalBlocker block(Snr);
        Snr->setValue(kSnrOff);
    }
    EnableLorentzianControls();
    if (OnChange) OnChange(Settings());
}

void ChannelWindow::SetModelEditable(bool editable) {
    modelEditable_ = editable;
    for (QWidget* control : std::initializer_list<QWidget*>{Channel, Snr, Jitter, Seed}) control->setEnabled(editable);
    EnableLorentzianControls();
}

void ChannelWindow::EnableLorentzianControls() {
    const bool lorentzian = modelEditable_ && Channel->currentIndex() == 1;
    Density->setEnabled(lorentzian);
    Taps->setEnabled(lorentzian);
}
