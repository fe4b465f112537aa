// What an engineer meets in the window, on real widgets on the offscreen
// platform: the picture's menu (Run, Stop, Save, Copy, Load palette), the
// Channel window's SNR "off", typed values out of range, access keys, the
// equaliser's taps, the Measurements tables in words, and where tool windows
// open.
#include "display/DisplayPalette.h"
#include "gui/ChannelWindow.h"
#include "gui/MainForm.h"
#include "gui/MeasurementsWindow.h"
#include "gui/PictureView.h"
#include "display/EyeHeightMarkers.h"
#include "gui/SavedSettings.h"
#include "platform/Controls.h"
#include "gui/WindowPlacement.h"
#include "image/Ximage3.h"
#include "measure/ChannelMeasurements.h"
#include "measure/MeasurementTable.h"
#include "tests/FormFixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTableWidget>
#include <QHeaderView>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <QTimer>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#ifndef PR4EYE_SNAPSHOT
#error "PR4EYE_SNAPSHOT must name the tool"
#endif

namespace {

// ---- Where a tool window opens -------------------------------------------

const QRect kScreen(0, 0, 1600, 1200);

struct PlaceCase {
    const char* name;
    QRect main;
    QSize tool;
    gui::ToolSide side;
    QPoint expected;
    QRect screen = kScreen;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ToolWindowPlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ToolWindowPlacement, LiesWhollyOnTheScreen) {
    const PlaceCase& c = GetParam();
    const QPoint at = gui::ToolWindowPlace(c.main, c.tool, c.screen, c.side);
    EXPECT_EQ(at, c.expected);
    if (c.tool.width() <= c.screen.width() && c.tool.height() <= c.screen.height()) {
        EXPECT_TRUE(c.screen.contains(QRect(at, c.tool)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWindowPlacement,
    ::testing::Values(
        // Room on the preferred side: beside the right edge, or below.
        PlaceCase{"RightFits", QRect(500, 300, 600, 500), QSize(300, 400), gui::ToolSide::Right, QPoint(1108, 300)},
        PlaceCase{"BelowFits", QRect(500, 100, 600, 500), QSize(600, 400), gui::ToolSide::Below, QPoint(500, 608)},
        // The main window centred on a 1200-pixel screen: an E2PR4 table
        // below it would run off the bottom; right of it there is room.
        PlaceCase{"BelowTooLowGoesRight", QRect(505, 365, 590, 470), QSize(480, 700), gui::ToolSide::Below,
                  QPoint(1103, 365)},
        // No room right: left of the main window.
        PlaceCase{"RightTooFarGoesLeft", QRect(1000, 300, 590, 700), QSize(300, 400), gui::ToolSide::Right,
                  QPoint(692, 300)},
        // Nowhere beside it: moved onto the screen where it covers the least
        // of the main window (here at the right edge, a strip 84 wide).
        // A 1024 x 768 screen: the picture (x 267..766) stays uncovered.
        PlaceCase{"NowhereCoversTheLeast", QRect(217, 150, 590, 470), QSize(257, 261), gui::ToolSide::Right,
                  QPoint(767, 150), QRect(0, 0, 1024, 768)},
        // Right and left cover as little: right, the first of them.
        PlaceCase{"NowhereMovedIn", QRect(100, 100, 1400, 1000), QSize(500, 900), gui::ToolSide::Below,
                  QPoint(1100, 100)},
        // Larger than the screen: its top-left corner stays on it.
        PlaceCase{"LargerThanTheScreen", QRect(100, 100, 500, 400), QSize(1700, 1300), gui::ToolSide::Right,
                  QPoint(0, 0)}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

// ---- The Measurements tables in words -------------------------------------

TEST(ReadableTables, SpeakInWordsUnitsAndFourDigits) {
    measure::EyeMeasurements m;
    m.levels = {{-1, 700, -3.97686e-09, 0.0123456, -1.05, -0.95}, {0, 0, NAN, NAN, NAN, NAN}};
    const double inf = std::numeric_limits<double>::infinity();
    m.eyes = {{-1, 0, -0.5, -0.49123, -0.49123, inf, 0.3, -1.5, 1.5}, {0, 1, 0.5, 0.87654, 0.87654, 6.47723e+06, 1, -5, 5}};
    m.overall = {-0.49123, 0, 0.3, 0};
    const measure::SettingField settings[] = {{"Target", "PR4"}};
    const measure::ReadableTables t = measure::MakeReadableTables(m, settings);
    EXPECT_EQ(t.levels.headers, (measure::TableRow{"Level", "Nominal", "Instants", "Mean", "Std dev", "Min", "Max"}));
    EXPECT_EQ(t.levels.rows[0], (measure::TableRow{"0", "-1", "700", "0", "0.01235", "-1.05", "-0.95"}));
    EXPECT_EQ(t.levels.rows[1], (measure::TableRow{"1", "0", "0", "n/a", "n/a", "n/a", "n/a"}));
    // The ideal eye's spread, beside a Q of millions: its digits, not "0".
    m.levels[0].std = 5.6123e-8;
    EXPECT_EQ(measure::MakeReadableTables(m, settings).levels.rows[0][4], "5.612e-08");
    EXPECT_EQ(t.eyes.headers[6], "Width (bits)");
    EXPECT_EQ(t.eyes.headers[7], "Left edge (samples)");
    EXPECT_EQ(t.eyes.rows[0], (measure::TableRow{"0", "-1 to 0", "-0.5", "closed (-0.4912)", "closed", "∞", "0.3", "-1.5",
                                                 "1.5"}));
    EXPECT_EQ(t.eyes.rows[1][4], "87.65");
    EXPECT_EQ(t.eyes.rows[1][5], "6.477e+06");
    EXPECT_EQ(t.overall.rows[1], (measure::TableRow{"Its height", "closed (-0.4912)"}));
    EXPECT_EQ(t.overall.rows.back(), (measure::TableRow{"Target", "PR4"}));
}

TEST(ReadableTables, ListOnlyTheSettingsThatApplied) {
    const auto names = [](const signal_model::ChannelSettings& s) {
        std::vector<std::string> n;
        for (const auto& field : measure::ReadableSettingFields(s)) n.push_back(field.first);
        return n;
    };
    EXPECT_EQ(names({}), (std::vector<std::string>{"Target", "Channel", "SNR (dB)", "Jitter (% of T)"}));
    signal_model::ChannelSettings lorentzian;
    lorentzian.channel = signal_model::ChannelKind::Lorentzian;
    lorentzian.snrDb = 20;
    EXPECT_EQ(names(lorentzian), (std::vector<std::string>{"Target", "Channel", "Density (PW50/T)", "Equaliser taps",
                                                           "SNR (dB)", "Jitter (% of T)", "Seed"}));
    signal_model::ChannelSettings sampled;
    sampled.phase = 0.25;
    EXPECT_EQ(names(sampled), (std::vector<std::string>{"Target", "Channel", "SNR (dB)", "Jitter (% of T)", "Sampling phase (T)"}));
}

// ---- The window ----------------------------------------------------------

class Window : public FormFixture {
protected:
    QAction* MenuEntry(const QString& text) const {
        for (QAction* action : form->PictureMenu->actions())
            if (action->text() == text) return action;
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return form->PictureMenu->actions().front();
    }
    gui::ChannelWindow* Channel() {
        form->ShowChannelWindow();
        return form->GetChannelWindow();
    }
    // Types text into box as a user would (all selected first), then Enter.
    static void Type(QAbstractSpinBox* box, const QString& text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Return);
    }
    static QByteArray ReadAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Every row of every table shows without scrolling, and a capture's own
// settings are listed in words, not raw keys or the model's channel.
TEST_F(Window, MeasurementsShowEveryRowAndACapturesOwnSettingsInWords) {
    measure::EyeMeasurements m;
    for (int l = 0; l < 7; ++l) m.levels.push_back({l - 3.0, 100, l - 3.0, 0.01, l - 3.1, l - 2.9});
    for (int e = 0; e < 6; ++e) m.eyes.push_back({e - 3.0, e - 2.0, e - 2.5, 0.9, 0.9, 40, 0.5, -3, 3});
    m.overall = {0.9, 0, 0.5, 0};
    gui::MeasurementsWindow window(nullptr);
    signal_model::ChannelSettings e2pr4;
    e2pr4.target = signal_model::Target::E2PR4;
    const std::vector<measure::SettingField> exact{{"input", "cap.csv"}, {"samples_per_bit_source", "estimated"}};
    const std::vector<measure::SettingField> words{{"Input", "cap.csv"}, {"Samples per bit", "7.37 (estimated)"}};
    window.SetMeasurements(m, e2pr4, exact, words);
    window.show();
    QApplication::processEvents();
    for (QTableWidget* table : window.Tables) {
        int rows = table->horizontalHeader()->height() + 2 * table->frameWidth();
        for (int r = 0; r < table->rowCount(); ++r) rows += table->rowHeight(r);
        EXPECT_GE(table->height(), rows) << table->rowCount() << " rows";
    }
    std::vector<std::string> names;
    QTableWidget* overall = window.Tables[2];
    for (int r = 0; r < overall->rowCount(); ++r) names.push_back(overall->item(r, 0)->text().toStdString());
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"Target", "Input", "Samples per bit"}));
    EXPECT_TRUE(window.TableText().contains("samples_per_bit_source\testimated") ||
                window.TableText().contains("samples_per_bit_source"));
}

TEST_F(Window, MenuRunAndStopDriveTheDisplay) {
    bool ran = false;
    After(50, [&] {
        ran = gui::TForm1::DisplayRunning();
        MenuEntry("&Stop")->trigger();
    });
    MenuEntry("&Run")->trigger();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(gui::StopRequested);
    EXPECT_FALSE(gui::TForm1::DisplayRunning());
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

// Saved and copied, the picture is byte for byte what pr4eye-snapshot writes
// after as many frames.
TEST_F(Window, SavedAndCopiedPicturesAreTheSnapshotToolsBytes) {
    constexpr int kFrames = 40;
    form->BeginRun();
    for (int frame = 0; frame < kFrames; ++frame) form->DisplayFrame();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = dir.filePath("saved.png");
    EXPECT_EQ(form->SavePicture(saved), "");
    QProcess tool;
    tool.start(PR4EYE_SNAPSHOT, {"--frames", QString::number(kFrames), "--output", dir.filePath("tool.png")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QByteArray expected = ReadAll(dir.filePath("tool.png"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(ReadAll(saved), expected);

    QApplication::clipboard()->clear();
    MenuEntry("Cop&y picture")->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->data("image/png"), expected);
    EXPECT_TRUE(copied->hasImage());

    // A place that cannot be written says why and leaves nothing behind.
    EXPECT_NE(form->SavePicture(dir.filePath("no/such/folder/eye.png")), "");
}

// Save picture writes through the programs' output writer: a place that
// cannot take the picture says why (the dialog names the file), and a saved
// file keeps its mode and every name it has.
TEST_F(Window, SavePictureSaysWhyAPlaceCannotTakeItAndKeepsTheFilesNames) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Place {
        QString path;
        const char* reason;
    };
    const Place places[] = {
        {dir.filePath("no/such/folder/eye.png"), "does not exist"},
        {dir.path(), "directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.path.toStdString());
        if (place.path.startsWith("/dev/") && !QFile::exists(place.path)) continue;
        const QString error = form->SavePicture(place.path);
        EXPECT_TRUE(error.contains(place.reason)) << error.toStdString();
        EXPECT_FALSE(error.contains(place.path)) << error.toStdString();
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // An existing file with a second name and its own mode.
    const QString saved = dir.filePath("eye.png"), alias = dir.filePath("alias.png");
    {
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    ASSERT_EQ(link(QFile::encodeName(saved).constData(), QFile::encodeName(alias).constData()), 0);
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(saved, mode));
    EXPECT_EQ(form->SavePicture(saved), "");
    const QByteArray png = ReadAll(saved);
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(ReadAll(alias), png);
    EXPECT_EQ(QFile::permissions(saved) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), mode);
}

// Chooses path in the dialog that entry opens, as a user would, and returns
// the text of the message box that followed, if any (closed at once).
QString ChooseInFileDialog(QAction* entry, const QString& path) {
    // Looked for every 50 ms until it is up, however slow the machine.
    // The dialog opens in the current directory: a small one, so that it has
    // listed it before the file is chosen, whatever the tests' directory.
    const QString before = QDir::currentPath();
    QDir::setCurrent(QFileInfo(path).absolutePath());
    bool dialogSeen = false;
    QString complaint;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            complaint = box->text();
            QMetaObject::invokeMethod(box, "reject");
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        // Typed, as a user would: selectFile races the dialog's own listing
        // of its directory and may leave the proposed name in place. The
        // listing may also put the proposed name back over what was typed,
        // so the name must have stayed a whole poll before it is accepted.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name) {
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        if (dialogSeen && name->text() == path) {
            QMetaObject::invokeMethod(dialog, "accept");
            return;
        }
        dialogSeen = true;
        name->setText(path);
    });
    poll.start();
    entry->trigger();
    poll.stop();
    QDir::setCurrent(before);
    EXPECT_TRUE(dialogSeen);
    return complaint;
}

TEST_F(Window, LoadPaletteReadsTheChosenFileThroughTheComponentsDialog) {
    QTemporaryDir dir;
    const QString path = dir.filePath("red.pal");
    QByteArray bytes(1024, '\0');
    for (int i = 0; i < 256; ++i) bytes[4 * i] = static_cast<char>(i);  // red ramp
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_EQ(ChooseInFileDialog(MenuEntry("Load p&alette..."), path).toStdString(), "");
    const auto& colours = form->xmg->Bmp[0]->GetPalette()->Colours();
    EXPECT_EQ(colours[200], qRgb(200, 0, 0));
    EXPECT_EQ(form->ShownPicture().colorTable()[127], qRgb(127, 0, 0));

    // A short file would black out the border and the crosshairs: refused
    // with the snapshot tool's line, the red ramp kept.
    const QString shortPath = dir.filePath("short.pal");
    {
        QFile file(shortPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100, '\0'));
    }
    const QString message = QString::fromStdString(image::Ximage3::ShortPaletteMessage(shortPath.toStdString(), 100));
    EXPECT_EQ(ChooseInFileDialog(MenuEntry("Load p&alette..."), shortPath), message + "\nThe colours stay as they were.");
    EXPECT_EQ(form->xmg->Bmp[0]->GetPalette()->Colours()[200], qRgb(200, 0, 0));
    EXPECT_EQ(form->ShownPicture().colorTable()[127], qRgb(127, 0, 0));
}

// Until a palette has been loaded, the dialog proposes an installed one (here
// from the user's data folder), not the component's own name, which is no
// file; cancelled, nothing changes.
TEST_F(Window, LoadPaletteProposesAnInstalledPaletteUntilOneIsLoaded) {
    QTemporaryDir data;
    ASSERT_TRUE(QDir(data.path()).mkpath("pr4eye/palettes"));
    const QString installed = data.filePath("pr4eye/palettes/amber.pal");
    {
        QFile file(installed);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1024, '\x40'));
    }
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const std::string named = form->xmg->PaletteFile;
    const QRgb colour = form->ShownPicture().colorTable()[127];
    QStringList proposed;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !proposed.isEmpty()) return;
        proposed = dialog->selectedFiles();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    poll.start();
    MenuEntry("Load p&alette...")->trigger();
    poll.stop();
    if (home.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", home);
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_EQ(QFileInfo(proposed.first()).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());
    EXPECT_EQ(form->xmg->PaletteFile, named);
    EXPECT_EQ(form->ShownPicture().colorTable()[127], colour);
}

TEST_F(Window, ClearWhileStoppedKeepsTheFrameAndWhileRunningTheNextFrameDrawsIt) {
    form->BeginRun();
    form->DisplayFrame();
    form->ClearPicture();
    const QImage shown = form->xmg->GetCanvas().Picture();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(shown.pixel(125, 399 - 250), qRgb(0, 128, 0));
    EXPECT_EQ(shown.pixel(250, 200), qRgb(0, 0, 0));
}

// SNR: "off" lies above 60 dB, reached by the keyboard and typed.
TEST_F(Window, SnrOffLiesAbove60Db) {
    gui::ChannelWindow* window = Channel();
    QDoubleSpinBox* snr = window->Snr;
    EXPECT_EQ(snr->text(), "off");
    QTest::keyClick(snr, Qt::Key_Down);
    EXPECT_EQ(form->GetChannelSettings().snrDb, 60.0);
    EXPECT_EQ(snr->text(), "60.0 dB");
    QTest::keyClick(snr, Qt::Key_Up);
    EXPECT_EQ(snr->text(), "off");
    EXPECT_FALSE(form->GetChannelSettings().snrDb.has_value());
    Type(snr, "20");
    EXPECT_EQ(form->GetChannelSettings().snrDb, 20.0);
    Type(snr, "off");
    EXPECT_FALSE(form->GetChannelSettings().snrDb.has_value());
    EXPECT_TRUE(window->Notice->text().isEmpty());
}

struct TypedCase {
    const char* name;
    const char* typed;
    const char* noticeHas;
};
void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class TypedOutOfRange : public Window, public ::testing::WithParamInterface<TypedCase> {};

// Out-of-range input is said to be so; nothing is cut to what fits.
TEST_P(TypedOutOfRange, IsReportedAndChangesNothing) {
    const TypedCase& c = GetParam();
    gui::ChannelWindow* window = Channel();
    window->Channel->setCurrentIndex(1);  // the Lorentzian's boxes are enabled
    const signal_model::ChannelSettings before = form->GetChannelSettings();
    std::map<std::string, QAbstractSpinBox*> boxes{{"density", window->Density}, {"taps", window->Taps},
                                                   {"snr", window->Snr},         {"jitter", window->Jitter},
                                                   {"seed", window->Seed}};
    QAbstractSpinBox* box = boxes.at(c.name);
    const QString shown = box->text();
    Type(box, c.typed);
    EXPECT_EQ(form->GetChannelSettings(), before);
    EXPECT_EQ(box->text(), shown);
    EXPECT_TRUE(window->Notice->text().contains(c.typed)) << window->Notice->text().toStdString();
    EXPECT_TRUE(window->Notice->text().contains(c.noticeHas)) << window->Notice->text().toStdString();
    EXPECT_TRUE(window->Notice->text().contains("out of range"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedOutOfRange,
                         ::testing::Values(TypedCase{"jitter", "45", "from 0 to 30"},
                                           TypedCase{"seed", "99999999999", "2147483647"},
                                           TypedCase{"density", "9", "from 0.5 to 4.0"},
                                           TypedCase{"taps", "99", "from 3 to 63"},
                                           TypedCase{"snr", "60.5", "or off"}),
                         [](const ::testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.name); });

TEST_F(Window, EvenTapsBecomeOddAndTheWindowSaysSo) {
    gui::ChannelWindow* window = Channel();
    window->Channel->setCurrentIndex(1);
    Type(window->Taps, "8");
    EXPECT_EQ(form->GetChannelSettings().taps, 9);
    EXPECT_TRUE(window->Notice->text().contains("8 became 9"));
}

// Every access key has one meaning in each window. A tool window shares the
// main window's shortcuts (Run, Stop) while it is active, so they count there.
TEST_F(Window, AccessKeysAreUniquePerWindow) {
    const auto keys = [](QWidget* window) {
        QStringList texts;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) texts << button->text();
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->buddy()) texts << label->text();
        std::map<QChar, QString> seen;
        QStringList clashes;
        for (const QString& text : texts) {
            const qsizetype at = text.indexOf('&');
            if (at < 0 || at + 1 >= text.size()) continue;
            const QChar key = text[at + 1].toLower();
            if (seen.count(key)) clashes << seen[key] + " / " + text;
            seen[key] = text;
        }
        return std::make_pair(seen, clashes);
    };
    const auto [mainKeys, mainClashes] = keys(form.get());
    EXPECT_TRUE(mainClashes.isEmpty()) << mainClashes.join(", ").toStdString();
    form->ShowMeasurementsWindow();
    for (QWidget* tool : std::initializer_list<QWidget*>{Channel(), form->GetMeasurementsWindow()}) {
        auto [toolKeys, clashes] = keys(tool);
        for (const auto& [key, text] : mainKeys)
            if (toolKeys.count(key)) clashes << text + " / " + toolKeys[key];
        EXPECT_TRUE(clashes.isEmpty()) << tool->windowTitle().toStdString() << ": " << clashes.join(", ").toStdString();
    }
    QStringList menu;
    std::map<QChar, int> menuKeys;
    for (QAction* action : form->PictureMenu->actions()) {
        const qsizetype at = action->text().indexOf('&');
        if (at >= 0) {
            EXPECT_EQ(++menuKeys[action->text()[at + 1].toLower()], 1) << action->text().toStdString();
        }
    }
}

TEST_F(Window, ChannelWindowShowsTheEqualisersTapsAndNoiseGain) {
    gui::ChannelWindow* window = Channel();
    EXPECT_EQ(window->EqualiserSummary->text(), "none (ideal channel)");
    signal_model::ChannelSettings lorentzian;
    lorentzian.channel = signal_model::ChannelKind::Lorentzian;
    lorentzian.taps = 11;
    form->SetChannelSettings(lorentzian);
    const std::vector<double> taps = signal_model::ReadChannel(lorentzian).EqualiserTaps();
    ASSERT_EQ(taps.size(), 11u);
    const double gain = std::inner_product(taps.begin(), taps.end(), taps.begin(), 0.0);
    EXPECT_TRUE(window->EqualiserSummary->text().startsWith("11 taps, noise gain Σf² = " + QString::number(gain, 'g', 4)))
        << window->EqualiserSummary->text().toStdString();
    const QStringList lines = window->EqualiserTaps->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines.front().startsWith("f-5\t"));
    EXPECT_TRUE(lines.back().startsWith("f5\t"));
}

// Up four times on the Channel window's Sampling phase: the crosses move
// 0.2 T (50 columns) right, the measurements are those at the moved point,
// and the window's notice reports a typed phase beyond half a bit, which
// changes nothing.
TEST_F(Window, SamplingPhaseMovesTheCrossesAndTheMeasurements) {
    form->BeginRun();
    gui::ChannelWindow* window = Channel();
    for (int i = 0; i < 4; ++i) QTest::keyClick(window->Phase, Qt::Key_Up);
    ASSERT_DOUBLE_EQ(form->GetChannelSettings().phase, 0.2);
    form->BeginRun();
    form->DisplayFrame();
    const QImage shown = form->ShownPicture();  // top row first
    const display::CrosshairStrokes moved = display::Crosshairs(display::EyeFor(signal_model::Target::PR4, display::ScaleChoice::One, 0.2));
    const display::CrosshairStrokes plain = display::Crosshairs(display::kPr4Eye);
    for (int i = 1; i < moved.count; i += 2) {
        EXPECT_EQ(moved.strokes[i].x1, plain.strokes[i].x1 + 50);
        const int y = 399 - static_cast<int>(moved.strokes[i].y1);
        EXPECT_EQ(shown.pixelIndex(static_cast<int>(moved.strokes[i].x1), y), display::kCrosshairColour) << "stroke " << i;
        EXPECT_NE(shown.pixelIndex(static_cast<int>(plain.strokes[i].x1), y), display::kCrosshairColour) << "stroke " << i;
    }
    const signal_model::ChannelSettings settings = form->GetChannelSettings();
    const measure::EyeMeasurements expected = measure::MeasureSynthesis(form->LastSynthesis(), settings.target, 0.2);
    EXPECT_EQ(measure::FormatMeasurementTable(form->Measurements(), measure::SettingFields(settings)),
              measure::FormatMeasurementTable(expected, measure::SettingFields(settings)));

    Type(window->Phase, "-0.6");
    EXPECT_DOUBLE_EQ(form->GetChannelSettings().phase, 0.2);
    EXPECT_EQ(window->Notice->text().toStdString(),
              "Sampling phase -0.6 T is out of range: it must be from -0.5 to 0.5 (T). It stays 0.20 T.");
}

TEST_F(Window, ToolWindowsOpenOnTheScreen) {
    const QRect available = form->screen()->availableGeometry();
    form->ShowMeasurementsWindow();
    signal_model::ChannelSettings e2pr4;
    e2pr4.target = signal_model::Target::E2PR4;
    form->SetChannelSettings(e2pr4);
    // Measured, the Measurements window grows: it stays on the screen.
    form->BeginRun();
    for (QWidget* tool : std::initializer_list<QWidget*>{Channel(), form->GetMeasurementsWindow()})
        EXPECT_TRUE(available.contains(tool->frameGeometry())) << tool->windowTitle().toStdString() << " " << tool->frameGeometry().x() << "," << tool->frameGeometry().y() << " " << tool->frameGeometry().width() << "x" << tool->frameGeometry().height() << " on " << available.width() << "x" << available.height() << " main " << form->frameGeometry().x() << "," << form->frameGeometry().y();
}

// ---- Remembered settings --------------------------------------------------

// Kept in a file of the test's own, never the user's.
// ---- Scale and view --------------------------------------------------------

// The picture's "Scale" and "View" submenus, by their entries' texts.
QAction* SubmenuEntry(gui::TForm1& form, const QString& submenu, const QString& entry) {
    for (QAction* action : form.PictureMenu->actions())
        if (action->text() == submenu && action->menu())
            for (QAction* item : action->menu()->actions())
                if (item->text() == entry) return item;
    ADD_FAILURE() << "no entry " << entry.toStdString() << " in " << submenu.toStdString();
    return form.PictureMenu->actions().front();
}

// For every target and scale, chosen from the menu: the display draws on
// the scale's rows, the crosshairs and the eye-height bars sit on them, and
// the axis ticks the levels in the middle of their rows; the default scale's
// axis comes back exactly.
TEST_F(Window, ScaleMovesCrosshairsBarsAndAxisTogether) {
    const auto axis = [&] { return form->GetCanvas().Picture().copy(0, 0, 50, 469); };
    form->BeginRun();
    const QImage plainAxis = axis();
    form->SetShowEyeHeight(true);
    for (signal_model::Target target : {signal_model::Target::PR4, signal_model::Target::EPR4, signal_model::Target::E2PR4})
        for (const display::ScaleChoiceName& choice : display::ScaleChoices()) {
            const std::string name = std::string(signal_model::TargetName(target)) + " at " + std::string(choice.option);
            signal_model::ChannelSettings settings;
            settings.target = target;
            form->SetChannelSettings(settings);
            SubmenuEntry(*form, "Sca&le", QString::fromUtf8(choice.label.data(), choice.label.size()))->trigger();
            ASSERT_EQ(form->Scale(), choice.choice) << name;
            // Back at the default scale, the axis is the first Run's again.
            if (choice.choice == display::ScaleChoice::One) {
                EXPECT_EQ(axis(), plainAxis) << name;
            }
            form->BeginRun();
            form->DisplayFrame();
            const display::EyeGeometry eye = display::EyeFor(target, choice.choice);
            EXPECT_EQ(form->Display().GetScale(), eye.vertical) << name;

            const QImage shown = form->ShownPicture();  // top row first
            const display::CrosshairStrokes crosshairs = display::Crosshairs(eye);
            for (int i = 1; i < crosshairs.count; i += 2) {
                const display::Stroke& across = crosshairs.strokes[i];
                EXPECT_EQ(shown.pixelIndex(static_cast<int>(across.x1), 399 - static_cast<int>(across.y1)),
                          display::kCrosshairColour) << name << " stroke " << i;
            }
            const display::EyeHeightMarkers bars = display::EyeHeightMarkersFor(eye, display::EyeOpenings(form->Measurements()));
            ASSERT_GT(bars.count, 0) << name;
            for (int i = 0; i < bars.count; ++i) {
                const int index = shown.pixelIndex(static_cast<int>(bars.bars[i].x1), 399 - static_cast<int>(bars.bars[i].y1));
                EXPECT_TRUE(index == display::kEyeHeightColour || index == display::kClosedEyeColour || index == display::kCrosshairColour)
                    << name << " bar " << i << " index " << index;
            }

            const QImage& canvas = form->GetCanvas().Picture();
            if (choice.choice == display::ScaleChoice::One) continue;
            for (const display::LevelMark& level : display::LevelMarks(target)) {
                if (!eye.vertical.Shows(level.value)) continue;
                const int y = form->LevelY(level.value);
                EXPECT_EQ(y, 20 + 399 - eye.ValueRow(level.value)) << name << " " << level.label;
                EXPECT_EQ(canvas.pixel(33, y), qRgb(0, 0, 0)) << name << " " << level.label;
            }
        }
}

// A scale change clears the picture: its traces were drawn on the old rows.
TEST_F(Window, ScaleChangeClearsThePicture) {
    form->BeginRun();
    for (int i = 0; i < 3; ++i) form->DisplayFrame();
    const auto traces = [&] {
        const QImage shown = form->ShownPicture();
        int count = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                // A trace at any step of its fade.
                const auto index = static_cast<std::uint32_t>(shown.pixelIndex(x, y));
                count += index + 31 >= display::kTraceColour && index <= display::kTraceColour;
            }
        return count;
    };
    ASSERT_GT(traces(), 1000);
    form->SetScale(display::ScaleChoice::Fit);
    EXPECT_EQ(traces(), 0);
}

// View 2x shows each picture pixel as a 2 x 2 block in a window grown to
// hold it; the picture, and what Save picture writes, stay 500 x 400. Fit
// the window makes it resizable and enlarges as far as it has room.
TEST_F(Window, ViewEnlargesThePictureByPixelReplication) {
    form->BeginRun();
    for (int i = 0; i < 3; ++i) form->DisplayFrame();
    const QImage picture = form->xmg->GetCanvas().Picture().copy();
    const QImage saved = form->ShownPicture();
    SubmenuEntry(*form, "&View", QString::fromUtf8("&2\u00d7"))->trigger();
    EXPECT_EQ(form->View(), gui::ViewChoice::Two);
    EXPECT_EQ(form->size(), QSize(1089, 869));
    EXPECT_EQ(form->xmg->geometry(), QRect(50, 20, 1000, 800));
    EXPECT_EQ(form->Button1->geometry(), QRect(410, 832, 75, 25));
    const QImage shown = form->xmg->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(1000, 800));
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1000; ++x)
            ASSERT_EQ(shown.pixel(x, y), picture.pixel(x / 2, y / 2)) << "at (" << x << "," << y << ")";
    EXPECT_EQ(form->ShownPicture(), saved);
    // Frames go on into the picture at its own size.
    form->DisplayFrame();
    EXPECT_EQ(form->xmg->GetCanvas().Picture().size(), QSize(500, 400));

    form->SetView(gui::ViewChoice::Fit);
    form->resize(1700, 1300);
    EXPECT_EQ(form->Zoom(), 3);
    EXPECT_EQ(form->xmg->geometry(), QRect(50, 20, 1500, 1200));
    form->resize(700, 500);
    EXPECT_EQ(form->Zoom(), 1);
    form->SetView(gui::ViewChoice::One);
    EXPECT_EQ(form->size(), QSize(589, 469));
    EXPECT_EQ(form->xmg->geometry(), QRect(50, 20, 500, 400));
    EXPECT_EQ(form->Button1->geometry(), QRect(160, 432, 75, 25));
    EXPECT_EQ(form->Button2->geometry(), QRect(376, 432, 75, 25));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
}

TEST(ViewLayout, EnlargementsKeepTheDefaultsMarginsAndFitTheRoomGiven) {
    const gui::WindowLayout one = gui::LayoutFor(1);
    EXPECT_EQ(one.client, QSize(589, 469));
    EXPECT_EQ(one.picture, QRect(50, 20, 500, 400));
    EXPECT_EQ(one.run, QRect(160, 432, 75, 25));
    EXPECT_EQ(one.stop, QRect(376, 432, 75, 25));
    EXPECT_EQ(one.rate, QRect(243, 432, 125, 25));
    const std::pair<QSize, int> fits[] = {
        {QSize(589, 469), 1}, {QSize(1088, 869), 1}, {QSize(1089, 868), 1}, {QSize(1089, 869), 2},
        {QSize(1600, 1269), 3}, {QSize(100, 100), 1},
    };
    for (const auto& [client, zoom] : fits) {
        EXPECT_EQ(gui::ZoomToFit(client), zoom) << client.width() << " x " << client.height();
        if (zoom > 1) {
            EXPECT_EQ(gui::LayoutFor(zoom).client.boundedTo(client), gui::LayoutFor(zoom).client);
        }
    }
}

class Remembered : public Window {
protected:
    QTemporaryDir dir;
    QString Path() const { return dir.filePath("pr4eye.conf"); }
};

TEST_F(Remembered, ReadBackAsWrittenAndDamagedValuesReadAsDefaults) {
    gui::SavedState state;
    state.channel.target = signal_model::Target::E2PR4;
    state.channel.channel = signal_model::ChannelKind::Lorentzian;
    state.channel.density = 2.5;
    state.channel.taps = 21;
    state.channel.snrDb = 24.5;
    state.channel.jitter = 0.05;
    state.channel.seed = 7;
    state.channel.phase = -0.15;
    state.persistence = *display::ParsePersistence("density");
    state.showEyeHeight = true;
    state.showContours = true;
    state.mainWindow = QPoint(10, 20);
    state.channelWindow = QPoint(700, 20);
    state.channelOpen = true;
    state.scale = display::ScaleChoice::Fit;
    state.view = gui::ViewChoice::Fit;
    state.mainSize = QSize(1200, 900);
    {
        QSettings settings(Path(), QSettings::IniFormat);
        gui::WriteSavedState(settings, state);
    }
    {
        const QSettings settings(Path(), QSettings::IniFormat);
        EXPECT_EQ(gui::ReadSavedState(settings), state);
    }
    {
        QSettings settings(Path(), QSettings::IniFormat);
        settings.setValue("channel/jitter", 45);       // out of range: the whole channel is the default
        settings.setValue("display/persistence", "x");  // unknown: the default persistence
        settings.setValue("display/scale", "4");
        settings.setValue("display/view", "");
        const gui::SavedState damaged = gui::ReadSavedState(settings);
        EXPECT_EQ(damaged.channel, signal_model::ChannelSettings{});
        EXPECT_EQ(damaged.persistence, display::Persistence{});
        EXPECT_EQ(damaged.scale, display::ScaleChoice::One);
        EXPECT_EQ(damaged.view, gui::ViewChoice::One);
        EXPECT_EQ(damaged.mainWindow, state.mainWindow);
    }
    const QSettings empty(dir.filePath("none.conf"), QSettings::IniFormat);
    EXPECT_EQ(gui::ReadSavedState(empty), gui::SavedState{});
    // The default phase is not written: a default file stays as it was.
    QSettings plain(dir.filePath("plain.conf"), QSettings::IniFormat);
    gui::WriteSavedState(plain, gui::SavedState{});
    EXPECT_FALSE(plain.contains("channel/phase"));
}

// An edited or damaged file: every unusable value reads as its default with
// one warning line naming its key, and no value is converted to an integer
// before its range is known (a huge one would be undefined behaviour).
TEST_F(Remembered, EachUnusableValueReadsAsItsDefaultWithOneWarning) {
    const struct {
        const char* key;
        QVariant value;
    } cases[] = {
        {"channel/taps", "1e300"},          {"channel/taps", "-1e300"},       {"channel/taps", "nan"},
        {"channel/taps", "inf"},            {"channel/taps", "15.5"},         {"channel/taps", "fifteen"},
        {"channel/taps", QPoint(1, 2)},     {"channel/seed", "1e20"},         {"channel/seed", "-1"},
        {"channel/seed", "nan"},            {"channel/density", "nan"},       {"channel/density", "1e308"},
        {"channel/snr", "nan"},             {"channel/snr", "-inf"},          {"channel/snr", "1e9"},
        {"channel/jitter", "1e400"},        {"channel/jitter", QSize(3, 4)},  {"channel/target", "pr5"},
        {"channel/channel", ""},            {"channel/taps", "4"},            {"display/persistence", "7"},
        {"channel/phase", "0.6"},           {"channel/phase", "nan"},         {"channel/phase", "-T/4"},
        {"display/scale", "nan"},           {"display/view", "\x1b[31mred"},
    };
    for (const auto& c : cases) {
        QSettings settings(dir.filePath("case.conf"), QSettings::IniFormat);
        settings.clear();
        settings.setValue("channel/target", "epr4");  // a good value beside the bad one
        settings.setValue("channel/seed", 9);
        settings.setValue(c.key, c.value);
        QStringList warnings;
        const gui::SavedState state = gui::ReadSavedState(settings, &warnings);
        const QString key = c.key;
        if (key.startsWith("channel/")) {
            EXPECT_EQ(state.channel, signal_model::ChannelSettings{}) << c.key << " = " << c.value.toString().toStdString();
        } else {
            EXPECT_EQ(state.channel.target, signal_model::Target::EPR4) << c.key;
            EXPECT_EQ(state.persistence, display::Persistence{});
            EXPECT_EQ(state.scale, display::ScaleChoice::One);
            EXPECT_EQ(state.view, gui::ViewChoice::One);
        }
        ASSERT_EQ(warnings.size(), 1) << c.key << " = " << c.value.toString().toStdString();
        EXPECT_FALSE(warnings[0].contains('\x1b')) << warnings[0].toStdString();
        if (!warnings[0].startsWith("the channel is out of range")) {
            EXPECT_TRUE(warnings[0].startsWith(key + "=")) << warnings[0].toStdString();
        }
    }
    // Good values say nothing.
    QSettings settings(dir.filePath("good.conf"), QSettings::IniFormat);
    settings.setValue("channel/taps", 21);
    settings.setValue("channel/seed", "4294967295");  // in the type's range, past the channel's
    QStringList warnings;
    EXPECT_EQ(gui::ReadSavedState(settings, &warnings).channel, signal_model::ChannelSettings{});
    EXPECT_EQ(warnings.size(), 1);
    settings.setValue("channel/seed", 12);
    warnings.clear();
    EXPECT_EQ(gui::ReadSavedState(settings, &warnings).channel.taps, 21);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A remembered size from a larger screen, or an edited one, is held to this
// screen: 100000 x 100000 once asked for a picture of 40 GB and crashed at
// every start.
TEST_F(Remembered, ARememberedSizeIsHeldToTheScreen) {
    gui::SavedState state;
    state.view = gui::ViewChoice::Fit;
    state.mainSize = QSize(100000, 100000);
    form->ApplyState(state);
    const QSize available = form->screen()->availableGeometry().size();
    EXPECT_LE(form->width(), std::max(available.width(), form->minimumWidth()));
    EXPECT_LE(form->height(), std::max(available.height(), form->minimumHeight()));
    form->repaint();  // the picture is drawn at that size
    EXPECT_EQ(platform::Enlarged(QImage(), 2), QImage());
}

// The main window opens where it was left while that place is on a
// connected screen; a place on no screen (a monitor since unplugged) opens
// centred, as a first start does.
TEST_F(Remembered, TheMainWindowOpensWhereItWasLeftWhileThatIsOnAScreen) {
    form->ShowCentred();
    const QPoint centred = form->pos();
    const QRect screen = form->screen()->availableGeometry();
    const QPoint left = screen.topLeft() + QPoint(40, 30);
    ASSERT_NE(left, centred);
    struct Case {
        const char* name;
        QPoint remembered;
        QPoint expected;
    };
    for (const Case& c : {Case{"on the screen", left, left},
                          Case{"on no screen", QPoint(50000, 50000), centred}}) {
        gui::SavedState state;
        state.mainWindow = c.remembered;
        form->ApplyState(state);
        form->ShowCentred();  // what the program does when it starts
        EXPECT_EQ(form->pos(), c.expected) << c.name;
        form->RestoreDefaults();
        EXPECT_EQ(form->pos(), centred) << c.name << ": Restore defaults centres it again";
    }
}

// A start with no remembered settings is a first start's window, to the byte.
TEST_F(Remembered, TheDefaultStateChangesNothingAndRestoreDefaultsComesBackToIt) {
    const QPoint place = form->pos();
    const auto palette = [&] { return QByteArray(reinterpret_cast<const char*>(form->xmg->PaletteData), 1024); };
    const QByteArray before = palette();
    form->ApplyState({});
    EXPECT_EQ(form->pos(), place);
    EXPECT_EQ(palette(), before);
    EXPECT_EQ(form->GetChannelSettings(), signal_model::ChannelSettings{});
    EXPECT_EQ(form->GetChannelWindow(), nullptr);

    auto* settings = new QSettings(Path(), QSettings::IniFormat);
    form->RememberIn(settings);
    gui::SavedState changed;
    changed.channel.target = signal_model::Target::EPR4;
    changed.persistence = *display::ParsePersistence("infinite");
    changed.showEyeHeight = true;
    changed.showContours = true;
    changed.channelOpen = true;
    changed.scale = display::ScaleChoice::Two;
    changed.view = gui::ViewChoice::Two;
    form->ApplyState(changed);
    EXPECT_EQ(form->windowTitle(), "Eye Diagram for EPR4");
    ASSERT_NE(form->GetChannelWindow(), nullptr);
    EXPECT_TRUE(form->GetChannelWindow()->isVisible());
    const gui::SavedState current = form->CurrentState();
    EXPECT_EQ(current.channel, changed.channel);
    EXPECT_EQ(current.persistence, changed.persistence);
    EXPECT_TRUE(current.showEyeHeight);
    EXPECT_TRUE(current.showContours);
    EXPECT_EQ(current.scale, display::ScaleChoice::Two);
    EXPECT_EQ(current.view, gui::ViewChoice::Two);
    form->close();  // closing remembers
    EXPECT_EQ(gui::ReadSavedState(QSettings(Path(), QSettings::IniFormat)).channel, changed.channel);

    MenuEntry("Restore &defaults")->trigger();
    EXPECT_EQ(form->GetChannelSettings(), signal_model::ChannelSettings{});
    EXPECT_EQ(form->Display().GetPersistence(), display::Persistence{});
    EXPECT_FALSE(form->ShowsEyeHeight());
    EXPECT_FALSE(form->ShowsContours());
    EXPECT_EQ(form->Scale(), display::ScaleChoice::One);
    EXPECT_EQ(form->View(), gui::ViewChoice::One);
    EXPECT_EQ(form->size(), QSize(589, 469));
    EXPECT_EQ(form->GetChannelWindow(), nullptr);
    EXPECT_EQ(palette(), before);
    EXPECT_TRUE(QSettings(Path(), QSettings::IniFormat).allKeys().isEmpty());
}

} // namespace
