// The bathtubs' chart in a label, its status line and its CSV.
#include "gui/BathtubWindow.h"

#include "gui/PictureImage.h"
#include "plot/BathtubPlot.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace gui {

namespace {

constexpr int kStepsPerSample = 10;  // a point every 0.01 T, as the snapshot tool writes

} // namespace

// The controls are made first, then the hooks are set, and SetStatistics comes last because it
// writes to Status, SaveCsv and Plot, which must exist by then.
BathtubWindow::BathtubWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle("Bathtub");
    auto* layout = new QVBoxLayout(this);
    Status = new QLabel(this);
    Status->setWordWrap(true);
    Status->setToolTip(QString("Each eye's level-error rate at its threshold against sampling phase, counted where "
                               "%1 or more values cross it; below that (dashed) from Gaussian fits to the outermost "
                               "%2 of each level's values, down to 1e-15.")
                           .arg(measure::kMinMeasuredCounts)
                           .arg(measure::kFitTail));
    Plot = new QLabel(this);
    Plot->setMinimumSize(400, 280);
    // Ignored: the chart drawn at the label's size must not hold the window at that size.
    Plot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Plot->setAlignment(Qt::AlignCenter);
    SaveCsv = new QPushButton("Save &CSV...", this);
    AtBer = new QComboBox(this);
    // The rate itself travels as item data, and both SetAtBer and the handler below read that. The
    // text is for the eye only, so its format can change without changing what is reported.
    for (const double ber : kAtBerChoices) AtBer->addItem(QString::number(ber, 'g', 3), ber);
    AtBer->setToolTip("The error rate of each eye's height and width at a BER in the Measurements window");
    auto* atBerLabel = new QLabel("&Measurements' margins at BER", this);
    atBerLabel->setBuddy(AtBer);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(atBerLabel);
    buttons->addWidget(AtBer);
    buttons->addStretch();
    buttons->addWidget(SaveCsv);
    layout->addWidget(Status);
    layout->addWidget(Plot, 1);
    layout->addLayout(buttons);
    resize(640, 480);

    AskForCsvFile = [this] { return QFileDialog::getSaveFileName(this, "Save CSV", "bathtub.csv", "CSV tables (*.csv)"); };
    // The click goes through the AskForCsvFile member rather than calling the dialog, so a
    // replacement set after construction takes effect. An empty path ends the save without a
    // message.
    QObject::connect(SaveCsv, &QPushButton::clicked, this, [this] {
        const QString path = AskForCsvFile();
        if (path.isEmpty()) return;
        const QString error = WriteWholeFile(path, Csv());
        if (!error.isEmpty()) QMessageBox::warning(this, "Save CSV", error);
    });
    SetAtBer(measure::kDefaultAtBer);
    // activated comes only from the user's own choice, so SetAtBer can move the selection without
    // AtBerChanged being told of it.
    QObject::connect(AtBer, &QComboBox::activated, this, [this](int index) {
        if (AtBerChanged) AtBerChanged(AtBer->itemData(index).toDouble());
    });
    SetStatistics(measure::EyeStatistics{});
}

void BathtubWindow::SetAtBer(double ber) {
    const int index = AtBer->findData(ber);
    // findData gives -1 for a rate that is not among the choices, and the selection then stays
    // where it was.
    if (index >= 0) AtBer->setCurrentIndex(index);
}

void BathtubWindow::SetStatistics(const measure::EyeStatistics& statistics) {
    bathtubs_.clear();
    instants_ = statistics.Instants();
    samplingPhase_ = statistics.Phase();
    // With no instants the list stays empty, so the plot is drawn without curves and no margins
    // are worked out from empty statistics. The save button is disabled under the same condition.
    if (instants_ > 0) {
        const measure::EyeMargins margins(statistics);
        for (int e = 0; e < margins.EyeCount(); ++e) bathtubs_.push_back(margins.Bathtub(e, kStepsPerSample));
    }
    Status->setText(instants_ > 0 ? QString("From %1 instants drawn since the last Clear or change.").arg(instants_)
                                  : QString("Nothing drawn yet: Run the display."));
    SaveCsv->setEnabled(instants_ > 0);
    Redraw();
}

std::string BathtubWindow::Csv() const { return measure::BathtubCsv(bathtubs_); }

void BathtubWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The chart is a picture made for one size, so each resize has to render it again rather than
    // stretch it.
    Redraw();
}

void BathtubWindow::Redraw() {
    Plot->setPixmap(QPixmap::fromImage(plot::RenderBathtubPlot(bathtubs_, Plot->size(), samplingPhase_)));
}

} // namespace gui
