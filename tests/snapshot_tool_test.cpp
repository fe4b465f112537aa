// pr4eye-snapshot as a user runs it: the pictures it writes and how it refuses
// bad input without touching an existing file or leaving a temporary one.
#include "app/DisplayPalette.h"
#include "app/FrameRenderer.h"
#include "app/SignalModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#ifndef PR4EYE_SNAPSHOT
#error "PR4EYE_SNAPSHOT must name the tool"
#endif

namespace {

struct Result {
    int exitCode;
    QString out;
    QString err;
};

Result RunTool(const QStringList& args, const QString& workDir = {}) {
    QProcess p;
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.start(PR4EYE_SNAPSHOT, args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

class SnapshotTool : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
    QStringList Entries() const { return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
};

// The picture the N-th frame of the first Run presents, drawn through the library.
std::vector<std::uint8_t> ExpectedPicture(std::uint32_t frames) {
    ResetRandom();
    BuildPulseTable();
    SynthesizeWaveform();
    std::vector<std::uint8_t> store(kPictureRowBytes * kPictureHeight, 0), shown(store);
    const auto rows = raster::BuildRowTable(store.data(), kPictureRowBytes, kPictureHeight);
    for (std::uint32_t f = 0; f < frames; ++f) RenderFrame(rows.data(), [&] { shown = store; });
    return shown;
}

TEST_F(SnapshotTool, WritesThePresentedPictureAsAPalettisedPng) {
    for (std::uint32_t frames : {0u, 1u, 40u}) {
        const QString out = Path(QString("eye%1.png").arg(frames));
        const Result r = RunTool({"--frames", QString::number(frames), "--output", out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(out)) << "names the file it wrote: " << r.out.toStdString();
        QImage image(out);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        ASSERT_EQ(image.size(), QSize(500, 400));
        std::uint8_t palette[kPaletteBytes] = {};
        WriteDisplayPalette(palette);
        ASSERT_EQ(image.colorCount(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.color(i), qRgb(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2])) << "entry " << i;
        const auto want = ExpectedPicture(frames);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x)
                ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * kPictureRowBytes + x])
                    << "frames " << frames << " at image (" << x << "," << y << ")";
    }
}

TEST_F(SnapshotTool, DefaultsToEyePngWith64Frames) {
    const Result r = RunTool({}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage image(Path("eye.png"));
    ASSERT_FALSE(image.isNull());
    const auto want = ExpectedPicture(64);
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 500; ++x) ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * kPictureRowBytes + x]);
    EXPECT_EQ(RunTool({"--help"}).exitCode, 0);
    EXPECT_TRUE(RunTool({"--help"}).out.contains("--frames"));
}

TEST_F(SnapshotTool, WindowRendersTheWholeMainWindowWithAxisAndTraces) {
    const QString out = Path("window.png");
    const Result r = RunTool({"--window", "--frames", "5", "--output", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage shot(out);
    ASSERT_EQ(shot.size(), QSize(589, 469));
    // The image at client (50, 20): the border, and the frame's picture inside.
    const auto want = ExpectedPicture(5);
    std::uint8_t palette[kPaletteBytes] = {};
    WriteDisplayPalette(palette);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            const std::uint8_t index = want[(399 - y) * kPictureRowBytes + x];
            ASSERT_EQ(shot.pixel(50 + x, 20 + y), qRgb(palette[4 * index], palette[4 * index + 1], palette[4 * index + 2]))
                << "at image (" << x << "," << y << ")";
        }
    // The axis left of it: column 40 from y 70 to 369, black.
    for (int y = 70; y < 370; ++y) ASSERT_EQ(shot.pixel(40, y), qRgb(0, 0, 0)) << "axis at y " << y;
}

TEST_F(SnapshotTool, RefusesBadInputWithOneLineAndWritesNothing) {
    const QString existing = Path("keep.png");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const struct {
        QStringList args;
        const char* mentions;
    } cases[] = {
        {{"--frames", "abc"}, "abc"},
        {{"--frames", "-1"}, "-1"},
        {{"--frames", "+5"}, "+5"},
        {{"--frames", "12x"}, "12x"},
        {{"--frames", " 12"}, "12"},
        {{"--frames", "4294967296"}, "4294967296"},
        {{"--frames", ""}, "--frames"},
        {{"--frames"}, "--frames"},
        {{"--output"}, "--output"},
        {{"--colour", "red"}, "--colour"},
        {{"--window=yes"}, "--window=yes"},
        {{"extra"}, "extra"},
        {{"--output", Path("missing/eye.png")}, "missing"},
        {{"--output", Path("folder")}, "directory"},
    };
    for (const auto& c : cases) {
        QStringList args = c.args;
        if (!args.contains("--output")) args << "--output" << existing;
        const Result r = RunTool(args, dir.path());
        const std::string what = args.join(' ').toStdString();
        EXPECT_NE(r.exitCode, 0) << what;
        EXPECT_EQ(r.err.count('\n'), 1) << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.mentions)) << what << ": " << r.err.toStdString();
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "precious") << what;
        EXPECT_EQ(Entries(), (QStringList{"folder", "keep.png"})) << what;
    }
}

TEST_F(SnapshotTool, RefusesAnOutputItMayNotWrite) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop root";
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner);
    const Result r = RunTool({"--frames", "1", "--output", Path("locked/eye.png")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("locked/eye.png")) << r.err.toStdString();
    EXPECT_TRUE(QDir(Path("locked")).isEmpty());
}

TEST_F(SnapshotTool, ReplacesAnExistingFileOnlyWithACompletePicture) {
    const QString out = Path("eye.png");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    ASSERT_EQ(RunTool({"--frames", "3", "--output", out}).exitCode, 0);
    EXPECT_FALSE(QImage(out).isNull());
    EXPECT_EQ(Entries(), QStringList{"eye.png"});
}

} // namespace
