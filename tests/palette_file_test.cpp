// Palette files, the open-file dialog, rotated canvas fonts and component
// registration. The dialog is Qt's own, driven by the test like a user.
#include "image/Ximage3.h"
#include "platform/Exception.h"
#include "platform/FileDialog.h"
#include "platform/Registration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTimer>
#ifdef PR4EYE_DESIGNER_PLUGIN
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#endif

#include <array>
#include <cstring>
#include <functional>

namespace {

// Byte i is (37 * i + seed) mod 256, so seed 1 gives 1, 38, 75 and, at i = 7, 260 wrapped to 4.
// Because 37 is odd, 256 bytes in a row are all different, and a shifted or swapped byte shows up
// in a comparison.
QByteArray Bytes(int count, int seed = 1) {
    QByteArray b(count, '\0');
    for (int i = 0; i < count; ++i) b[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return b;
}

// Each test gets its own temporary directory, which is deleted with the fixture, so files of one
// test never meet those of another.
class PaletteFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Returns the full path. The file is flushed and closed when f goes out of scope, so the
    // caller can read it at once. The open is checked with EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    QString Write(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
};

TEST_F(PaletteFiles, ReadsRawBytesUpTo1024OverWhatIsThere) {
    // The control bytes (CR, LF, 0x1A, NUL) must arrive untranslated. Their length is given as 7
    // because the array would otherwise end at the NUL.
    const struct {
        const char* name;
        QByteArray bytes;
        std::size_t read;
    } cases[] = {
        {"exact.pal", Bytes(1024), 1024},
        {"ten.pal", Bytes(10), 10},
        {"empty.pal", {}, 0},
        {"long.pal", Bytes(1500), 1024},
        {"control.pal", QByteArray("\x0d\x0a\x1a\x0a\x0d\x00\x1a", 7), 7},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 1024> data;
        // The filler marks bytes the read must leave alone: after ten.pal, bytes 10 to 1023 still
        // have to be 0xEE.
        data.fill(0xEE);
        const auto read = image::Ximage3::ReadPaletteFile(QFile::encodeName(Write(c.name, c.bytes)).toStdString(), data.data());
        // This asks whether the read succeeded, not how much it read: empty.pal succeeds with a
        // count of 0, while the missing file below fails.
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(*read, c.read) << c.name;
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], i < c.read ? static_cast<std::uint8_t>(c.bytes[static_cast<qsizetype>(i)]) : 0xEE)
                << c.name << " byte " << i;
    }
    std::array<std::uint8_t, 1024> data{};
    EXPECT_FALSE(image::Ximage3::ReadPaletteFile(dir.filePath("missing.pal").toStdString(), data.data()));
}

TEST_F(PaletteFiles, LoadedBytesBecomeTheColoursAfterAssignPalette) {
    image::TXImage3 image(nullptr);
    const QByteArray bytes = Bytes(1024, 5);
    image::Ximage3::ReadPaletteFile(QFile::encodeName(Write("p.pal", bytes)).toStdString(), image.PaletteData);
    image.AssignPalette(0);
    const auto& colours = image.Bmp[0]->GetPalette()->Colours();
    auto byte = [&](int n) { return static_cast<std::uint8_t>(bytes[n]); };
    // Each colour takes four bytes, of which the fourth is ignored. With seed 5, colour 1 comes
    // from bytes 4, 5 and 6, which are 153, 190 and 227.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(colours[i], qRgb(byte(4 * i), byte(4 * i + 1), byte(4 * i + 2))) << i;
}

TEST(FileDialogFilter, ShowsPaletteFilesWhateverTheCaseOfTheirExtension) {
    const QStringList filters = platform::NameFiltersFor("Palette files (*.pal)|*.PAL");
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters[0].startsWith("Palette files (*.pal)"));
    QTemporaryDir dir;
    for (const char* name : {"oscfade1.pal", "COLOR1.PAL", "Mixed.Pal", "notes.txt", "pal"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The title has parentheses of its own, so the patterns are taken from after the last opening
    // one, and chopped drops the closing one.
    const QString patterns = filters[0].section('(', -1).chopped(1);
    // The file named just "pal" has to stay out, since the pattern asks for a dot before the
    // extension.
    QStringList shown = QDir(dir.path()).entryList(patterns.split(' '), QDir::Files, QDir::Name);
    EXPECT_EQ(shown, (QStringList{"COLOR1.PAL", "Mixed.Pal", "oscfade1.pal"}));
    // The input alternates titles and patterns. Semicolons become spaces, and each letter becomes
    // a set of both cases however it was written, so bmp and ICO are treated alike; a bare * stays
    // as it is.
    EXPECT_EQ(platform::NameFiltersFor("Pictures|*.bmp;*.ICO|All|*"),
              (QStringList{"Pictures (*.[bB][mM][pP] *.[iI][cC][oO])", "All (*)"}));
}

// Answers the next open-file dialog: inspect sees it, then answer picks a
// file (or null to cancel).
class LoadPalette : public PaletteFiles {
protected:
    // Call this before LoadPalette, which blocks while the dialog is open: the zero timer waits in
    // the queue and fires inside the dialog's own event loop. It serves one dialog only. The two
    // functions are copied into the timer, but whatever they capture by reference must live until
    // the dialog closes.
    void Answer(std::function<void(QFileDialog*)> inspect, std::function<QString()> answer) {
        QTimer::singleShot(0, [=] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "no file dialog is open";
            inspect(dialog);
            const QString file = answer();
            if (file.isNull()) {
                dialog->reject();
            } else {
                dialog->selectFile(file);
                // QFileDialog declares accept protected, while in QDialog it is public and
                // virtual, so the call goes through the base and still reaches the override.
                static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own accept, as OK does
            }
        });
    }
    // Gives the name without its directory, or a null string if the dialog has nothing selected.
    QString Proposed(QFileDialog* dialog) {
        return dialog->selectedFiles().isEmpty() ? QString() : QFileInfo(dialog->selectedFiles().first()).fileName();
    }
};

TEST_F(LoadPalette, ProposesColor1ThenTheLastChoiceAndReadsTheFile) {
    image::TXImage3 image(nullptr);
    const QByteArray bytes = Bytes(1024, 9);
    const QString chosen = Write("warm.pal", bytes);
    QString title, proposed;
    QStringList filters;
    Answer(
        [&](QFileDialog* d) {
            title = d->windowTitle();
            filters = d->nameFilters();
            proposed = Proposed(d);
        },
        [&] { return chosen; });
    // Returns only after the queued answer has closed the dialog, so title, filters and proposed
    // are filled in from here on.
    image.LoadPalette();
    EXPECT_EQ(title, "Open Palette File");
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters[0].startsWith("Palette files (*.pal)"));
    EXPECT_EQ(proposed, "color1.pal");
    EXPECT_EQ(image.PaletteFile, QFile::encodeName(chosen).toStdString());
    EXPECT_EQ(std::memcmp(image.PaletteData, bytes.constData(), 1024), 0);

    // The next time it proposes that choice; cancelling then changes nothing.
    Answer([&](QFileDialog* d) { proposed = Proposed(d); }, [] { return QString(); });
    image.LoadPalette();
    EXPECT_EQ(proposed, "warm.pal");
    EXPECT_EQ(image.PaletteFile, QFile::encodeName(chosen).toStdString());
}

TEST_F(LoadPalette, CancelChangesNothing) {
    image::TXImage3 image(nullptr);
    // A fresh buffer is all zeros, so a non-zero marker is needed to show that cancelling did not
    // clear it.
    image.PaletteData[0] = 42;
    Answer([](QFileDialog*) {}, [] { return QString(); });
    image.LoadPalette();
    EXPECT_TRUE(image.PaletteFile.empty());
    EXPECT_EQ(image.PaletteData[0], 42);
}

TEST_F(LoadPalette, AnUnreadableChoiceTakesTheNameButKeepsTheBytes) {
    image::TXImage3 image(nullptr);
    image.PaletteData[5] = 7;
    // The path is never written, so the dialog is accepted but the read that follows fails.
    const QString missing = dir.filePath("nothing-here.pal");
    Answer([](QFileDialog*) {}, [&] { return missing; });
    image.LoadPalette();
    EXPECT_EQ(image.PaletteFile, QFile::encodeName(missing).toStdString());
    EXPECT_EQ(image.PaletteData[5], 7);
    for (int i = 0; i < 1024; ++i)
        if (i != 5) {
            ASSERT_EQ(image.PaletteData[i], 0);
        }
}

TEST_F(LoadPalette, OpensInTheCurrentDirectoryWhenSwitchedOn) {
    const QString before = QDir::currentPath();
    // The current directory and the dialog switch both belong to the whole process. They are put
    // back before the results are checked, so that later tests start from the usual state.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    platform::SetDialogsOpenInCurrentDirectory(true);
    image::TXImage3 image(nullptr);
    image.PaletteFile = "oscfade1.pal";
    QString opened, proposed;
    Answer(
        [&](QFileDialog* d) {
            opened = d->directory().absolutePath();
            proposed = Proposed(d);
        },
        [] { return QString(); });
    image.LoadPalette();
    platform::SetDialogsOpenInCurrentDirectory(false);
    QDir::setCurrent(before);
    // Canonical paths are compared because the temporary directory may be reached through a
    // symbolic link.
    EXPECT_EQ(QDir(opened).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(proposed, "oscfade1.pal");
}

TEST(SetFontAngle, TurnsTheFontAndKeepsTheRestOfItsDescription) {
    platform::Canvas canvas([](const QRect&) {});
    canvas.SetSize(QSize(120, 120), Qt::white);
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    font.setBold(true);
    font.setItalic(true);
    canvas.Font.Assign(font);
    platform::LogFont before{};
    ASSERT_EQ(platform::GetFontDescription(canvas.Font.Handle(), sizeof before, &before), 60);

    // Angles are in tenths of a degree, so 900 is a quarter turn anticlockwise.
    image::TXImage3::SetFontAngle(canvas, 900);
    platform::LogFont after{};
    ASSERT_EQ(platform::GetFontDescription(canvas.Font.Handle(), sizeof after, &after), 60);
    EXPECT_EQ(after.lfEscapement, 900);
    EXPECT_EQ(after.lfOrientation, 900);
    EXPECT_EQ(after.lfOutPrecision, 7);
    // Starting from the old description and changing just the three expected fields lets one
    // memcmp cover all the others. Both structures were zeroed first, so no indeterminate bytes
    // are compared.
    platform::LogFont expected = before;
    expected.lfEscapement = expected.lfOrientation = 900;
    expected.lfOutPrecision = 7;
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0) << "another field changed";
    EXPECT_TRUE(canvas.Font.QtFont().styleStrategy() & QFont::PreferOutline);
    EXPECT_EQ(canvas.Font.QtFont().pixelSize(), 14);
    EXPECT_TRUE(canvas.Font.QtFont().bold());

    // Text at 900 runs upwards from its corner: taller than wide, above y.
    canvas.Brush.Style = platform::BrushStyle::Clear;
    // The corner lies near the bottom edge to leave room for the text to run upwards within the
    // 120 pixels.
    canvas.TextOut(40, 110, "MMMMMM");
    // Starts as a null rectangle, which a union ignores, so it grows into the bounding box of the
    // dark pixels.
    QRect ink;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if (qGray(canvas.Picture().pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(ink.height(), 2 * ink.width());
    EXPECT_LE(ink.bottom(), 110);
    EXPECT_GE(ink.left(), 40);

    // Back to 0: horizontal again, still outline fonts only.
    image::TXImage3::SetFontAngle(canvas, 0);
    // The upright text must be gone before measuring again, as its ink would stretch the box.
    // Going through a single pixel leaves nothing of it.
    canvas.SetSize(QSize(1, 1), Qt::white);
    canvas.SetSize(QSize(120, 120), Qt::white);
    canvas.TextOut(5, 5, "MMMMMM");
    ink = {};
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x)
            if (qGray(canvas.Picture().pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
    EXPECT_GT(ink.width(), 2 * ink.height());
    EXPECT_EQ(canvas.Font.Handle()->Description().lfOutPrecision, 7);
}

TEST(Register, FailsWithoutADesignEnvironmentAndOffersTXImage3OnSamples) {
    // This has to come before a design environment is set, because registration succeeds once
    // there is one.
    EXPECT_THROW(image::Ximage3::Register(), platform::Exception);
    QStringList seen;
    QWidget parent;
    QWidget* created = nullptr;
    // The callback refers to local variables, so it is removed again right after Register.
    platform::SetDesignEnvironment([&](const QString& page, const platform::ComponentClass& c) {
        seen << page + "/" + c.Name;
        created = c.Create(&parent);
    });
    image::Ximage3::Register();
    platform::SetDesignEnvironment({});
    // Comparing the whole list also catches a second or repeated registration.
    EXPECT_EQ(seen, QStringList{"Samples/TXImage3"});
    auto* image = dynamic_cast<image::TXImage3*>(created);
    // Also fails if the callback never ran, since created is then still null.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->BmpCount, 3);
}

TEST(DesignerPlugin, OffersTXImage3OnSamplesInTheWidgetBox) {
#ifndef PR4EYE_DESIGNER_PLUGIN
    GTEST_SKIP() << "Qt Designer's development files were missing at build time, so the plugin was not built";
#else
    QPluginLoader loader(PR4EYE_DESIGNER_PLUGIN);
    QObject* instance = loader.instance();
    // A plugin that cannot be loaded gives a null instance, and the loader's error text says why.
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(instance);
    ASSERT_NE(collection, nullptr);
    const auto widgets = collection->customWidgets();
    ASSERT_EQ(widgets.size(), 1);
    EXPECT_EQ(widgets[0]->name(), "TXImage3");
    EXPECT_EQ(widgets[0]->group(), "Samples");
    QWidget parent;
    QWidget* widget = widgets[0]->createWidget(&parent);
    auto* image = dynamic_cast<image::TXImage3*>(widget);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->BmpCount, 3);
    EXPECT_EQ(image->Bmp.size(), 3u);
#endif
}

} // namespace
