// pr4eye-snapshot as a user runs it: the pictures it writes and how it refuses
// bad input without touching an existing file or leaving a temporary one.
#include "measure/ChannelMeasurements.h"
#include "display/DisplayPalette.h"
#include "image/Ximage3.h"
#include "display/EyeDisplay.h"
#include "display/FrameRenderer.h"
#include "signal/SignalModel.h"
#include "signal/WaveformStream.h"
#include "signal/ReadChannel.h"

#include "tests/ToolRun.h"
#include "measure/CursorHistograms.h"
#include "measure/EyeMargins.h"
#include "measure/EyeStatistics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <unistd.h>

#ifndef PR4EYE_SNAPSHOT
#error "PR4EYE_SNAPSHOT must name the tool"
#endif

namespace {

using Result = ToolResult;

// The tests start the tool through this one wrapper, so the program under test is the one the
// build passes in as PR4EYE_SNAPSHOT. An empty workDir is the default; tests that depend on where
// a relative file name lands pass the temporary directory. The launcher words name a command that
// runs the tool, as when taskset pins it to one core.
Result RunTool(const QStringList& args, const QString& workDir = {}, const QStringList& launcher = {}) {
    return RunProgram(PR4EYE_SNAPSHOT, args, workDir, launcher);
}

// GoogleTest makes a new fixture object for each test, so each test starts with its own empty
// temporary directory, which QTemporaryDir removes with the object. Tests may therefore reuse
// names such as eye.png without seeing one another's files.
class SnapshotTool : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
    // QDir sorts by name unless told otherwise, so a test can compare this list with a literal one
    // as long as the literal is in name order too.
    QStringList Entries() const { return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
};

// The picture the N-th frame of the first Run presents, drawn through the library.
std::vector<std::uint8_t> ExpectedPicture(std::uint32_t frames) {
    // The random state, the pulse table and the waveform are global to this process, while the
    // tool starts as a new process on each run. Starting over here makes a second call, or a call
    // from a later test, give the picture a fresh tool gives.
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::SynthesizeWaveform();
    // The copy is made while the store is still all zero, so with frames == 0, when nothing is
    // presented, the expected picture is colour 0 everywhere rather than an empty vector.
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0), shown(store);
    // The row table is built from the address of the store's bytes. The store must keep its size
    // from here on, since a reallocation would leave the rows pointing at freed memory; copying it
    // to the shown picture does not move it.
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    // The picture is copied inside the callback, at the moment the frame is presented. Whatever
    // RenderFrame may do to the store after the callback is then not part of the result, and with
    // several frames the last one presented wins.
    for (std::uint32_t f = 0; f < frames; ++f) display::RenderFrame(rows.data(), [&] { shown = store; });
    return shown;
}

// The same with a channel and its target's crosshairs at its sampling
// phase; the first Run's synthesis goes to *synthesis when given.
std::vector<std::uint8_t> ExpectedPicture(std::uint32_t frames, const signal_model::ChannelSettings& channel,
                                          signal_model::Synthesis* synthesis = nullptr) {
    // This overload synthesizes through ReadChannel and hands the result to the display by
    // assigning the global waveform, because the RenderFrame call below takes no waveform
    // argument. The global keeps this channel's waveform after the return, so later code that
    // wants another one has to synthesize again.
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const signal_model::Synthesis made = signal_model::ReadChannel(channel).Synthesize();
    signal_model::Waveform = made.waveform;
    // The copy is made before any frame is drawn, so a caller that needs the synthesis and not the
    // picture can pass frames = 0 and ignore the returned vector.
    if (synthesis) *synthesis = made;
    // The crosshairs get the channel's target and phase, the same two settings the tool receives
    // as options. With crosshairs for another phase the traces would still agree and the pixel
    // comparison would fail at the crosses.
    const display::CrosshairStrokes crosshairs =
        display::Crosshairs(display::EyeFor(channel.target, display::ScaleChoice::One, channel.phase));
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0), shown(store);
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    for (std::uint32_t f = 0; f < frames; ++f) display::RenderFrame(rows.data(), [&] { shown = store; }, crosshairs);
    return shown;
}

// Empty parts are dropped, so the file's final newline adds no extra entry and a file of a header
// and n rows gives n + 1 lines. A blank line inside the file would vanish as well.
QStringList ReadLines(const QString& path) {
    QFile f(path);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. A file that
    // does not open therefore marks the test failed and gives an empty list, so callers check the
    // size before they index the lines.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Compares the written file with the library's picture pixel by pixel, as palette indices and not
// as colours. Two indices that happen to share a colour would still be told apart.
TEST_F(SnapshotTool, WritesThePresentedPictureAsAPalettisedPng) {
    // Zero frames checks the picture before anything is presented, one frame the first drawing,
    // and forty a run in which many frames have been drawn over one another.
    for (std::uint32_t frames : {0u, 1u, 40u}) {
        const QString out = Path(QString("eye%1.png").arg(frames));
        const Result r = RunTool({"--frames", QString::number(frames), "--output", out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(out)) << "names the file it wrote: " << r.out.toStdString();
        QImage image(out);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.format(), QImage::Format_Indexed8);
        ASSERT_EQ(image.size(), QSize(500, 400));
        // A palette entry takes four bytes, of which the first three are the red, green and blue
        // passed to qRgb below. Entry 2, for example, is read from bytes 8, 9 and 10; the fourth
        // byte is not compared.
        std::uint8_t palette[display::kPaletteBytes] = {};
        display::WriteDisplayPalette(palette);
        ASSERT_EQ(image.colorCount(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.color(i), qRgb(palette[4 * i], palette[4 * i + 1], palette[4 * i + 2])) << "entry " << i;
        const auto want = ExpectedPicture(frames);
        // The store's rows run from the bottom up and the image's from the top down, so image row
        // 0 is store row 399 and image row 399 is store row 0. Rows are kPictureRowBytes apart in
        // the store, which is why that constant and not the width of 500 is the stride.
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x)
                ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * display::kPictureRowBytes + x])
                    << "frames " << frames << " at image (" << x << "," << y << ")";
    }
}

// The picture and counts the N-th frame of the first Run presents under a
// persistence, drawn through the library: under any but the default, each
// kFramesPerWaveform frames go on with the next waveform of the sequence.
struct PersistentRun {
    std::vector<std::uint8_t> picture;
    // Laid out like the picture, with the same bottom-up rows and the same stride, so one index
    // finds a pixel's colour and its count.
    std::vector<std::uint32_t> counts;
};
// Follows the same path as ExpectedPicture but through an EyeDisplay object, which carries the
// persistence and the counts from frame to frame. The object has to live across the whole loop; a
// new one for each frame would lose what had built up.
PersistentRun ExpectedRun(std::uint32_t frames, const display::Persistence& persistence) {
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::SynthesizeWaveform();
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0), shown(store);
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    display::EyeDisplay display;
    display.SetPersistence(persistence, rows.data());
    signal_model::WaveformSequence sequence{signal_model::ChannelSettings{}};
    // Declared outside the loop because the waveform pointer refers to its samples for many frames
    // after the one that fetched them. Inside the loop body the samples would be destroyed at the
    // end of that frame.
    signal_model::Synthesis fresh;
    const float* waveform = signal_model::Waveform.data();
    for (std::uint32_t f = 0; f < frames; ++f) {
        // The first waveform is the Run's own, hence f > 0. With 47 frames to a waveform, 300
        // frames change it at f = 47, 94, 141, 188, 235 and 282, so seven waveforms are drawn.
        // Under the default persistence the Run's waveform stays for the whole run.
        if (persistence != display::Persistence{} && f > 0 && f % signal_model::kFramesPerWaveform == 0) {
            fresh = sequence.Next();
            // The pointer is taken again after each assignment, since assigning a new synthesis
            // may move its samples to another buffer.
            waveform = fresh.waveform.data();
        }
        display.RenderFrame(rows.data(), [&] { shown = store; }, display::Crosshairs(display::kPr4Eye), waveform);
    }
    return {shown, display.Counts()};
}

// Each case runs the tool once and checks the palette, the picture and, where asked for, the
// counts against ExpectedRun with the equivalent library setting.
TEST_F(SnapshotTool, PersistenceModesWriteTheirPicturesAndCounts) {
    // This array shares its name with the display namespace. The qualified names below still work
    // because a name before :: is looked up among namespaces and types, not variables; without the
    // :: it means the array.
    std::uint8_t display[display::kPaletteBytes] = {}, density[display::kPaletteBytes] = {};
    display::WriteDisplayPalette(display);
    display::WriteDisplayPalette(density);
    // The ramp is written over a palette that already holds the display colours. In the opposite
    // order the display colours would cover the ramp.
    display::WriteDensityRamp(density);
    // The first two rows spell the default in two ways and so share one expected setting. The
    // density row runs long enough for its largest count to pass 300, which the last check of the
    // loop needs.
    const struct {
        QStringList args;
        std::uint32_t frames;
        display::Persistence persistence;
        const std::uint8_t* palette;
    } cases[] = {
        {{"--fade-every", "1"}, 40, display::Persistence{}, display},  // exactly the default picture
        {{"--persistence", "31f"}, 40, display::Persistence{}, display},
        {{"--fade-every", "4"}, 40, display::Persistence::Frames(4), display},
        {{"--persistence", "infinite"}, 30, display::Persistence::Infinite(), display},
        {{"--persistence", "density", "--counts", "counts.png"}, 300, display::Persistence::Density(), density},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        const QString out = Path("eye.png");
        QStringList args = c.args;
        // The table holds a bare file name, which the tool would place in its working directory.
        // It is replaced by a path in the temporary directory, in a copy of the arguments, so the
        // table itself stays unchanged.
        if (args.contains("--counts")) args[args.indexOf("--counts") + 1] = Path("counts.png");
        const Result r = RunTool(args + QStringList{"--frames", QString::number(c.frames), "--output", out});
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err.toStdString();
        const QImage image(out);
        ASSERT_EQ(image.colorCount(), 256) << what;
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.color(i), qRgb(c.palette[4 * i], c.palette[4 * i + 1], c.palette[4 * i + 2]))
                << what << " entry " << i;
        const PersistentRun want = ExpectedRun(c.frames, c.persistence);
        // For the default persistence the EyeDisplay object and the plain RenderFrame function
        // have to draw the same picture. This ties the two expected-picture helpers together, so
        // an error in ExpectedRun cannot go unnoticed by agreeing only with the tool.
        if (c.persistence == display::Persistence{}) {
            ASSERT_EQ(want.picture, ExpectedPicture(c.frames)) << what;
        }
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x)
                ASSERT_EQ(image.pixelIndex(x, y), want.picture[(399 - y) * display::kPictureRowBytes + x])
                    << what << " at image (" << x << "," << y << ")";
        if (!c.args.contains("--counts")) continue;
        EXPECT_TRUE(r.out.contains(Path("counts.png"))) << r.out.toStdString();
        const QImage counts(Path("counts.png"));
        ASSERT_EQ(counts.size(), QSize(500, 400));
        ASSERT_EQ(counts.format(), QImage::Format_Grayscale16);
        std::uint16_t largest = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 500; ++x) {
                // Format_Grayscale16 stores one 16-bit value per pixel, so the scan line is read
                // as 16-bit numbers and indexed by x directly. The library's count is 32 bits
                // wide, so the equality below can hold only while the counts stay under 65536.
                const std::uint16_t v = reinterpret_cast<const std::uint16_t*>(counts.constScanLine(y))[x];
                ASSERT_EQ(v, want.counts[(399 - y) * display::kPictureRowBytes + x]) << "counts at image (" << x << "," << y << ")";
                largest = std::max(largest, v);
            }
        // With 300 frames, a count above 300 means that some pixel was counted more than once in a
        // frame. It is also more than eight bits can hold, so a file with clipped 8-bit counts
        // would fail here.
        EXPECT_GT(largest, 300);
    }
}

// With noise, frames draw fresh waveforms: after a few thousand frames the
// counts hold traces seen once, and the worker thread changes nothing,
// whether it shares one core with the frames or has one of its own.
TEST_F(SnapshotTool, FreshDataShowsRareTracesTheSameOnOneCoreAndTwo) {
    // Without taskset there is no way here to hold the tool to one core, so the test is skipped
    // rather than reported as passed.
    if (QStandardPaths::findExecutable("taskset").isEmpty()) GTEST_SKIP() << "taskset is not installed";
    // The list ends with --output on purpose: what is appended in the two runs below must begin
    // with the picture's file name.
    const QStringList args{"--snr", "24", "--persistence", "density", "--frames", "3000", "--output"};
    const Result both = RunTool(args + QStringList{Path("a.png"), "--counts", Path("a-counts.png")});
    ASSERT_EQ(both.exitCode, 0) << both.err.toStdString();
    // The same arguments again, apart from the file names, but with the process held to core 0,
    // where the worker and the frames have to take turns. The empty braces keep the default
    // working directory.
    const Result one = RunTool(args + QStringList{Path("b.png"), "--counts", Path("b-counts.png")}, {},
                               {"taskset", "-c", "0"});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    const QImage counts(Path("a-counts.png"));
    ASSERT_EQ(counts.format(), QImage::Format_Grayscale16);
    EXPECT_EQ(counts, QImage(Path("b-counts.png")));
    EXPECT_EQ(QImage(Path("a.png")), QImage(Path("b.png")));
    // Starts at the largest 16-bit value and skips pixels that no trace reached. If the counts
    // were all zero it would stay 0xFFFF and the check for 1 would fail, so an empty picture
    // cannot pass.
    std::uint16_t smallest = 0xFFFF;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            const std::uint16_t v = reinterpret_cast<const std::uint16_t*>(counts.constScanLine(y))[x];
            if (v != 0) smallest = std::min(smallest, v);
        }
    EXPECT_EQ(smallest, 1);
}

// Sets the same channel twice, once as library settings and once as options, and expects the
// picture, the waveform file and the response file to agree with what the library makes of the
// settings.
TEST_F(SnapshotTool, ChannelOptionsGiveTheLibrarysPictureWaveformAndResponse) {
    signal_model::ChannelSettings channel;
    channel.target = signal_model::Target::EPR4;
    channel.channel = signal_model::ChannelKind::Lorentzian;
    channel.density = 2.5;
    channel.taps = 21;
    channel.snrDb = 30.0;
    // The option takes percent of T and the setting a fraction, so this 0.05 matches --jitter 5 in
    // the arguments below. A change to one side has to keep that factor of 100.
    channel.jitter = 0.05;
    channel.seed = 9;
    const Result r = RunTool({"--target", "epr4", "--channel", "lorentzian", "--density", "2.5", "--taps", "21",
                              "--snr", "30", "--jitter", "5", "--seed", "9", "--frames", "20", "--output",
                              Path("eye.png"), "--waveform", Path("w.csv"), "--response", Path("r.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(Path("eye.png"));
    signal_model::Synthesis synthesis;
    // The one call yields both the picture and the synthesis behind it, so the waveform file below
    // is checked against the very samples that were drawn. Twenty frames end before the 47th,
    // where noise would bring in a fresh waveform.
    const auto want = ExpectedPicture(20, channel, &synthesis);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * display::kPictureRowBytes + x]) << "(" << x << "," << y << ")";

    const QStringList waveform = ReadLines(Path("w.csv"));
    ASSERT_EQ(waveform.size(), 1 + signal_model::kWaveformLength);
    EXPECT_EQ(waveform[0], "sample,value,level");
    for (int sample = 0; sample < signal_model::kWaveformLength; ++sample) {
        const QStringList fields = waveform[1 + sample].split(',');
        ASSERT_EQ(fields.size(), 3) << sample;
        ASSERT_EQ(fields[0].toInt(), sample);
        // Exact equality is intended: the file has to carry enough digits for the text to turn
        // back into the same float. A shorter number format would fail here even though the value
        // looks right.
        ASSERT_EQ(fields[1].toFloat(), synthesis.waveform[sample]) << "sample " << sample << " reads back exactly";
        // Levels stand only at the bit instants, ten samples apart. Sample 205 is instant 0, 215
        // is instant 1 and 7205 is instant (7205 - 205) / 10 = 700, which makes 701 of them; in
        // the other rows the third field has to be empty.
        const bool instant = sample >= 205 && sample <= 7205 && sample % 10 == 5;
        if (instant)
            ASSERT_EQ(fields[2].toDouble(), synthesis.instantLevels[(sample - 205) / 10]) << sample;
        else
            ASSERT_TRUE(fields[2].isEmpty()) << sample;
    }

    // The response is taken from a new ReadChannel with the same settings. Its rows are numbered
    // by offset rather than from zero: row i of the data carries firstOffset + i.
    const signal_model::TransitionResponse response = signal_model::ReadChannel(channel).Response();
    const QStringList rows = ReadLines(Path("r.csv"));
    ASSERT_EQ(rows.size(), 1 + static_cast<int>(response.channel.size()));
    EXPECT_EQ(rows[0], "offset,channel,equalised");
    for (std::size_t i = 0; i < response.channel.size(); ++i) {
        const QStringList fields = rows[1 + static_cast<int>(i)].split(',');
        ASSERT_EQ(fields[0].toInt(), response.firstOffset + static_cast<int>(i));
        ASSERT_EQ(fields[1].toDouble(), response.channel[i]);
        ASSERT_EQ(fields[2].toDouble(), response.equalised[i]);
    }
}

TEST_F(SnapshotTool, MeasurePrintsTheTableAndMeasureJsonWritesTheFigures) {
    signal_model::ChannelSettings channel;
    channel.target = signal_model::Target::EPR4;
    channel.snrDb = 24.0;
    channel.jitter = 0.1;
    const Result r = RunTool({"--target", "epr4", "--snr", "24", "--jitter", "10", "--frames", "3", "--output",
                              Path("eye.png"), "--measure", "--measure-json", Path("m.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    signal_model::Synthesis synthesis;
    // Called for the synthesis alone; zero frames draws nothing and the returned picture is
    // dropped. The helper also resets the random state, without which noise and jitter would
    // differ from the tool's.
    ExpectedPicture(0, channel, &synthesis);  // the library's first Run with these settings
    const measure::EyeMeasurements figures = measure::MeasureSynthesis(synthesis, channel.target);
    // The table alone on stdout; what was written is reported on stderr.
    EXPECT_EQ(r.out.toStdString(), measure::FormatMeasurementTable(figures, measure::SettingFields(channel)));
    EXPECT_TRUE(r.err.contains("m.json")) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(Path("eye.png")));

    QFile file(Path("m.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Gives the keys in sorted order so they can be compared with a literal list. Comparing whole
    // lists catches a key that was added as well as one that was lost, so a new figure in the JSON
    // needs its name added here.
    const auto keys = [](const QJsonObject& o) {
        QStringList k = o.keys();
        k.sort();
        return k;
    };
    EXPECT_EQ(keys(json), (QStringList{"eyes", "levels", "overall", "settings"}));
    const QJsonObject settings = json["settings"].toObject();
    // Neither a phase nor a BER was asked for, and neither has a key here. The tests that pass
    // --phase or --at-ber look for the settings phase and at_ber.
    EXPECT_EQ(keys(settings), (QStringList{"channel", "density", "jitter", "seed", "snr", "taps", "target"}));
    EXPECT_EQ(settings["target"].toString(), "epr4");
    EXPECT_EQ(settings["channel"].toString(), "ideal");
    EXPECT_EQ(settings["snr"].toDouble(), 24.0);
    EXPECT_EQ(settings["jitter"].toDouble(), 10.0);  // percent of T, as the option takes it
    EXPECT_EQ(settings["seed"].toInt(), 1);

    // Every figure reads back as the library's double, levels and eyes from the lowest up.
    const QJsonArray levels = json["levels"].toArray();
    // EPR4 has five levels, and an eye lies between each two neighbours, which gives the four eyes
    // checked further down. The size is asserted first because the loop uses the same index into
    // the library's figures.
    ASSERT_EQ(levels.size(), 5);
    for (int l = 0; l < levels.size(); ++l) {
        const QJsonObject level = levels[l].toObject();
        const measure::LevelFigures& want = figures.levels[l];
        EXPECT_EQ(keys(level), (QStringList{"count", "max", "mean", "min", "nominal", "std"}));
        EXPECT_EQ(level["nominal"].toDouble(), want.nominal);
        // The values are compared as exact doubles, which holds only if the JSON writes enough
        // digits to read back the same number.
        EXPECT_EQ(level["count"].toInt(), want.count);
        EXPECT_EQ(level["mean"].toDouble(), want.mean);
        EXPECT_EQ(level["std"].toDouble(), want.std);
        EXPECT_EQ(level["min"].toDouble(), want.min);
        EXPECT_EQ(level["max"].toDouble(), want.max);
    }
    const QJsonArray eyes = json["eyes"].toArray();
    ASSERT_EQ(eyes.size(), 4);
    for (int e = 0; e < eyes.size(); ++e) {
        const QJsonObject eye = eyes[e].toObject();
        const measure::EyeFigures& want = figures.eyes[e];
        EXPECT_EQ(keys(eye), (QStringList{"height", "height_fraction", "left_offset", "lower", "q", "right_offset",
                                          "threshold", "upper", "width"}));
        EXPECT_EQ(eye["lower"].toDouble(), want.lower);
        EXPECT_EQ(eye["upper"].toDouble(), want.upper);
        EXPECT_EQ(eye["threshold"].toDouble(), want.threshold);
        EXPECT_EQ(eye["height"].toDouble(), want.height);
        EXPECT_EQ(eye["height_fraction"].toDouble(), want.heightFraction);
        EXPECT_EQ(eye["q"].toDouble(), want.q);
        EXPECT_EQ(eye["width"].toDouble(), want.width);
        EXPECT_EQ(eye["left_offset"].toDouble(), want.leftOffset);
        EXPECT_EQ(eye["right_offset"].toDouble(), want.rightOffset);
    }
    const QJsonObject overall = json["overall"].toObject();
    EXPECT_EQ(keys(overall), (QStringList{"min_height", "min_height_eye", "min_width", "min_width_eye"}));
    EXPECT_EQ(overall["min_height"].toDouble(), figures.overall.minHeight);
    EXPECT_EQ(overall["min_height_eye"].toInt(), figures.overall.minHeightEye);
    EXPECT_EQ(overall["min_width"].toDouble(), figures.overall.minWidth);
    EXPECT_EQ(overall["min_width_eye"].toInt(), figures.overall.minWidthEye);
}

// --phase moves the crosses, not the traces, and the measurements are taken
// at the moved point; the table and the JSON name the phase.
TEST_F(SnapshotTool, PhaseMovesTheCrossesAndMeasuresThere) {
    signal_model::ChannelSettings channel;
    channel.target = signal_model::Target::EPR4;
    channel.snrDb = 24.0;
    // The phase is in units of T from the bit instant, and a negative one samples earlier: here
    // 0.15 T before it.
    channel.phase = -0.15;
    const Result r = RunTool({"--target", "epr4", "--snr", "24", "--phase", "-0.15", "--frames", "3", "--output",
                              Path("eye.png"), "--measure", "--measure-json", Path("m.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    signal_model::Synthesis synthesis;
    const auto want = ExpectedPicture(3, channel, &synthesis);
    const QImage image(Path("eye.png"));
    ASSERT_EQ(image.size(), QSize(500, 400));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * display::kPictureRowBytes + x]) << "at (" << x << "," << y << ")";
    // The phase has to be passed on here. Left at its default, the library would measure at the
    // instant and the table would not match the tool's.
    const measure::EyeMeasurements figures = measure::MeasureSynthesis(synthesis, channel.target, channel.phase);
    EXPECT_EQ(r.out.toStdString(), measure::FormatMeasurementTable(figures, measure::SettingFields(channel)));
    // The phase appears as a row of its own in the table, with the name after the last tab. This
    // is checked apart from the equality above, which would still hold if the library's formatter
    // dropped the row on both sides.
    EXPECT_TRUE(r.out.contains("\tphase\n")) << r.out.toStdString();
    QFile file(Path("m.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json["settings"].toObject()["phase"].toDouble(), -0.15);
}

// The margins come from every waveform drawn: 701 instants from each, the
// first and one more every kFramesPerWaveform frames.
TEST_F(SnapshotTool, MarginsComeFromEveryWaveformDrawnAndOnlyWhenAskedFor) {
    // 470 frames are ten full spans of 47, so the waveform changes at frames 47, 94 and so on up
    // to 423. That makes ten waveforms of 701 instants, the 7010 expected below; the next change
    // would come at frame 470, which is not drawn.
    const QStringList common{"--snr", "26", "--frames", "470", "--persistence", "density"};
    // The same run without contours or measurements. Its picture is the reference against which
    // the contour pixels are found at the end of the test.
    const Result plain = RunTool(common + QStringList{"--output", Path("plain.png")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    const Result r = RunTool(common + QStringList{"--output", Path("eye.png"), "--contours", "--bathtub",
                                                  Path("b.csv"), "--bathtub-plot", Path("b.png"), "--measure-json",
                                                  Path("m.json"), "--at-ber", "1e-9"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("margins from 7010 instants")) << r.out.toStdString();

    // The table's figures and the margins at the rate asked for.
    QFile file(Path("m.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json["settings"].toObject()["at_ber"].toDouble(), 1e-9);
    int instants = 0;
    for (const QJsonValue level : json["levels"].toArray()) instants += level.toObject()["count"].toInt();
    // An instant belongs to one level, so the level counts have to add up to every instant of the
    // ten waveforms, with none dropped and none counted twice.
    EXPECT_EQ(instants, 10 * signal_model::kInstantCount);
    for (const QJsonValue value : json["eyes"].toArray()) {
        const QJsonObject eye = value.toObject();
        // At 26 dB (sigma 0.05) some 3000 instants a level reach about 3.4
        // sigma; the 1e-9 opening lies 6 sigma in.
        EXPECT_GT(eye["height_at_ber"].toDouble(), 0.0);
        EXPECT_LT(eye["height_at_ber"].toDouble(), eye["height"].toDouble());
        EXPECT_GT(eye["width_at_ber"].toDouble(), 0.0);
        EXPECT_LT(eye["width_at_ber"].toDouble(), 1.0);
    }

    // Two eyes, a point every 0.01 T from -0.5 to 0.5.
    const QStringList lines = ReadLines(Path("b.csv"));
    // One header line and 101 points for each of the two eyes, both ends of the bit included, make
    // 203 lines.
    ASSERT_EQ(lines.size(), 1 + 2 * 101);
    EXPECT_EQ(lines[0], "eye,phase,ber,extrapolated");
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 4) << lines[i].toStdString();
        EXPECT_EQ(cells[0].toInt(), (i - 1) / 101);
        EXPECT_NEAR(cells[1].toDouble(), -0.5 + 0.01 * ((i - 1) % 101), 1e-9);
        EXPECT_GE(cells[2].toDouble(), 1e-15);
        EXPECT_LE(cells[2].toDouble(), 1.0);
        EXPECT_TRUE(cells[3] == "0" || cells[3] == "1");
    }
    // The rate at the instant is below what 7010 instants count; at the edges it is counted.
    EXPECT_EQ(lines[1 + 50].section(',', 3), "1");
    EXPECT_EQ(lines[1].section(',', 3), "0");
    EXPECT_EQ(QImage(Path("b.png")).size(), QSize(800, 560));

    // The contours only add pixels in their own colours.
    const QImage withContours(Path("eye.png")), without(Path("plain.png"));
    ASSERT_EQ(withContours.size(), without.size());
    int contourPixels = 0;
    for (int y = 0; y < without.height(); ++y)
        for (int x = 0; x < without.width(); ++x)
            if (withContours.pixelIndex(x, y) != without.pixelIndex(x, y)) {
                // The contours have to use colour indices 26 to 29. A pixel that differs with
                // another index would mean that asking for contours had changed the traces
                // themselves.
                EXPECT_GE(withContours.pixelIndex(x, y), 26);
                EXPECT_LE(withContours.pixelIndex(x, y), 29);
                ++contourPixels;
            }
    // If no contour were drawn, the two pictures would be equal and the checks in the loop would
    // not run at all. The count makes that case fail.
    EXPECT_GT(contourPixels, 100);
}

// With a phase the figures over every waveform drawn, and the margins at a
// BER, are those of the moved sampling point: here of the one waveform the
// frames draw, sampled 0.2 T after its instants.
TEST_F(SnapshotTool, PhaseMovesTheMarginsToTheSamplingPoint) {
    signal_model::ChannelSettings channel;
    channel.snrDb = 22.0;
    channel.phase = 0.2;
    const Result r = RunTool({"--snr", "22", "--phase", "0.2", "--frames", "3", "--output", Path("eye.png"),
                              "--measure-json", Path("m.json"), "--at-ber", "1e-6"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    signal_model::Synthesis synthesis;
    // Called for the synthesis; the returned picture is not used. Three frames do not reach the
    // 47th, so this one waveform is what the tool measures.
    ExpectedPicture(3, channel, &synthesis);
    const std::vector<double> levels = signal_model::TargetLevels(channel.target);
    // Builds the statistics afresh for a phase, so the moved and the nominal figures come from the
    // same samples and differ in the sampling point alone. The waveform is added once although
    // three frames draw it, since repeated frames bring no new data.
    const auto expected = [&](double phase) {
        measure::EyeStatistics statistics(levels, phase);
        statistics.Add(synthesis.waveform, synthesis.instantLevels);
        measure::EyeMeasurements figures = statistics.Figures();
        // The margin fields are filled in on top of the figures already taken, so this call has to
        // follow Figures.
        measure::AddMarginFigures(figures, measure::EyeMargins(statistics), 1e-6);
        return figures;
    };
    const measure::EyeMeasurements moved = expected(0.2), nominal = expected(0.0);
    const measure::EyeMeasurements measured = measure::MeasureSynthesis(synthesis, channel.target, 0.2);

    QFile file(Path("m.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(json["settings"].toObject()["phase"].toDouble(), 0.2);
    const QJsonArray jsonLevels = json["levels"].toArray();
    ASSERT_EQ(jsonLevels.size(), 3);
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(jsonLevels[l].toObject()["mean"].toDouble(), measured.levels[l].mean) << "level " << l;
    const QJsonArray eyes = json["eyes"].toArray();
    ASSERT_EQ(eyes.size(), 2);
    for (int e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        const QJsonObject eye = eyes[e].toObject();
        // The plain figures are held to exact equality with MeasureSynthesis. The margins at a BER
        // come from the statistics rebuilt here, and are allowed a difference of 1e-12.
        EXPECT_EQ(eye["height"].toDouble(), measured.eyes[e].height);
        EXPECT_EQ(eye["left_offset"].toDouble(), measured.eyes[e].leftOffset);
        EXPECT_NEAR(eye["height_at_ber"].toDouble(), moved.eyes[e].heightAtBer, 1e-12);
        EXPECT_NEAR(eye["width_at_ber"].toDouble(), moved.eyes[e].widthAtBer, 1e-12);
        // The instant's margins are not these.
        EXPECT_GT(std::abs(moved.eyes[e].heightAtBer - nominal.eyes[e].heightAtBer), 0.01);
    }
}

// Without arguments the tool writes eye.png into its working directory, so the run is started in
// the temporary directory; elsewhere it would leave a file behind that the fixture does not
// remove.
TEST_F(SnapshotTool, DefaultsToEyePngWith64Frames) {
    const Result r = RunTool({}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage image(Path("eye.png"));
    ASSERT_FALSE(image.isNull());
    // Sixty-four frames pass the 47th, yet the whole run is expected from one waveform: there is
    // no noise and the persistence is the default, so no fresh one is drawn.
    const auto want = ExpectedPicture(64);
    // Every seventh row is enough here, as the first test compares whole pictures. The 58 rows
    // from 0 to 399 include both the top and the bottom one.
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 500; ++x) ASSERT_EQ(image.pixelIndex(x, y), want[(399 - y) * display::kPictureRowBytes + x]);
    EXPECT_EQ(RunTool({"--help"}).exitCode, 0);
    EXPECT_TRUE(RunTool({"--help"}).out.contains("--frames"));
}

// Checks a picture of the whole window by colour, because the frame's palette indices are not
// compared here: each expected index is first turned into its palette colour. Picture pixel (0, 0)
// lies at window pixel (50, 20).
TEST_F(SnapshotTool, WindowRendersTheWholeMainWindowWithAxisAndTraces) {
    const QString out = Path("window.png");
    const Result r = RunTool({"--window", "--frames", "5", "--output", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage shot(out);
    ASSERT_EQ(shot.size(), QSize(589, 469));
    // The image at client (50, 20): the border, and the frame's picture inside.
    const auto want = ExpectedPicture(5);
    std::uint8_t palette[display::kPaletteBytes] = {};
    display::WriteDisplayPalette(palette);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x) {
            const std::uint8_t index = want[(399 - y) * display::kPictureRowBytes + x];
            ASSERT_EQ(shot.pixel(50 + x, 20 + y), qRgb(palette[4 * index], palette[4 * index + 1], palette[4 * index + 2]))
                << "at image (" << x << "," << y << ")";
        }
    // The axis left of it: column 40 from y 70 to 369, black.
    for (int y = 70; y < 370; ++y) ASSERT_EQ(shot.pixel(40, y), qRgb(0, 0, 0)) << "axis at y " << y;
}

// --scale 1 is the default to the byte, picture and window; another scale
// draws the traces on its rows, and the window's axis then marks the levels.
TEST_F(SnapshotTool, ScaleOneIsTheDefaultAndFitMovesTracesAndAxis) {
    // Reads the raw bytes, so the comparison below covers the whole file and not just the decoded
    // pixels. A file that cannot be opened gives an empty array.
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QStringList e2pr4{"--target", "e2pr4", "--frames", "3"};
    for (const QStringList& args : {QStringList{"--frames", "3"}, QStringList{"--window", "--frames", "2"}, e2pr4}) {
        ASSERT_EQ(RunTool(args + QStringList{"--output", Path("plain.png")}).exitCode, 0);
        ASSERT_EQ(RunTool(args + QStringList{"--scale", "1", "--output", Path("one.png")}).exitCode, 0);
        EXPECT_EQ(read(Path("one.png")), read(Path("plain.png"))) << args.join(' ').toStdString();
        // Two unreadable files would both read as empty and compare equal. This check rules that
        // out.
        ASSERT_FALSE(read(Path("one.png")).isEmpty());
    }

    // The picture at Fit: what the display library draws on Fit's rows.
    ASSERT_EQ(RunTool(e2pr4 + QStringList{"--scale", "fit", "--output", Path("fit.png")}).exitCode, 0);
    signal_model::ChannelSettings channel;
    channel.target = signal_model::Target::E2PR4;
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    signal_model::Waveform = signal_model::ReadChannel(channel).Synthesize().waveform;
    std::vector<std::uint8_t> store(display::kPictureRowBytes * display::kPictureHeight, 0), shown(store);
    const auto rows = raster::BuildRowTable(store.data(), display::kPictureRowBytes, display::kPictureHeight);
    display::EyeDisplay display;
    // The scale is set before the first frame, and the crosshairs below are made for the same
    // choice. With two different choices the crosses would not lie on the rows where the traces
    // pass.
    display.SetScale(display::VerticalScaleFor(signal_model::Target::E2PR4, display::ScaleChoice::Fit));
    const display::CrosshairStrokes crosshairs = display::Crosshairs(display::EyeFor(signal_model::Target::E2PR4, display::ScaleChoice::Fit));
    for (int f = 0; f < 3; ++f) display.RenderFrame(rows.data(), [&] { shown = store; }, crosshairs);
    const QImage fit(Path("fit.png"));
    ASSERT_EQ(fit.size(), QSize(500, 400));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(fit.pixelIndex(x, y), shown[(399 - y) * display::kPictureRowBytes + x]) << "at (" << x << "," << y << ")";

    // The window at Fit: an axis tick in the middle of each level's row.
    ASSERT_EQ(RunTool(e2pr4 + QStringList{"--window", "--scale", "fit", "--output", Path("fitw.png")}).exitCode, 0);
    const QImage window(Path("fitw.png"));
    ASSERT_EQ(window.size(), QSize(589, 469));
    const display::EyeGeometry eye = display::EyeFor(signal_model::Target::E2PR4, display::ScaleChoice::Fit);
    for (const display::LevelMark& level : display::LevelMarks(signal_model::Target::E2PR4)) {
        // ValueRow counts from the bottom of the picture, which starts 20 pixels down in the
        // window. Row 399 gives y = 20 and row 0 gives y = 419.
        const int y = 20 + 399 - eye.ValueRow(level.value);
        EXPECT_EQ(window.pixel(33, y), qRgb(0, 0, 0)) << level.label;
        // Two pixels above the tick the same column must not be black. Without this a solid black
        // column at x = 33 would pass for ticks at every level.
        EXPECT_NE(window.pixel(33, y - 2), qRgb(0, 0, 0)) << level.label;
    }
}

// A name with a newline or an escape sequence in a message cannot split its
// line or reach the terminal raw, whichever message names it.
TEST_F(SnapshotTool, NamesInMessagesAreQuotedOnOneLine) {
    // Holds a line break and a terminal colour sequence. The hex escape ends at the bracket, which
    // is not a hex digit, so the string has a single escape character there.
    const QString odd = QString::fromUtf8("new\nline\x1b[31m");
    struct Case {
        const char* name;
        QStringList args;
    };
    // The three cases fail at different files: a palette that does not exist, an output whose
    // folder does not exist and a capture that does not exist. The quoting is thus checked in
    // three messages.
    for (const Case& c : {Case{"palette", {"--palette", Path(odd + ".pal"), "--output", Path("a.png")}},
                          Case{"output", {"--output", Path(odd + "/a.png")}},
                          Case{"input", {"--input", Path(odd + ".csv"), "--output", Path("a.png")}}}) {
        const Result r = RunTool(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        const std::string err = r.err.toStdString();
        ASSERT_FALSE(err.empty()) << c.name;
        // The first newline has to be the last character, which says in one comparison that the
        // message is one line and that the line is ended.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": " << err;
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << c.name << ": " << err;
        // The doubled backslashes make this plain text: the message has to spell out \x0a and \x1b
        // as four visible characters each.
        EXPECT_NE(err.find("new\\x0aline\\x1b[31m"), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(SnapshotTool, PaletteFileReplacesTheDisplayColours) {
    // A 10-byte file would black out every colour past its third: refused
    // with the window's own line, and nothing written.
    const QString shortPalette = Path("short.pal");
    {
        // The inner block matters: the file is closed, and its buffered bytes written out, when f
        // goes out of scope, before the tool is started to read it.
        QFile f(shortPalette);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is given because the data contains zero bytes. Without it QByteArray would
        // take the literal as a C string and stop at the first one, after three bytes.
        f.write(QByteArray("\x01\x02\x03\x00\x0d\x0a\x1a\x00\xff\xee", 10));
    }
    const QString out = Path("eye.png");
    const Result r = RunTool({"--frames", "2", "--palette", shortPalette, "--output", out});
    EXPECT_EQ(r.exitCode, 1);
    // The whole error text is compared, with the library supplying the wording, so the tool and
    // the window cannot come to say different things about the same file.
    EXPECT_EQ(r.err.toStdString(),
              "pr4eye-snapshot: " + image::Ximage3::ShortPaletteMessage(shortPalette.toStdString(), 10) + "\n");
    EXPECT_FALSE(QFile::exists(out));

    // A whole file in window mode: the shown picture takes its colours.
    const QString full = Path("full.pal");
    {
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(1024, '\0');
        // Entry i becomes the grey 255 - i, so no two indices share a colour and the colour of a
        // pixel tells its index: 245 is index 10 and 255 is index 0. The fourth byte of an entry
        // stays zero.
        for (int i = 0; i < 256; ++i) bytes[4 * i] = bytes[4 * i + 1] = bytes[4 * i + 2] = static_cast<char>(255 - i);
        f.write(bytes);
    }
    const Result w = RunTool({"--window", "--frames", "1", "--palette", full, "--output", out});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    const QImage shot(out);
    EXPECT_EQ(shot.pixel(50, 20), qRgb(245, 245, 245));  // the border, colour 10
    EXPECT_EQ(shot.pixel(50 + 250, 20 + 5), qRgb(255, 255, 255));  // background, colour 0
}

// Each case has to end with a failing exit code and a single line that contains the given text,
// and has to leave the directory as it was before the run.
TEST_F(SnapshotTool, RefusesBadInputWithOneLineAndWritesNothing) {
    const QString existing = Path("keep.png");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    // Gives the cases a path that exists but is a directory, which fails in another way than a
    // path that does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const struct {
        QStringList args;
        const char* mentions;
    } cases[] = {
        // What the options alone refuse is tested in-process (snapshot_options_test);
        // a few of those here show that the tool prints the one line and exits.
        {{"--frames", "abc"}, "abc"},
        {{"--colour", "red"}, "--colour"},
        {{"--snr", "-3"}, "--snr must be from 0 to 60"},
        {{"--scale", "huge"}, "--scale wants one of 1|2|3|fit, not 'huge'"},
        // Files are looked at only by the tool itself.
        {{"--output", Path("missing/eye.png")}, "missing"},
        {{"--palette", Path("none.pal")}, "none.pal"},
        {{"--palette", Path("folder")}, "directory"},
        {{"--output", Path("folder")}, "directory"},
        {{"--waveform", Path("w.csv"), "--response", Path("r.csv"), "--frames", "x"}, "--frames"},
        {{"--waveform", Path("missing/w.csv")}, "missing"},
        {{"--measure", "--output", "-"}, "both --output and --measure want it"},
        {{"--measure", "--measure-json", "-"}, "both --measure and --measure-json want it"},
        {{"--output", "-", "--waveform", "-"}, "both --output and --waveform want it"},
        {{"--measure-json", Path("missing/m.json")}, "missing"},
        // A capture that cannot be read names its file (the bad captures are
        // tested in-process in capture_test).
        {{"--input", Path("none.csv"), "--waveform", Path("w.csv")}, "none.csv: No such file"},
        {{"--input", Path("folder")}, "folder: is a directory"},
        {{"--timing-plot", Path("t.png")}, "--timing-plot draws the timing loop of a capture's bit clock; it needs --input"},
        {{"--histogram", Path("missing/h.csv")}, "missing"},
        {{"--histogram", Path("h.csv"), "--cursor-time", "0.6"}, "--cursor-time wants a number from -0.5 to 0.5"},
        {{"--histogram", Path("h.csv"), "--cursor-level", "1x"}, "--cursor-level wants a number"},
        {{"--cursor-level", "0.5"}, "--cursor-level places a cursor of the histograms; it needs --histogram"},
    };
    for (const auto& c : cases) {
        QStringList args = c.args;
        // A case without its own output is pointed at the existing file, so a tool that opened its
        // output before checking the rest would destroy the contents compared below.
        if (!args.contains("--output")) args << "--output" << existing;
        // The tool runs inside the temporary directory, so a file written under a relative or
        // default name would also show up in the listing below.
        const Result r = RunTool(args, dir.path());
        const std::string what = args.join(' ').toStdString();
        EXPECT_NE(r.exitCode, 0) << what;
        EXPECT_EQ(r.err.count('\n'), 1) << what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.mentions)) << what << ": " << r.err.toStdString();
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "precious") << what;
        // The listing is checked after each case, so the run that left something behind is the one
        // named. It would show w.csv, r.csv or h.csv if a refused run had already created one of
        // them.
        EXPECT_EQ(Entries(), (QStringList{"folder", "keep.png"})) << what;
    }
}

// Makes a folder without write permission and expects the tool to name both the file and the
// reason, leaving the folder empty.
TEST_F(SnapshotTool, RefusesAnOutputItMayNotWrite) {
    // Permissions do not stop root, so as root the tool runs as nobody.
    QStringList prefix;
    if (geteuid() == 0) {
        if (QStandardPaths::findExecutable("setpriv").isEmpty()) GTEST_SKIP() << "running as root without setpriv";
        // The prefix holds the changing of user and the tool's own path, so the tool's arguments
        // can simply follow it. Its first entry is the program to start and the rest are that
        // program's arguments.
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PR4EYE_SNAPSHOT};
        QProcess probe;
        // Tries the tool with --help as the other user first. If the build folder is closed to
        // that user, the real run would fail for a reason this test is not about, so the test is
        // skipped.
        probe.start(prefix.first(), prefix.mid(1) + QStringList{"--help"});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            GTEST_SKIP() << "running as root, and nobody may not run the tool from this build folder";
    }
    // A temporary directory is normally open to its owner alone. The other user has to be able to
    // pass through it, or the refusal would come from this directory and not from the locked one
    // inside.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                          QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    ASSERT_TRUE(QDir(dir.path()).mkdir("locked"));
    // Read and execute but no write permission, even for the owner: the folder can be entered and
    // listed, but no file can be created in it. When the tests do not run as root, the owner's
    // missing write bit is the one that counts.
    QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QStringList args = {"--frames", "1", "--output", Path("locked/eye.png")};
    QProcess p;
    if (prefix.isEmpty()) {
        p.start(PR4EYE_SNAPSHOT, args);
    } else {
        p.start(prefix.first(), prefix.mid(1) + args);
    }
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_TRUE(err.contains("locked/eye.png")) << err.toStdString();
    // Leaves out the first letter so that both Permission and permission match.
    EXPECT_TRUE(err.contains("ermission")) << "names the reason: " << err.toStdString();
    EXPECT_TRUE(QDir(Path("locked")).isEmpty());
}

// Starts from a file that is no picture and expects a readable one in its place afterwards. The
// listing then shows that a successful run, like a refused one, leaves no second file beside it.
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

// The tool's own --waveform read back as a capture at 10 samples per bit
// gives the synthesis's eye: the same heights, widths and level values, over
// the capture's every instant rather than the window's 701.
TEST_F(SnapshotTool, ItsOwnWaveformReadBackGivesTheSynthesissMeasurements) {
    const Result model = RunTool({"--frames", "1", "--output", Path("model.png"), "--waveform", Path("w.csv"),
                                  "--measure-json", Path("model.json")});
    ASSERT_EQ(model.exitCode, 0) << model.err.toStdString();
    // Column 2 is the value in the file's sample, value, level rows. The samples per bit are given
    // and not estimated, so the recovered bits fall on the instants of the synthesis.
    const Result capture = RunTool({"--frames", "1", "--output", Path("capture.png"), "--input", Path("w.csv"),
                                    "--column", "2", "--samples-per-bit", "10", "--measure-json", Path("capture.json")});
    ASSERT_EQ(capture.exitCode, 0) << capture.err.toStdString();
    EXPECT_TRUE(capture.out.contains("w.csv: 796 bits, samples per bit 10.0000 (given), gain 1.000, offset")) << capture.out.toStdString();
    const auto read = [&](const QString& name) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    const QJsonObject want = read("model.json");
    const QJsonObject got = read("capture.json");
    const QJsonObject input = got["settings"].toObject()["input"].toObject();
    EXPECT_EQ(input["file"].toString(), Path("w.csv"));
    EXPECT_EQ(input["samples_per_bit"].toDouble(), 10.0);
    EXPECT_EQ(input["samples_per_bit_source"].toString(), "given");
    EXPECT_NEAR(input["gain"].toDouble(), 1.0, 1e-6);
    EXPECT_NEAR(input["offset"].toDouble(), 0.0, 1e-6);
    EXPECT_EQ(input["timing"].toString(), "track");
    // The input block belongs to captures. A run on the model's own signal must not have one.
    EXPECT_FALSE(want["settings"].toObject().contains("input"));
    for (const char* part : {"eyes", "levels"}) {
        const QJsonArray a = want[part].toArray(), b = got[part].toArray();
        ASSERT_EQ(a.size(), b.size());
        // Goes through the keys the model's figures have, so a figure added later is compared
        // without a change here, unless it depends on the number of instants like the three
        // skipped below.
        for (int i = 0; i < a.size(); ++i)
            for (const QString& key : a[i].toObject().keys()) {
                if (key == "count" || key == "q" || key == "std") continue;  // more instants; spreads of ~1e-7
                EXPECT_NEAR(b[i].toObject()[key].toDouble(), a[i].toObject()[key].toDouble(), 1e-5)
                    << part << " " << i << " " << key.toStdString();
            }
    }
    // Level 1 is the middle one of the three. Its count has to be larger because the capture is
    // measured over its whole length and not just the 701 instants of the window.
    EXPECT_GT(got["levels"].toArray()[1].toObject()["count"].toInt(), want["levels"].toArray()[1].toObject()["count"].toInt());
}

// The head's pulse of a capture: the tool's own ideal PR4 waveform read back,
// whose transition response is sinc(t) + sinc(t - 1) = sin(pi t) / (pi t (1 -
// t)): peak 4 / pi, PW50 1.6394 T, and for that pulse EPR4's (1 + D) / 2
// shaping halves the noise PR4 leaves alone. Without --pulse nothing of it
// shows.
TEST_F(SnapshotTool, MeasuresTheHeadsPulseOfACapture) {
    ASSERT_EQ(RunTool({"--frames", "1", "--output", Path("model.png"), "--waveform", Path("w.csv")}).exitCode, 0);
    // At 10 samples per bit, a rate of 1e9 samples a second makes T = 10 ns. The rate is what
    // allows the pulse width to be given in seconds as well as in bits.
    const QStringList input{"--frames", "1", "--input", Path("w.csv"), "--column", "2", "--samples-per-bit", "10",
                            "--sample-rate", "1e9"};
    const Result plain = RunTool(input + QStringList{"--output", Path("plain.png"), "--measure-json", Path("plain.json")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // Output files are named in this text too, so the plain run's files must not have pulse in
    // their names, or the check would fail for that reason.
    EXPECT_FALSE(plain.out.contains("pulse")) << plain.out.toStdString();
    const Result run = RunTool(input + QStringList{"--output", Path("eye.png"), "--measure-json", Path("m.json"),
                                                   "--pulse-plot", Path("pulse.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("w.csv: pulse: PW50 1.6")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Least noise gain EPR4")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("wrote " + Path("pulse.png"))) << run.out.toStdString();
    EXPECT_EQ(QImage(Path("pulse.png")).size(), QSize(800, 560));

    const auto read = [&](const QString& name) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    EXPECT_FALSE(read("plain.json").contains("pulse"));
    const QJsonObject pulse = read("m.json")["pulse"].toObject();
    EXPECT_NEAR(pulse["pw50"].toDouble(), 1.6394, 0.02 * 1.6394);
    EXPECT_NEAR(pulse["pw50_seconds"].toDouble(), 1.6394e-8, 0.02 * 1.6394e-8);  // T = 10 ns
    // The peak of the stated pulse lies at t = 1/2, where sin(pi / 2) / (pi * 1/4) = 4 / pi, about
    // 1.273. The tolerance of two percent allows about 0.025 either way, and both polarities have
    // to give the same height.
    EXPECT_NEAR(pulse["taa_positive"].toDouble(), 4.0 / M_PI, 0.02 * 4.0 / M_PI);
    EXPECT_NEAR(pulse["taa_negative"].toDouble(), 4.0 / M_PI, 0.02 * 4.0 / M_PI);
    EXPECT_NEAR(pulse["asymmetry"].toDouble(), 0.0, 0.005);
    EXPECT_NEAR(pulse["baseline_shift"].toDouble(), 0.0, 0.005);
    // Scaled to a peak of 1 the pulse is (1 + D) pi / 4 at the instants.
    EXPECT_NEAR(pulse["noise_gain_pr4"].toDouble(), 16.0 / (M_PI * M_PI), 0.02 * 16.0 / (M_PI * M_PI));
    EXPECT_NEAR(pulse["noise_gain_epr4"].toDouble(), 8.0 / (M_PI * M_PI), 0.02 * 8.0 / (M_PI * M_PI));
    EXPECT_EQ(pulse["least_noise_gain"].toString(), "epr4");
}

// A PR4 signal at 6.5 samples per bit, gain 0.3 and offset -0.05: levels
// sinc-interpolated over 64 bits, from a fixed pattern, as raw floats.
void WriteSincCapture(const QString& path) {
    QFile capture(path);
    // A failure here returns from this helper alone and the calling test goes on, where the tool's
    // exit code then fails for want of a capture.
    ASSERT_TRUE(capture.open(QIODevice::WriteOnly));
    const int bits = 3000;
    std::vector<double> levels(bits);
    std::uint32_t state = 12345;
    double nrz[3] = {1, 1, 1};
    for (int k = 0; k < bits; ++k) {
        // The arithmetic wraps at 32 bits, which is well defined for unsigned numbers, and the
        // start value is fixed, so the pattern is the same on each run and platform. The top bit
        // of the state decides the polarity below.
        state = state * 1664525u + 1013904223u;
        // The oldest value has to be moved first. In the opposite order the new bit would be
        // copied through all three places and the level would come out as zero.
        nrz[2] = nrz[1], nrz[1] = nrz[0], nrz[0] = (state >> 31) ? 1.0 : -1.0;
        // Half the difference between this bit and the one two before it, which gives -1, 0 or 1.
        // A bit of 1 with -1 two places back gives 1, for example, and two equal bits give 0.
        levels[k] = (nrz[0] - nrz[2]) / 2;
    }
    // 3000 bits at 6.5 samples each make 19500 samples.
    std::vector<float> samples(static_cast<std::size_t>(bits * 6.5));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // The sample's time in bits. Sample 13 falls exactly on bit 2, where the sinc's formula
        // would divide zero by zero; the test for u == k in the sum below puts in its limit, 1.
        const double u = n / 6.5;
        double v = 0;
        // The sum takes 128 bits around the sample and is cut off at the ends of the pattern. Near
        // the ends fewer terms remain, so the signal there is less exact than in the middle.
        for (int k = std::max(0, int(u) - 64); k < std::min(bits, int(u) + 64); ++k)
            v += levels[k] * (u == k ? 1.0 : std::sin(M_PI * (u - k)) / (M_PI * (u - k)));
        // Moves the levels -1, 0 and 1 to -0.35, -0.05 and 0.25. The tool has to find this gain
        // and offset again from the samples.
        samples[n] = static_cast<float>(0.3 * v - 0.05);
    }
    capture.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * sizeof(float)));
    capture.close();
}

// A capture of its own through the tool: the eye in the density view with
// its counts, the recovered waveform at ten samples per bit, and the line
// that says what was recovered.
TEST_F(SnapshotTool, ShowsACapturesEyeAndSaysWhatItRecovered) {
    WriteSincCapture(Path("capture.f32"));
    // Neither the samples per bit nor the gain is given, so the tool has to estimate both. The
    // line it prints is compared below with the numbers WriteSincCapture used.
    const Result r = RunTool({"--input", Path("capture.f32"), "--persistence", "density", "--counts", Path("counts.png"),
                              "--frames", "20", "--output", Path("eye.png"), "--waveform", Path("w.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("capture.f32: ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("samples per bit 6.5000 (estimated), gain 0.300, offset -0.050, timing tracked"))
        << r.out.toStdString();
    const QImage counts(Path("counts.png"));
    ASSERT_FALSE(counts.isNull());
    // 20 frames of 15 windows: the busiest pixel holds at most 300 traces,
    // and the traces cross at the levels.
    ASSERT_EQ(counts.format(), QImage::Format_Grayscale16);
    int busiest = 0;
    for (int y = 0; y < counts.height(); ++y) {
        const auto* row = reinterpret_cast<const quint16*>(counts.constScanLine(y));
        for (int x = 0; x < counts.width(); ++x) busiest = std::max<int>(busiest, row[x]);
    }
    EXPECT_GT(busiest, 20);
    EXPECT_LE(busiest, 300);
    const QStringList lines = ReadLines(Path("w.csv"));
    // The capture has 3000 bits and the recovered waveform ten samples for each, so this allows
    // fewer than a hundred bits to be lost.
    ASSERT_GT(lines.size(), 10 * 2900);
    EXPECT_EQ(lines[0], "sample,value,level");
    // Instants at 5 + 10 k carry their decided level, and sit on it.
    for (int k = 100; k < 110; ++k) {
        const QStringList cells = lines[1 + 10 * k + 5].split(',');
        ASSERT_EQ(cells.size(), 3);
        EXPECT_EQ(cells[0].toInt(), 10 * k + 5);
        EXPECT_NEAR(cells[1].toDouble(), cells[2].toDouble(), 0.02) << lines[1 + 10 * k + 5].toStdString();
        // Sample 10 k lies between instants and has no level, so its row ends with the comma
        // before the empty field.
        EXPECT_TRUE(lines[1 + 10 * k].endsWith(','));
    }
}

// The timing loop's picture and its points beside a capture's eye, which
// stays the picture it is without them.
TEST_F(SnapshotTool, TimingPlotWritesTheLoopsPictureOrItsPoints) {
    WriteSincCapture(Path("capture.f32"));
    const QStringList eye{"--input", Path("capture.f32"), "--frames", "2"};
    // The same eye without a timing plot. Its file is compared byte for byte with the eye written
    // beside the plot, so drawing the plot must not change the frames.
    ASSERT_EQ(RunTool(eye + QStringList{"--output", Path("alone.png")}).exitCode, 0);
    const Result picture = RunTool(eye + QStringList{"--output", Path("eye.png"), "--timing-plot", Path("timing.png")});
    ASSERT_EQ(picture.exitCode, 0) << picture.err.toStdString();
    EXPECT_TRUE(picture.out.contains("wrote " + Path("timing.png"))) << picture.out.toStdString();
    const QImage plot(Path("timing.png"));
    ASSERT_FALSE(plot.isNull());
    EXPECT_EQ(plot.size(), QSize(800, 560));
    QFile alone(Path("alone.png")), withPlot(Path("eye.png"));
    ASSERT_TRUE(alone.open(QIODevice::ReadOnly) && withPlot.open(QIODevice::ReadOnly));
    EXPECT_EQ(alone.readAll(), withPlot.readAll());

    // Any case of .csv gives the points.
    const Result points = RunTool(eye + QStringList{"--output", Path("eye2.png"), "--timing-plot", Path("timing.CSV")});
    ASSERT_EQ(points.exitCode, 0) << points.err.toStdString();
    const QStringList lines = ReadLines(Path("timing.CSV"));
    ASSERT_GT(lines.size(), 100);
    EXPECT_EQ(lines[0], "bit,phase_bits,frequency_percent");
    // Starts below zero so that a first point at bit 0 passes the check for rising bit numbers.
    double lastBit = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 3) << lines[i].toStdString();
        const double bit = cells[0].toDouble();
        EXPECT_GT(bit, lastBit) << lines[i].toStdString();
        lastBit = bit;
        // A steady clock: the phase stays within a tenth of a bit of the
        // mean clock's, the frequency within a percent of its rate.
        EXPECT_LT(std::abs(cells[1].toDouble()), 0.1) << lines[i].toStdString();
        EXPECT_LT(std::abs(cells[2].toDouble()), 1.0) << lines[i].toStdString();
    }
    EXPECT_LT(lastBit, 3000);
    // Together with the upper bound this says that the points reach close to the end of the
    // 3000-bit capture and do not run past it.
    EXPECT_GT(lastBit, 2500);
}

// The histograms at the cursors hold every waveform the frames drew once:
// the Run's and then one fresh waveform per 47 frames, the picture's and the
// window's run alike, with the cursors where the options put them.
TEST_F(SnapshotTool, HistogramHoldsTheCursorsOverEveryWaveformDrawn) {
    signal_model::ChannelSettings channel;
    channel.target = signal_model::Target::EPR4;
    channel.snrDb = 20.0;
    // The cursor time of 0.19 lies between two sample positions, which are 0.1 T apart. The
    // expected histogram below is taken at 0.2, the nearest one, so the tool has to round and not
    // cut off.
    const QStringList common{"--target", "epr4", "--snr", "20", "--frames", "100", "--cursor-time", "0.19",
                             "--cursor-level", "0.25"};
    const Result picture = RunTool(common + QStringList{"--output", Path("eye.png"), "--histogram", Path("h.csv")});
    ASSERT_EQ(picture.exitCode, 0) << picture.err.toStdString();
    EXPECT_TRUE(picture.out.contains("wrote " + Path("h.csv"))) << picture.out.toStdString();
    const Result window =
        RunTool(common + QStringList{"--window", "--output", Path("window.png"), "--histogram", Path("w.csv")});
    ASSERT_EQ(window.exitCode, 0) << window.err.toStdString();

    // Frames 0..46 draw the Run's waveform, 47..93 the first fresh one, 94..99 the second.
    signal_model::ResetRandom();
    signal_model::BuildPulseTable();
    const std::vector<double> levels = signal_model::TargetLevels(channel.target);
    measure::EyeStatistics expected(levels);
    // The level is set before the first waveform is added, so the crossings of all three waveforms
    // are counted at 0.25.
    expected.SetCursorLevel(0.25);
    const signal_model::Synthesis run = signal_model::ReadChannel(channel).Synthesize();
    expected.Add(run.waveform, run.instantLevels);
    // The sequence supplies the waveforms after the Run's own. A hundred frames change the
    // waveform at 47 and 94, so it is asked twice and three waveforms are counted.
    signal_model::WaveformSequence sequence(channel);
    for (int w = 0; w < 2; ++w) {
        const signal_model::Synthesis fresh = sequence.Next();
        expected.Add(fresh.waveform, fresh.instantLevels);
    }
    const QStringList lines = ReadLines(Path("h.csv"));
    // ReadLines drops the final newline, so it is put back before the text is compared with the
    // library's.
    EXPECT_EQ(lines.join('\n').toStdString() + "\n", measure::CursorHistogramCsv(expected, measure::OffsetIndexOfTime(0.2)));
    EXPECT_EQ(ReadLines(Path("w.csv")), lines);

    // The columns, and counts that add up: every instant once among "all",
    // each level's among its own; 200 crossing bins across the bit.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], "histogram,level,low,high,count");
    std::uint64_t all = 0, perLevel = 0, crossings = 0;
    int crossingRows = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        ASSERT_EQ(cells.size(), 5) << lines[i].toStdString();
        const std::uint64_t count = cells[4].toULongLong();
        // Rows are of two kinds. A value row counts instants, either for all levels together or
        // for one of them, and a crossing row counts passes through the cursor level.
        if (cells[0] == "value") {
            (cells[1] == "all" ? all : perLevel) += count;
        } else {
            ASSERT_EQ(cells[0], "crossing");
            EXPECT_EQ(cells[1], "0.25");
            ++crossingRows;
            crossings += count;
        }
    }
    // Three waveforms of 701 instants make 2103. The sum over the single levels has to be the
    // same, as each instant belongs to one level.
    EXPECT_EQ(all, 3u * measure::kInstantCount);
    EXPECT_EQ(perLevel, all);
    EXPECT_EQ(crossingRows, measure::kCrossingBinsPerBit);
    EXPECT_GT(crossings, 0u);
    // The 200 crossing bins divide the bit from -0.5 to 0.5 into steps of 0.005 T, so the last one
    // runs from 0.495 to 0.5.
    EXPECT_TRUE(lines.last().startsWith("crossing,0.25,0.495,0.5,"));

    // By default: the instant, and the first eye's threshold.
    const Result plain = RunTool({"--frames", "3", "--output", Path("plain.png"), "--histogram", Path("p.csv")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    // The random state is reset again because the synthesis above has moved it on. The pulse table
    // built earlier in this test is still in place.
    signal_model::ResetRandom();
    measure::EyeStatistics pr4(signal_model::TargetLevels(signal_model::Target::PR4));
    // PR4's lowest eye lies between the levels -1 and 0, so its threshold is -0.5, which is where
    // the level cursor stands without an option.
    pr4.SetCursorLevel(-0.5);
    const signal_model::Synthesis first = signal_model::ReadChannel(signal_model::ChannelSettings{}).Synthesize();
    pr4.Add(first.waveform, first.instantLevels);
    // Offset index 5 is the bit instant, the position of the time cursor when --cursor-time is not
    // given.
    EXPECT_EQ(ReadLines(Path("p.csv")).join('\n').toStdString() + "\n", measure::CursorHistogramCsv(pr4, 5));
    EXPECT_TRUE(ReadLines(Path("p.csv")).last().startsWith("crossing,-0.5,0.495,0.5,"));
}

} // namespace
