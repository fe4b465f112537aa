// pr4eye-ber: its tables read back exactly, the --snr ranges, shards that add
// up to one run, refusals that write nothing, Ctrl-C keeping what is
// finished, and worker threads that fail; on a capture file, the errors
// written into its data counted against its pattern.
#include "cli/ChannelOptions.h"
#include "cli/CommandLine.h"
#include "detect/ErrorRateTable.h"
#include "detect/Pattern.h"
#include "testkit/SyntheticCapture.h"

#include "tests/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <tuple>
#include <ostream>
#include <string>
#include <vector>

#ifndef PR4EYE_BER
#error "PR4EYE_BER must name the tool"
#endif

namespace {

using Result = ToolResult;

// Checks the error-rate tool from two sides: in process, by calling the sweep parser and the table
// writers and readers directly, and from outside, by running the built program and looking at its
// exit status, its standard error and the files it leaves. Each tool test gets a temporary
// directory of its own, so a listing of it shows what a run wrote. The expected exit statuses are
// 0 for a finished run, 2 for refused arguments or input, 1 for a failure while running and 130
// for an interrupt. The capture tests synthesise a signal from a known pattern with known flips,
// so the error count is fixed beforehand.
Result RunTool(const QStringList& args) { return RunProgram(PR4EYE_BER, args); }

// A file that does not open records a failure without ending the test; the caller then goes on
// with an empty array.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Goes through the real option parser, so the text is read as a user's argument would be. An error
// from Parse or ReadSnrSweep reaches the caller as an exception.
std::vector<std::optional<double>> Sweep(const std::string& snr) {
    cli::CommandLine cl("pr4eye-ber", "test");
    cli::AddChannelOptions(cl, cli::SnrOption::Sweep);
    std::string option = "--snr=" + snr;
    // Parse takes char**, so both arguments need writable storage that outlives the call: an array
    // here, the string's own buffer for the option.
    char program[] = "pr4eye-ber";
    char* argv[] = {program, option.data()};
    cl.Parse(2, argv);
    return cli::ReadSnrSweep(cl);
}

TEST(SnrSweep, RangesAndSinglePoints) {
    // Both ends count: (24 - 14) / 1 + 1 = 11 points.
    EXPECT_EQ(Sweep("14:24:1").size(), 11u);
    EXPECT_EQ(Sweep("24:14:-2"), (std::vector<std::optional<double>>{24, 22, 20, 18, 16, 14}));
    // The end need not fall on a step: 14.4 would pass 14.35, so the sweep stops at 14.3. The
    // comparison is exact, so each point must be the very double its literal gives, without the
    // drift of adding 0.1 again and again.
    EXPECT_EQ(Sweep("14:14.35:0.1"), (std::vector<std::optional<double>>{14, 14.1, 14.2, 14.3}));
    EXPECT_EQ(Sweep("17.5"), (std::vector<std::optional<double>>{17.5}));
    // A run without noise is one point that holds no SNR, which is different from an empty sweep.
    EXPECT_EQ(Sweep("off"), (std::vector<std::optional<double>>{std::nullopt}));
}

// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores but no spaces.
struct Refusal {
    const char* name;
    std::string snr;
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of the object's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SnrSweepRefuses : public testing::TestWithParam<Refusal> {};
TEST_P(SnrSweepRefuses, WithOneLine) { EXPECT_THROW(Sweep(GetParam().snr), cli::CommandLineError); }
// A step of -1 from 14 leads away from 24 and would not arrive; 61 lies past the 60 dB limit;
// 0:60:0.001 is well formed but would ask for 60001 points.
INSTANTIATE_TEST_SUITE_P(Ber, SnrSweepRefuses,
                         testing::Values(Refusal{"step_zero", "14:24:0"}, Refusal{"step_away", "14:24:-1"},
                                         Refusal{"two_fields", "14:24"}, Refusal{"out_of_range", "14:61:1"},
                                         Refusal{"not_numbers", "a:b:c"}, Refusal{"too_many", "0:60:0.001"}),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The tests below search the written tables for these values as text, such as min_errors=7,
// jitter=0.03 and max_bits=163840 (5 blocks of 32768 bits), so a change here has to be made there
// as well.
detect::RunSettings SomeSettings() {
    detect::RunSettings s;
    s.channel.target = signal_model::Target::EPR4;
    s.channel.channel = signal_model::ChannelKind::Lorentzian;
    s.channel.density = 2.5;
    s.channel.jitter = 0.03;
    s.rule = {7, 5 * detect::kBlockBits};
    return s;
}

TEST(Tables, RatesReadBackExactly) {
    detect::DetectionCounts some;
    // 3 blocks of 32768 bits are the 98304 that the slicer's row is searched for below.
    some.bits = 3 * detect::kBlockBits;
    some.bitErrors = 7;
    some.viterbiLevelErrors = 5;
    some.slicerLevelErrors = 123;
    // The other extreme: all 5 blocks the rule allows, and no error in them.
    detect::DetectionCounts none;
    none.bits = 5 * detect::kBlockBits;
    const std::vector<detect::PointResult> points{{14.5, some}, {30.0, none}};
    const std::string text = detect::RateTable(SomeSettings(), points, {});
    // The second argument is the name that error messages give the table.
    const detect::RateFile file = detect::ReadRateTable(text, "t.csv");
    EXPECT_TRUE(file.settings == SomeSettings());
    ASSERT_EQ(file.points.size(), 2u);
    EXPECT_EQ(file.points[0].snrDb, 14.5);
    EXPECT_EQ(file.points[0].counts, some);
    EXPECT_EQ(file.points[1].counts, none);
    // No errors: a rate of 0 with an upper bound above it.
    EXPECT_NE(text.find("\n30,viterbi,163840,0,0,0,2.3"), std::string::npos) << text;
    // The five commas in a row enclose four empty fields: bit errors, their rate and its two
    // bounds, which the table gives for viterbi alone. The slicer's 123 level errors come after
    // them.
    EXPECT_NE(text.find("\n14.5,slicer,98304,,,,,123,"), std::string::npos) << text;
}

// A block's counts with a few errors and events.
detect::DetectionCounts SomeBlock() {
    // The damage cases below look for these counts as text: block 2 at 20 dB is written as
    // 20,block,2,2,2,9, which is the block's number, its bit errors, then the level errors of
    // viterbi and slicer. The event +-+ is searched for too.
    detect::DetectionCounts c;
    c.bits = detect::kBlockBits;
    c.bitErrors = 2;
    c.viterbiLevelErrors = 2;
    c.slicerLevelErrors = 9;
    c.events = {{"+", 1}, {"+-+", 1}};
    return c;
}

TEST(Tables, ShardFilesReadBackAndRefuseOtherRuns) {
    detect::ShardCounts counts;
    counts.end = 4;
    const detect::DetectionCounts c = SomeBlock();
    // Block 2 alone is stored although the point's end is 4, so the comparison after reading
    // covers a gap in the blocks as well.
    counts.blocks[2] = c;
    const std::string text = detect::ShardTable(SomeSettings(), {1, 2}, {{20.0, counts}});
    const detect::ShardFile file = detect::ReadShardTable(text, "s.csv");
    EXPECT_EQ(file.shard.index, 1u);
    EXPECT_EQ(file.shard.count, 2u);
    ASSERT_EQ(file.points.size(), 1u);
    EXPECT_EQ(file.points[0].counts, counts);

    // Shard 0 beside shard 1 makes a complete set of two. With the other seed as the one thing
    // wrong, the refusal can come from nothing but the settings.
    detect::ShardFile other = file;
    other.shard.index = 0;
    other.settings.channel.seed = 2;
    EXPECT_THROW(detect::MergeShardFiles({other, file}, {"a", "b"}), detect::TableError);
    EXPECT_THROW(detect::MergeShardFiles({file}, {"b"}), detect::TableError);        // shard 1 missing
    EXPECT_THROW(detect::MergeShardFiles({file, file}, {"b", "b"}), detect::TableError);  // twice
    // A lone column name is neither a settings line nor a shard's last line, so the text must be
    // refused as no shard file at all.
    EXPECT_THROW(detect::ReadShardTable("snr_db\n", "x.csv"), detect::TableError);
}

// CRC-32 bit by bit, apart from the table the reader uses.
std::uint32_t ReferenceCrc32(std::string_view text) {
    // The register starts as all ones and is complemented at the end, as CRC-32 prescribes; the
    // bits of each byte are taken lowest first.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : text) {
        // Without the cast a char above 127 could be negative, and its sign extension would flip
        // the upper 24 bits of the register too.
        crc ^= static_cast<unsigned char>(ch);
        // 0 - (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial
        // is mixed in exactly when a 1 is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A shard's text with its last line made anew for the lines before it, as
// a run would have written them.
std::string Sealed(std::string lines) {
    // Long enough for the longest line: 22 characters up to the count, 20 digits, 7 for the crc32
    // label, 8 hex digits, the newline and the terminating zero make 59.
    char tail[64];
    // Both the count and the checksum cover the lines before this one and leave the last line
    // itself out.
    std::snprintf(tail, sizeof tail, "# end of shard: lines=%zu crc32=%08x\n",
                  static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), ReferenceCrc32(lines));
    return lines + tail;
}

// Changes the first occurrence. Text that is not found fails the test by name, so a change in the
// table's format shows up here and not as a damage case that damages nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // replace throws std::out_of_range for npos, which would hide the failure just recorded.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The sampling phase is named in the settings line only when set, reads back
// exactly, and keeps a run at another phase from merging with this one.
TEST(Tables, ASamplingPhaseReadsBackAndTellsRunsApart) {
    detect::DetectionCounts some;
    some.bits = detect::kBlockBits;
    some.slicerLevelErrors = 3;
    const std::vector<detect::PointResult> points{{14.5, some}};
    // SomeSettings leaves the phase at its default, so the word must not appear in the table at
    // all.
    const std::string plain = detect::RateTable(SomeSettings(), points, {});
    EXPECT_EQ(plain.find("phase"), std::string::npos) << plain;
    // A table that names no phase reads back as phase 0.
    EXPECT_EQ(detect::ReadRateTable(plain, "t.csv").settings.channel.phase, 0.0);

    detect::RunSettings moved = SomeSettings();
    moved.channel.phase = -0.35;
    const std::string text = detect::RateTable(moved, points, {});
    // The spaces at both ends of the text pin the phase's place in the line, between jitter and
    // seed.
    EXPECT_NE(text.find(" jitter=0.03 phase=-0.35 seed=1 "), std::string::npos) << text;
    EXPECT_TRUE(detect::ReadRateTable(text, "t.csv").settings == moved);
    // Equality has to take the phase into account, or runs that differ in it alone would count as
    // the same run.
    EXPECT_FALSE(moved == SomeSettings());
    // -0.75 is a number but no phase the reader accepts, while x in the next check is no number at
    // all.
    EXPECT_THROW(detect::ReadRateTable(Replaced(text, "phase=-0.35", "phase=-0.75"), "t.csv"), detect::TableError);
    EXPECT_THROW(detect::ReadRateTable(Replaced(text, "phase=-0.35", "phase=x"), "t.csv"), detect::TableError);
}

// A merge must never add a damaged or impossible shard into counts: a file
// cut short, a row lost or edited, a count no block can make, a block twice,
// settings the command line refuses. Line ends of another system are fine.
TEST(Tables, ShardFilesThatAreNotWholeOrNotPossibleAreRefused) {
    detect::ShardCounts counts;
    counts.end = 5;  // the run's last block: max_bits is 5 blocks
    const detect::DetectionCounts c = SomeBlock();
    counts.blocks[2] = c;
    counts.blocks[4] = c;
    const std::string good = detect::ShardTable(SomeSettings(), {1, 2}, {{20.0, counts}});
    // Everything before the last line is the body. Cases edit either the whole file, which leaves
    // the old checksum in place, or the body, which is then sealed again.
    const std::size_t trailer = good.rfind("# end of shard");
    ASSERT_NE(trailer, std::string::npos) << good;
    const std::string body = good.substr(0, trailer);
    // An ASSERT, because the sealed cases depend on it: with a wrong checksum they would be
    // refused for that and would not reach the check they are meant for.
    ASSERT_EQ(Sealed(body), good);  // the reference checksum is the writer's
    // The row of block 4 is the last of the body, so cutting from here removes that one row.
    const std::size_t lastRow = body.rfind("20,block,4");
    // The first four cases lack a last line or carry one that no longer fits, and must be caught
    // by it. The others are sealed anew, so their checksum is right and the content itself must
    // give them away. The event count 18446744073709551615 is 2^64 - 1: added to the other event's
    // 1 in 64 bits it wraps to 0, so a plain sum would look harmless.
    const struct {
        const char* name;
        std::string text;
        // A part of the expected message. It makes sure the file is refused for the fault the case
        // plants and not for some other.
        const char* says;
    } cases[] = {
        {"tail cut", body.substr(0, lastRow), "not whole"},
        {"last line cut", body, "not whole"},
        {"a row lost", Replaced(good, body.substr(lastRow), ""), "not whole or was changed"},
        {"counts zeroed", Replaced(good, "20,block,2,2,2,9", "20,block,2,0,0,0"), "not whole or was changed"},
        {"more errors than bits", Sealed(Replaced(body, "20,block,2,2,2,9", "20,block,2,100000000,2,9")),
         "more errors than a block has bits"},
        {"an event past the bits", Sealed(Replaced(body, "+-+:1", "+-+:18446744073709551615")),
         "more errors than a block has bits"},
        {"a block twice", Sealed(body + "20,block,2,1,1,1,+:1\n"), "a second time"},
        {"a block past the end", Sealed(body + "20,block,8,1,1,1,+:1\n"), "past the point's end"},
        {"an end past the run", Sealed(Replaced(body, "20,end,5", "20,end,6")), "past the run's last block"},
        {"min_errors 0", Sealed(Replaced(body, "min_errors=7", "min_errors=0")), "settings in line 1"},
        {"max_bits past 1e15", Sealed(Replaced(body, "max_bits=163840", "max_bits=2000000000000000")), "settings in line 1"},
        {"an SNR the command line refuses", Sealed(Replaced(body, "20,end", "1e9,end")), "outside 0 to 60 dB"},
    };
    for (const auto& k : cases) {
        try {
            detect::ReadShardTable(k.text, "s.csv");
            // Reached when the reader threw nothing, which means the damage went unnoticed.
            ADD_FAILURE() << k.name << " was read";
        } catch (const detect::TableError& e) {
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << k.name << ": " << e.what();
            // The tool reports an error as a single line, so the message may hold no line break.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << k.name;
        }
    }
    try {
        detect::ReadRateTable(detect::RateTable(SomeSettings(), {{1e9, c}}, {}), "t.csv");
        ADD_FAILURE() << "an SNR of 1e9 dB was read";
    } catch (const detect::TableError& e) {
        EXPECT_STREQ(e.what(), "t.csv: line 3: its SNR 1e+09 dB lies outside 0 to 60 dB");
    }
    // The last line's count and checksum were made for bare newlines, so the reader must leave the
    // added carriage returns out of its own.
    std::string crlf;
    for (const char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const detect::ShardFile fromCrlf = detect::ReadShardTable(crlf, "s.csv");
    ASSERT_EQ(fromCrlf.points.size(), 1u);
    EXPECT_EQ(fromCrlf.points[0].counts, counts);

    // The shard count comes from a file: a huge one names the first missing
    // shard without making room for them all.
    detect::ShardFile lone = detect::ReadShardTable(good, "s.csv");
    // 4294967295 is the largest 32-bit count. Shards are numbered from 0 in the code and from 1 in
    // text, so with index 0 present the first one missing, index 1, is reported as 2/4294967295.
    lone.shard = {0, 4294967295u};
    try {
        detect::MergeShardFiles({lone}, {"s.csv"});
        ADD_FAILURE() << "merged";
    } catch (const detect::TableError& e) {
        EXPECT_STREQ(e.what(), "shard 2/4294967295 is missing");
    }
}

// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class BerTool : public testing::Test {
protected:
    // The directory and what is in it are deleted along with the fixture.
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }
    // Lists files of any name, so a temporary file the tool leaves behind is noticed as well as a
    // finished one.
    QStringList Entries() const { return QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries); }
};

// Three points, 18, 20 and 22 dB, ended by 40 errors or 2 million bits, which keeps a run short.
// Tests append their own options to this list.
const QStringList kRun{"--target", "epr4", "--channel", "lorentzian", "--density", "2.5", "--snr", "18:22:2",
                       "--min-errors", "40", "--max-bits", "2e6"};

TEST_F(BerTool, ShardsMergedAndThreadsGiveTheRunsFiles) {
    // The run on one thread is the reference for the threaded run and for the merged shards.
    Result r = RunTool(kRun + QStringList{"--threads", "1", "--csv", Path("one.csv"), "--events", Path("one-events.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = RunTool(kRun + QStringList{"--threads", "2", "--csv", Path("two.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Compared byte for byte: the order in which threads finish their blocks must not show in the
    // counts.
    EXPECT_EQ(ReadFile(Path("two.csv")), ReadFile(Path("one.csv")));
    for (const char* k : {"1/3", "2/3", "3/3"}) {
        // k[0] is the shard's digit, so 1/3 writes shard1.csv.
        r = RunTool(kRun + QStringList{"--shard", k, "--csv", Path(QString("shard%1.csv").arg(k[0]))});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // The shards are given out of order, and without the run's options, since their files carry
    // the settings. They were written without --events, so the merged events too must come from
    // the shard files.
    r = RunTool({"--merge", Path("shard3.csv"), Path("shard1.csv"), Path("shard2.csv"), "--csv", Path("merged.csv"),
                 "--events", Path("merged-events.csv"), "--plot", Path("merged.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFile(Path("merged.csv")), ReadFile(Path("one.csv")));
    EXPECT_EQ(ReadFile(Path("merged-events.csv")), ReadFile(Path("one-events.csv")));
    // The first four bytes of the PNG signature. The escape ends before the P, which is no hex
    // digit.
    EXPECT_TRUE(ReadFile(Path("merged.png")).startsWith("\x89PNG"));
    // The events file: most frequent first within each point.
    const QList<QByteArray> events = ReadFile(Path("one-events.csv")).split('\n');
    // The split yields the header, the rows and an empty piece after the last newline, so more
    // than two pieces means at least one event.
    ASSERT_GT(events.size(), 2);
    EXPECT_EQ(events[0], "snr_db,event,count");
}

// --sam: the histogram file, and the table's rows with three more columns
// and otherwise the same.
TEST_F(BerTool, SamWritesTheHistogramAndTheTablesPrediction) {
    // The same run without --sam gives the rows that must come back unchanged. It uses one thread
    // and the other two, which is no difference to the counts.
    Result r = RunTool(kRun + QStringList{"--threads", "1", "--csv", Path("plain.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = RunTool(kRun + QStringList{"--threads", "2", "--csv", Path("table.csv"), "--sam", Path("sam.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("SAM predicts BER")) << r.err.toStdString();

    const QList<QByteArray> plain = ReadFile(Path("plain.csv")).split('\n');
    const QList<QByteArray> table = ReadFile(Path("table.csv")).split('\n');
    ASSERT_EQ(table.size(), plain.size());
    EXPECT_EQ(table[1], plain[1] + ",sam_ber,sam_ber_low,sam_ber_high");
    std::map<std::string, double> bits;  // by SNR
    // Starts at the first row and stops before the empty piece that follows the last newline.
    for (int i = 2; i + 1 < table.size(); ++i) {
        // The comma after the plain row makes sure the old last field was not itself lengthened.
        ASSERT_TRUE(table[i].startsWith(plain[i] + ",")) << table[i].toStdString();
        const QList<QByteArray> f = table[i].split(',');
        // 11 columns of the plain table and the 3 new ones.
        ASSERT_EQ(f.size(), 14) << table[i].toStdString();
        bits[f[0].toStdString()] = f[2].toDouble();
        if (f[1] == "slicer") {
            // The prediction is made for viterbi alone, so a slicer row keeps its three new fields
            // empty.
            EXPECT_TRUE(f[11].isEmpty() && f[12].isEmpty() && f[13].isEmpty()) << table[i].toStdString();
            continue;
        }
        const double ber = f[11].toDouble(), low = f[12].toDouble(), high = f[13].toDouble();
        // The bounds must enclose the prediction and stay strictly between 0 and 1, so a
        // prediction of 0 fails here.
        EXPECT_TRUE(0 < low && low <= ber && ber <= high && high < 1) << table[i].toStdString();
    }
    // Read back for --overlay as the plain table is.
    const detect::RateFile back = detect::ReadRateTable(ReadFile(Path("table.csv")).toStdString(), "table.csv");
    EXPECT_EQ(back.points.size(), 3u);

    // Contiguous bins of d^2min / 64 (EPR4: 1/64), every counted bit once.
    const QList<QByteArray> sam = ReadFile(Path("sam.csv")).split('\n');
    // The header, at least two bins and the empty piece after the last newline.
    ASSERT_GT(sam.size(), 3);
    EXPECT_EQ(sam[0], "snr_db,bin_low,bin_high,count");
    EXPECT_TRUE(sam.back().isEmpty());
    std::map<std::string, double> total;
    QByteArray previousSnr, previousHigh;
    for (int i = 1; i + 1 < sam.size(); ++i) {
        const QList<QByteArray> f = sam[i].split(',');
        ASSERT_EQ(f.size(), 4) << sam[i].toStdString();
        total[f[0].toStdString()] += f[3].toDouble();
        // Each bin must begin with the very text its predecessor ended with. The first bin of an
        // SNR has no predecessor, hence the condition.
        if (f[0] == previousSnr) EXPECT_EQ(f[1], previousHigh) << sam[i].toStdString();
        // Bins with an infinite edge collect whatever lies beyond the others and have no width to
        // check.
        if (f[1] != "-inf" && f[2] != "inf") EXPECT_DOUBLE_EQ(f[2].toDouble() - f[1].toDouble(), 1.0 / 64);
        previousSnr = f[0];
        previousHigh = f[2];
    }
    // Compares the SNRs as text and the sums as numbers. Counts of this size are exact in a
    // double, so one bit lost or counted twice makes the maps differ.
    EXPECT_EQ(total, bits);
}

// DIR in args stands for the test's directory, which does not exist yet when the parameter lists
// are built. says is a text the one error line must contain.
struct BadInput {
    const char* name;
    QStringList args;
    const char* says;
};
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.name; }

// BerTool is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BerToolRefuses : public BerTool, public testing::WithParamInterface<BadInput> {};

TEST_P(BerToolRefuses, WithOneLineAndWritesNothing) {
    const BadInput& b = GetParam();
    // Two shards of runs with other seeds, for the merge case.
    detect::RunSettings first = SomeSettings(), second = SomeSettings();
    // The shards are 0 and 1 of 2, a complete set, so the seed is all that stands against merging
    // them.
    second.channel.seed = 2;
    for (const auto& [name, settings, index] : {std::tuple{"a.csv", first, 0u}, std::tuple{"b.csv", second, 1u}}) {
        // The file is closed at the end of each pass, so its text is on disk before the tool
        // starts.
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A shard without points is enough, since the settings line alone must lead to the
        // refusal.
        f.write(QByteArray::fromStdString(detect::ShardTable(settings, {index, 2}, {})));
    }
    QStringList args = b.args;
    args.replaceInStrings("DIR", dir.path());
    // Outputs are named in every case, so there is something that could be written. The refusal
    // has to come before even a temporary file is made.
    const Result r = RunTool(args + QStringList{"--csv", Path("out.csv"), "--plot", Path("out.png")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(b.says)) << r.err.toStdString();
    QStringList written = Entries();
    // The two shards were put there by the test; anything else in the directory is the tool's.
    written.removeAll("a.csv");
    written.removeAll("b.csv");
    EXPECT_TRUE(written.isEmpty()) << written.join(' ').toStdString();
}

// The limits on --max-bits are tried from both sides: 1000 is less than one block of 32768 bits,
// and 10000000000000000 is 1e16, past the limit of 1e15. 18446744073709551615 is 2^64 - 1 and 1e20
// does not fit 64 bits at all, so these must be refused and not wrapped into a small number.
// /dev/zero has no end and no newline, so reading it whole would not return.
INSTANTIATE_TEST_SUITE_P(
    Ber, BerToolRefuses,
    testing::Values(BadInput{"step_zero", {"--snr", "14:24:0"}, "--snr"},
                    BadInput{"step_wrong_sign", {"--snr", "14:24:-1"}, "--snr"},
                    BadInput{"no_snr", {"--target", "pr4"}, "--snr"},
                    BadInput{"min_errors_zero", {"--snr", "14", "--min-errors", "0"}, "--min-errors"},
                    BadInput{"max_bits_below_a_block", {"--snr", "14", "--max-bits", "1000"}, "--max-bits"},
                    BadInput{"max_bits_digits_past_1e15", {"--snr", "14", "--max-bits", "10000000000000000"}, "--max-bits"},
                    BadInput{"max_bits_near_2_64", {"--snr", "14", "--max-bits", "18446744073709551615"}, "--max-bits"},
                    BadInput{"max_bits_past_2_64", {"--snr", "14", "--max-bits", "1e20"}, "--max-bits"},
                    BadInput{"unknown_detector", {"--snr", "14", "--detectors", "mlsd"}, "--detectors"},
                    BadInput{"shard_out_of_range", {"--snr", "14", "--shard", "3/2"}, "--shard"},
                    BadInput{"shard_zero", {"--snr", "14", "--shard", "0/2"}, "--shard"},
                    BadInput{"unknown_target", {"--snr", "14", "--target", "pr5"}, "--target"},
                    BadInput{"sam_with_shard", {"--snr", "14", "--shard", "1/2", "--sam", "DIR/sam.csv"}, "--sam"},
                    BadInput{"sam_with_merge", {"--merge", "DIR/a.csv", "DIR/b.csv", "--sam", "DIR/sam.csv"}, "--sam"},
                    BadInput{"sam_and_csv_to_standard_output", {"--snr", "14", "--sam", "-", "--events", "-"},
                             "standard output"},
                    BadInput{"merge_of_other_settings", {"--merge", "DIR/a.csv", "DIR/b.csv"}, "other settings"},
                    // Read no further than the first line shows what they are.
                    BadInput{"merge_of_an_endless_device", {"--merge", "/dev/zero"}, "not a shard file"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// An interrupt before any point has finished must not replace the results
// of an earlier run with empty tables.
TEST_F(BerTool, InterruptBeforeTheFirstPointLeavesExistingFilesAlone) {
    // Any text that is no table will do, since the test is about the bytes staying as they are.
    const QByteArray kept = "an earlier run's results\n";
    for (const char* name : {"keep.csv", "keep-events.csv", "keep.png"}) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kept);
    }
    QProcess p;
    // 60 dB makes no errors and would run to 1e12 bits.
    p.start(PR4EYE_BER, {"--snr", "60", "--max-bits", "1e12", "--threads", "1", "--csv", Path("keep.csv"), "--events",
                         Path("keep-events.csv"), "--plot", Path("keep.png")});
    // The process id used for the signal exists once the program has started.
    ASSERT_TRUE(p.waitForStarted());
    // The run has begun once its three temporary files stand beside the targets.
    for (int i = 0; i < 600 && Entries().size() < 6; ++i) p.waitForFinished(50);
    // Three kept files and three temporary ones. The loop above waits 600 times 50 ms, so 30 s at
    // most, and uses waitForFinished as a pause that is cut short if the tool ends.
    ASSERT_EQ(Entries().size(), 6) << Entries().join(' ').toStdString();
    p.waitForFinished(200);  // well into the point, whose bits take many seconds
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    // 128 + 2, the shell's status for a program ended by SIGINT. The tool exits with it by itself,
    // after cleaning up.
    EXPECT_EQ(p.exitCode(), 130);
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("wrote nothing")) << err.toStdString();
    for (const char* name : {"keep.csv", "keep-events.csv", "keep.png"}) EXPECT_EQ(ReadFile(Path(name)), kept) << name;
    // The three targets and nothing else.
    EXPECT_EQ(Entries().size(), 3) << Entries().join(' ').toStdString();  // no temporary file left behind
}

TEST_F(BerTool, InterruptWritesTheFinishedPoints) {
    // 10 dB stops at once; 60 dB makes no errors and would run to 1e12 bits.
    QProcess p;
    // 10 to 60 in steps of 50 is two points, a quick one and one that is still running when the
    // signal comes.
    p.start(PR4EYE_BER, {"--snr", "10:60:50", "--max-bits", "1e12", "--threads", "1", "--csv", Path("part.csv")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    // Waits up to 600 times 100 ms for the progress text that reports the first of the two points.
    // The output is gathered in err because the text may arrive split over two reads.
    for (int i = 0; i < 600 && !err.contains("(1/2)"); ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    // Without a finished point the signal would test the other case, where nothing is written.
    ASSERT_TRUE(err.contains("(1/2)")) << err.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 130);
    const QList<QByteArray> lines = ReadFile(Path("part.csv")).split('\n');
    ASSERT_EQ(lines.size(), 5);  // comment, header, two rows of 10 dB, final newline
    // The slicer's row comes before the viterbi row of the same point.
    EXPECT_TRUE(lines[2].startsWith("10,slicer,"));
    EXPECT_TRUE(lines[3].startsWith("10,viterbi,"));
}

// Worker threads that cannot all be started (here for want of address space)
// end the run with one line and nothing written, never with an abort.
TEST_F(BerTool, ThreadsThatCannotStartEndTheRunWithOneLine) {
    if (QStandardPaths::findExecutable("prlimit").isEmpty()) GTEST_SKIP() << "prlimit is not installed";
    // 2 GB of address space. With the usual stack of 8 MiB, 1024 threads would reserve 8 GiB, so
    // some of them cannot be started.
    const QStringList limited{"prlimit", "--as=2000000000", "--"};
    // Tells a program that cannot even load under the limit from one that fails on its threads;
    // the first is no result and skips the test.
    if (RunProgram(PR4EYE_BER, {"--help"}, {}, limited).exitCode != 0)
        GTEST_SKIP() << "pr4eye-ber does not start in 2 GB of address space (a sanitizer's build?)";
    const Result r = RunProgram(PR4EYE_BER, {"--snr", "10", "--max-bits", "1e6", "--threads", "1024", "--csv", Path("out.csv")},
                                {}, limited);
    // Status 1 and not 2, because the arguments are valid and the failure comes from the system.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("pr4eye-ber: ")) << r.err.toStdString();
    // Neither out.csv nor a temporary file may remain.
    EXPECT_TRUE(Entries().isEmpty()) << Entries().join(' ').toStdString();
}

// A capture of PRBS15 data with bits flipped at known places, written as raw
// little-endian floats, inverted when gain is negative.
class BerToolOnCapture : public BerTool {
protected:
    static constexpr std::size_t kBits = 12000;
    // Two adjacent flips and two lone ones: 4 bit errors in 3 events. They lie far from both ends,
    // where the tool leaves some bits out of the count.
    const std::vector<std::size_t> flips{2000, 2001, 6000, 9000};
    // ParsePattern returns an optional; the name is a known one, so it is dereferenced without a
    // check.
    const detect::Pattern prbs15 = *detect::ParsePattern("prbs15");

    // The recipe keeps its default of 7.37 samples per bit and bit phase of 0.3. The tests do not
    // pass these or the gain to the tool, which has to cope with them from the samples alone.
    QString WriteCapture(const QString& name, double gain) {
        CaptureRecipe recipe;
        recipe.target = signal_model::Target::EPR4;
        recipe.gain = gain;
        recipe.offset = 0.05;
        recipe.noise = 0.005;
        // The capture starts 500 bits into the pattern.
        std::vector<std::uint8_t> data = detect::PrbsBits(*prbs15.prbs, 500 + kBits);
        // The tool must therefore find where in the pattern the capture begins and cannot assume
        // its first bit.
        data.erase(data.begin(), data.begin() + 500);
        // Done after the erase, so the positions count from the start of the capture.
        for (const std::size_t x : flips) data[x] ^= 1;
        recipe.data = data;
        const SyntheticCapture capture = MakeCapture(recipe);
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes the floats as they lie in memory, with no header: about 88,440 samples for 12000
        // bits.
        f.write(reinterpret_cast<const char*>(capture.samples.data()),
                static_cast<qint64>(capture.samples.size() * sizeof(float)));
        // The file is closed as the function returns, so the samples are on disk before the caller
        // runs the tool.
        return Path(name);
    }
};

// The table's viterbi row: bits, bit errors.
std::pair<long, long> ViterbiRow(const QByteArray& table) {
    // A capture's row carries the word capture in the SNR column. Without such a row the result is
    // -1 for both numbers, which no count can equal, so the caller's check fails.
    for (const QByteArray& line : table.split('\n'))
        if (line.startsWith("capture,viterbi,")) {
            const QList<QByteArray> f = line.split(',');
            return {f[2].toLong(), f[3].toLong()};
        }
    return {-1, -1};
}

TEST_F(BerToolOnCapture, CountsTheErrorsWrittenIntoThePattern) {
    // An inverted signal must give the same count. If its polarity were missed, the decisions
    // would be the pattern's complement and not differ from it in just four places.
    for (const double gain : {0.4, -0.4}) {
        const QString input = WriteCapture("c.f32", gain);
        Result r = RunTool({"--input", input, "--target", "epr4", "--pattern", "prbs15", "--csv", Path("t.csv"), "--events",
                            Path("e.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray table = ReadFile(Path("t.csv"));
        EXPECT_TRUE(table.startsWith("# pr4eye-ber: input=" + input.toUtf8() + " target=epr4 ")) << table.toStdString();
        EXPECT_TRUE(table.contains(" pattern=prbs15 ")) << table.toStdString();
        // Besides a fixed number of bits at the ends, nothing may be left out: the flips must not
        // be taken for a loss of sync.
        EXPECT_TRUE(table.contains(" left_out_at_ends=128 left_out_of_sync=0 ")) << table.toStdString();
        const auto [bits, errors] = ViterbiRow(table);
        EXPECT_EQ(errors, static_cast<long>(flips.size())) << table.toStdString();
        // 12000 less the 128 left out at the ends is 11872, and the check leaves some room below
        // that.
        EXPECT_GT(bits, static_cast<long>(kBits) - 200);
        EXPECT_TRUE(table.contains("\ncapture,slicer,")) << table.toStdString();
        // The lone flips as "+", the pair as one event.
        EXPECT_TRUE(ReadFile(Path("e.csv")).startsWith("snr_db,event,count\ncapture,+,2\n")) << ReadFile(Path("e.csv")).toStdString();
        EXPECT_TRUE(r.err.contains("BER")) << r.err.toStdString();
    }
}

TEST_F(BerToolOnCapture, CountsAgainstAPatternFileAndWritesDecisions) {
    const QString input = WriteCapture("c.f32", 0.4);
    // One period of the PRBS as a pattern file, 64 bits a line.
    const std::vector<std::uint8_t> period = detect::PrbsBits(*prbs15.prbs, prbs15.Period());
    QByteArray text;
    // A newline follows every 64th bit. 32767 is 511 times 64 plus 63, so the last line is one bit
    // short and has no newline, which the reader must accept.
    for (std::size_t i = 0; i < period.size(); ++i) text += (period[i] ? '1' : '0') + QByteArray(i % 64 == 63 ? "\n" : "");
    QFile f(Path("p.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    // f stays in scope, so it is closed by hand to put the text on disk before the tool reads it.
    f.close();
    Result r = RunTool({"--input", input, "--target", "epr4", "--pattern-file", Path("p.txt"), "--csv", Path("t.csv"),
                        "--decisions", Path("d.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The same four errors as with the pattern given by name, though here the tool knows it from
    // the file alone.
    EXPECT_EQ(ViterbiRow(ReadFile(Path("t.csv"))).second, static_cast<long>(flips.size()));
    const QList<QByteArray> rows = ReadFile(Path("d.csv")).split('\n');
    ASSERT_GT(rows.size(), 1000);
    EXPECT_EQ(rows[0], "bit,viterbi,slicer_level");
    EXPECT_TRUE(rows[1].startsWith("0,")) << rows[1].toStdString();

    // A capture's table is no point on the SNR axis of a plot.
    r = RunTool({"--overlay", Path("t.csv"), "--plot", Path("o.png")});
    // The table itself is valid, but its SNR column holds a word, so it has no place on the plot's
    // axis and is refused as input.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("the counts of a capture")) << r.err.toStdString();

    // Without a pattern: the decisions, and a table that says so.
    r = RunTool({"--input", input, "--target", "epr4", "--csv", Path("none.csv"), "--decisions", Path("d2.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> table = ReadFile(Path("none.csv")).split('\n');
    // The settings line, the column names and the empty piece after the last newline: with nothing
    // to compare against there are no rows.
    ASSERT_EQ(table.size(), 3);
    EXPECT_TRUE(table[0].endsWith(" pattern=none")) << table[0].toStdString();
    // The pattern serves the counting alone and must not influence what is decided.
    EXPECT_EQ(ReadFile(Path("d2.csv")), ReadFile(Path("d.csv")));
}

class BerToolOnCaptureRefuses : public BerToolOnCapture, public testing::WithParamInterface<BadInput> {};

TEST_P(BerToolOnCaptureRefuses, WithOneLineAndWritesNothing) {
    const BadInput& b = GetParam();
    // A sound capture, so that what is refused is the options or the pattern and not the signal.
    WriteCapture("c.f32", 0.4);
    QFile f(Path("bad.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The third character of the second line is no bit, which is the place the expected message
    // names.
    f.write("0101\n01201\n");
    f.close();
    QStringList args = b.args;
    args.replaceInStrings("DIR", dir.path());
    const Result r = RunTool(args + QStringList{"--csv", Path("out.csv")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(b.says)) << r.err.toStdString();
    // Checks for the output alone, since the directory also holds the capture and the bad pattern
    // file.
    EXPECT_FALSE(Entries().contains("out.csv"));
}

// Most cases pair --input with an option that belongs to simulated runs. two_patterns names a bad
// file on purpose and still expects the complaint about giving two, as the single error line.
// another_pattern has valid options throughout: the capture carries prbs15, so the search for
// prbs7 in its decisions has to fail.
INSTANTIATE_TEST_SUITE_P(
    Ber, BerToolOnCaptureRefuses,
    testing::Values(BadInput{"snr", {"--input", "DIR/c.f32", "--snr", "14"}, "--snr"},
                    BadInput{"shard", {"--input", "DIR/c.f32", "--shard", "1/2"}, "--shard"},
                    BadInput{"merge", {"--input", "DIR/c.f32", "--merge", "DIR/c.f32"}, "--merge"},
                    BadInput{"plot", {"--input", "DIR/c.f32", "--plot", "DIR/p.png"}, "--plot"},
                    BadInput{"max_bits", {"--input", "DIR/c.f32", "--max-bits", "1e6"}, "--max-bits"},
                    BadInput{"unknown_pattern", {"--input", "DIR/c.f32", "--pattern", "prbs9"}, "--pattern"},
                    BadInput{"two_patterns", {"--input", "DIR/c.f32", "--pattern", "prbs7", "--pattern-file", "DIR/bad.txt"},
                             "give one"},
                    BadInput{"pattern_without_input", {"--snr", "14", "--pattern", "prbs15"}, "--input"},
                    BadInput{"events_without_pattern", {"--input", "DIR/c.f32", "--events", "DIR/e.csv"}, "--events"},
                    BadInput{"pattern_file_not_bits", {"--input", "DIR/c.f32", "--pattern-file", "DIR/bad.txt"},
                             "bad.txt: line 2: '2' is not a bit (0 or 1)"},
                    BadInput{"another_pattern", {"--input", "DIR/c.f32", "--target", "epr4", "--pattern", "prbs7"},
                             "match the pattern prbs7 nowhere"}),
    [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

} // namespace
