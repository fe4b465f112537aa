// pr4eye-ber: bit and level error rates of the slicer and the Viterbi
// detector against SNR, for the channel the options describe; tables, the
// waterfall picture and the error events, on one machine or in shards. Or
// the same detectors on a captured signal, counted against its written
// pattern.
#include "capture/CaptureFile.h"
#include "capture/CapturedSignal.h"
#include "cli/CaptureTable.h"
#include "cli/ChannelOptions.h"
#include "cli/CommandLine.h"
#include "cli/InputOptions.h"
#include "detect/BitChannel.h"
#include "detect/CaptureCount.h"
#include "detect/Pattern.h"
#include "detect/ErrorRateRun.h"
#include "detect/ErrorRateTable.h"
#include "output/OutputFile.h"
#include "platform/PngEncoder.h"
#include "plot/ErrorRatePlot.h"

#include <QApplication>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tools {

namespace {

// Turns the command line into one Options value and then takes one of four routes: count a
// capture, merge shard files, overlay finished tables, or simulate a sweep of SNR points, whole or
// as one shard. ReadOptions refuses combinations that do not fit, and the later code leans on this
// when it uses optional values and output pointers unchecked. Run reads the table and shard files
// first, declares its outputs in an OutputSet, does the work, writes, and commits last. A signal
// handler and the sweep share one flag, so an interrupted sweep still writes the points it
// finished. Bad input, failed work and interruption have separate exit codes.
constexpr const char* kProgram = "pr4eye-ber";
constexpr int kBadInput = 2;
constexpr int kFailed = 1;
// 128 plus 2, the number of SIGINT, as shells report it. SIGTERM gives the same code because both
// signals share one handler.
constexpr int kInterrupted = 130;
// The upper limit for --threads. The refusal in ReadOptions spells out 1024 in its text, so the
// two must change together.
constexpr int kMostThreads = 1024;

const char* const kDescription =
    "Counts the errors of two detectors on the channel the options describe,\n"
    "at each SNR of --snr: the slicer (each instant's nearest target level)\n"
    "and the Viterbi detector (the most likely data sequence on the target's\n"
    "trellis). Writes a table of bit and level error rates with 95% Wilson\n"
    "intervals, the waterfall picture and the Viterbi's error events. With no\n"
    "output option the table goes to standard output.\n"
    "\n"
    "With --input, the same detectors run on a captured signal instead: its\n"
    "bits are recovered as pr4eye-snapshot recovers them, and with --pattern or\n"
    "--pattern-file the decided bits are lined up with the written data (any\n"
    "start, either polarity) and counted into the same table (snr_db\n"
    "\"capture\") and events. The first and last 64 bits, where the Viterbi\n"
    "detector is less reliable, are left out, and so are bursts where the\n"
    "bits lose sync with the pattern (preambles, clock slips); the table's\n"
    "first line says how many. --decisions writes the decided bits.";

const QCommandLineOption kMinErrors("min-errors",
                                    "Stop a point once every count has this many errors (default 100; at least 1).",
                                    "N");
// The 32768 in this text and in the refusal in ReadOptions is written by hand, while the check
// itself uses detect::kBlockBits. A new block size needs all three to agree.
const QCommandLineOption kMaxBits("max-bits",
                                  "Stop a point after this many bits, whole blocks of 32768 (default 1e8; at least "
                                  "32768; 1e9 and 1000000000 alike).",
                                  "N");
const QCommandLineOption kDetectors("detectors", "Detectors to report: slicer, viterbi or slicer,viterbi (default).",
                                    "LIST");
const QCommandLineOption kCsv("csv", "Write the table of rates to FILE (- for standard output).", "FILE");
const QCommandLineOption kPlot("plot", "Draw the rates against SNR on a log scale into a PNG.", "FILE");
const QCommandLineOption kEvents("events", "Write the Viterbi's error events as snr_db,event,count.", "FILE");
const QCommandLineOption kThreads("threads", "Threads to use (default: every core). The counts do not depend on it.",
                                  "N");
const QCommandLineOption kSam("sam",
                              "Write each point's histogram of the Viterbi's sequenced amplitude margin as "
                              "snr_db,bin_low,bin_high,count (bins of d2min/64, squared level units), and add the "
                              "BER its Gaussian low tail predicts to the table: sam_ber,sam_ber_low,sam_ber_high.",
                              "FILE");
const QCommandLineOption kShard("shard",
                                "Run only shard K of N (for example 3/8) and write its counts with --csv, for "
                                "--merge to add up.",
                                "K/N");
const QCommandLineOption kMerge("merge",
                                "Add the shard files given as arguments into the run's table, plot and events: "
                                "exactly the counts of one run.");
const QCommandLineOption kPattern("pattern",
                                  "With --input: the written data, prbs7, prbs15, prbs23 or prbs31 (ITU-T O.150, "
                                  "from the all-ones state).",
                                  "NAME");
const QCommandLineOption kPatternFile("pattern-file",
                                      "With --input: the written data as a file of bits, one a character (0 or 1; "
                                      "spaces and line ends ignored), repeated.",
                                      "FILE");
const QCommandLineOption kDecisions("decisions",
                                    "With --input: write each bit instant's decisions as bit,viterbi,slicer_level "
                                    "(the Viterbi's NRZ bit, the slicer's level).",
                                    "FILE");
const char* const kInputHelp =
    "Count the errors of a captured read-back signal instead of the model: text or CSV columns (.csv, .txt), an "
    "audio file libsndfile reads (.wav, .flac, .aiff) or raw little-endian samples (.f32, .f64, .s16, .s8). Its bit "
    "clock, gain and offset are recovered as for pr4eye-snapshot --input.";
const QCommandLineOption kOverlay("overlay",
                                  "Draw the tables given as arguments (from --csv) into one --plot, for example "
                                  "one per target.");

// Set by the handler and never cleared, so one signal ends the whole sweep and not just the
// current point. RunShard and RunPoint get its address, which lets them see the flag while a point
// is running.
std::atomic<bool> interrupted{false};
// Only stores the flag, since very little else may be done inside a signal handler. The messages
// and the decision what to write are left to the normal flow in Run and RunCapture.
extern "C" void OnInterrupt(int) { interrupted = true; }

// Reads the whole text as one number or gives nothing. Unsigned types refuse a minus sign, but int
// accepts "-3" and double accepts "inf" and "nan", so callers must check the range themselves.
template <typename Number>
std::optional<Number> ParseWhole(const std::string& text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use, so "12x" would pass as 12
    // without the comparison of end. A value too large for the type comes back in ec.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A count given as 100000000 or 1e8: a whole number, no sign.
std::optional<std::uint64_t> ParseCount(const std::string& text) {
    // Integers go first because a double is exact only up to 2^53: 9007199254740993 read as a
    // double would become 9007199254740992.
    if (const auto whole = ParseWhole<std::uint64_t>(text)) return whole;
    // "1e8" gets here because the integer parse stops at the "e". "1.5e3" is accepted as 1500,
    // "1e-1" fails the floor test, and "100.0" is refused for having no exponent. The range test
    // is written as a negation so that nan, for which both comparisons are false, is refused too.
    const auto real = ParseWhole<double>(text);
    // Below 2^64 before the conversion, which is undefined past it.
    if (!real || !(*real >= 0.0 && *real < 0x1p64) || *real != std::floor(*real) || text.find_first_of("eE") == std::string::npos)
        return std::nullopt;
    return static_cast<std::uint64_t>(*real);
}

// A table or shard file, whole. What the first line promises is checked on
// the first kilobyte, before the rest is read: a device, a FIFO or a large
// file of something else is refused at once instead of filling memory.
template <typename Reader>
std::string ReadWholeFile(const std::string& path, Reader read, std::string_view prefix) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cli::CommandLineError("cannot read '" + path + "'");
    std::string text(1024, '\0');
    // A file shorter than the buffer sets the stream's fail bit here, which is no error: gcount
    // says how much arrived, and the text is cut to that.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!text.starts_with(prefix)) {
        // The reader gets just the first line, newline included, so that the refusal comes in its
        // own words. Without a newline in the first kilobyte it gets all that was read.
        const std::size_t end = text.find('\n');
        read(std::string_view(text).substr(0, end == std::string::npos ? text.size() : end + 1), path);
        throw cli::CommandLineError(path + ": cannot be read");  // the reader has refused it above
    }
    std::ostringstream rest;
    // Goes straight to the stream buffer, so it works even when the first read hit the end of the
    // file. Nothing is left then, rest stays empty, and the text is the first chunk alone.
    rest << in.rdbuf();
    return text + rest.str();
}

// What a run needs, filled by ReadOptions. With --input it returns early, so the model's fields
// (snr, threads, shard, the stopping rule) keep their defaults and mean nothing.
struct Options {
    detect::RunSettings settings;
    // One entry for each point of the sweep, copied into the channel's snrDb in turn. Stays empty
    // with --input, --merge and --overlay.
    std::vector<std::optional<double>> snr;
    detect::Detectors detectors;
    // Unset means the output was not asked for. The value output::kStandardOutput stands for
    // standard output, and at most one of them may hold it.
    std::optional<std::string> csv, plot, events, sam;
    int threads = 1;
    // Counted from 0 here, though the command line counts from 1: 3/8 is stored as 2 of 8.
    std::optional<detect::Shard> shard;
    bool merge = false;
    bool overlay = false;
    std::vector<std::string> files;
    // A capture instead of the model.
    std::optional<cli::CaptureInput> input;
    std::optional<detect::Pattern> pattern;      // --pattern
    // The pattern file is only named here. RunCapture reads it, so a bad file is reported there,
    // not during option parsing.
    std::optional<std::string> patternFile, decisions;
};

// With --input: what applies to a capture, and the refusal of the rest.
Options ReadCaptureOptions(const cli::CommandLine& cl, Options o) {
    // Refused, not ignored, so that nobody takes a capture's table for the result of settings that
    // had no effect. A new option that applies only to the model belongs in this list.
    static const char* const kModelOnly[] = {"shard", "merge", "overlay", "min-errors", "max-bits", "threads", "plot",
                                             "sam"};
    for (const char* option : kModelOnly)
        if (cl.IsSet(option))
            throw cli::CommandLineError(std::string("--") + option +
                                        " goes with the model's runs, not with --input: a capture is counted once, "
                                        "whole");
    if (!o.files.empty()) throw cli::CommandLineError("unexpected argument '" + o.files.front() + "'");
    if (cl.IsSet("pattern") && cl.IsSet("pattern-file"))
        throw cli::CommandLineError("--pattern and --pattern-file both give the written data; give one");
    if (cl.IsSet("pattern")) {
        o.pattern = detect::ParsePattern(cl.Value("pattern"));
        if (!o.pattern)
            throw cli::CommandLineError("--pattern must be prbs7, prbs15, prbs23 or prbs31, not '" + cl.Value("pattern") +
                                        "' (--pattern-file reads other data)");
    }
    if (cl.IsSet("pattern-file")) {
        o.patternFile = cl.Value("pattern-file");
        if (o.patternFile->empty()) throw cli::CommandLineError("--pattern-file needs a file name");
    }
    for (auto [option, target] : {std::pair{"csv", &o.csv}, {"events", &o.events}, {"decisions", &o.decisions}})
        if (cl.IsSet(option)) *target = cl.Value(option);
    // RunCapture writes the events from the error count without checking that there is one, and a
    // count exists only with a pattern. This refusal is what makes that correct.
    if (o.events && !o.pattern && !o.patternFile)
        throw cli::CommandLineError("--events needs the written data: --pattern or --pattern-file");
    // The table is the default output, but --events or --decisions alone replaces it.
    if (!o.csv && !o.events && !o.decisions) o.csv = std::string(output::kStandardOutput);
    int toStandardOutput = 0;
    // *path is the optional and **path its string, so each output adds 1 when it is set and names
    // standard output. Two of them there would run into each other.
    for (const auto* path : {&o.csv, &o.events, &o.decisions})
        toStandardOutput += *path && **path == output::kStandardOutput;
    if (toStandardOutput > 1)
        throw cli::CommandLineError("only one of --csv, --events and --decisions can be standard output");
    return o;
}

// The order matters: the channel comes first because the input options need its target, and
// --detectors is read before the capture branch because both kinds of run use it. Everything after
// that branch applies to the model, shard files or tables only.
Options ReadOptions(const cli::CommandLine& cl) {
    Options o;
    o.settings.channel = cli::ReadChannelOptions(cl, cli::SnrOption::Sweep);
    o.merge = cl.IsSet("merge");
    o.overlay = cl.IsSet("overlay");
    o.files = cl.Arguments();
    if (cl.IsSet("detectors")) {
        const auto d = detect::ParseDetectors(cl.Value("detectors"));
        if (!d) throw cli::CommandLineError("--detectors must be slicer, viterbi or slicer,viterbi, not '" + cl.Value("detectors") + "'");
        o.detectors = *d;
    }
    o.input = cli::ReadInputOptions(cl, o.settings.channel.target);
    if (o.input) return ReadCaptureOptions(cl, std::move(o));
    for (const char* option : {"pattern", "pattern-file", "decisions"})
        if (cl.IsSet(option))
            throw cli::CommandLineError(std::string("--") + option +
                                        " goes with --input FILE: the model draws its own random data");
    if (o.merge && o.overlay) throw cli::CommandLineError("--merge and --overlay do not go together");
    if (!o.files.empty() && !o.merge && !o.overlay)
        throw cli::CommandLineError("unexpected argument '" + o.files.front() + "' (files go with --merge or --overlay)");
    // With the check before it, this makes the file list non-empty exactly when merging or
    // overlaying. Run relies on that when it takes the settings of the first shard.
    if ((o.merge || o.overlay) && o.files.empty())
        throw cli::CommandLineError(std::string(o.merge ? "--merge" : "--overlay") + " needs the files as arguments");
    if (cl.IsSet("min-errors")) {
        const auto n = ParseCount(cl.Value("min-errors"));
        // ParseCount lets 0 through as a whole number, so it has to be refused here.
        if (!n || *n == 0) throw cli::CommandLineError("--min-errors must be a whole number of at least 1, not '" + cl.Value("min-errors") + "'");
        o.settings.rule.minErrors = *n;
    }
    if (cl.IsSet("max-bits")) {
        const auto n = ParseCount(cl.Value("max-bits"));
        // The limit need not be a multiple of the block size: 1e6 is accepted although it is about
        // 30.5 blocks.
        if (!n || *n < static_cast<std::uint64_t>(detect::kBlockBits) || *n > detect::kMostBits)
            throw cli::CommandLineError("--max-bits must be a whole number from 32768 (one block) to 1e15, not '" +
                                   cl.Value("max-bits") + "'");
        o.settings.rule.maxBits = *n;
    }
    // hardware_concurrency may return 0 when the number of cores is unknown, and the run needs at
    // least one thread.
    o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (cl.IsSet("threads")) {
        const auto n = ParseWhole<int>(cl.Value("threads"));
        if (!n || *n < 1 || *n > kMostThreads)
            throw cli::CommandLineError("--threads must be a whole number from 1 to 1024, not '" + cl.Value("threads") + "'");
        o.threads = *n;
    }
    if (cl.IsSet("shard")) {
        const std::string text = cl.Value("shard");
        const std::size_t slash = text.find('/');
        // For "3/8" the slash is at 1, giving "3" and "8". "3/" leaves an empty N and "1/2/3"
        // leaves "2/3"; ParseWhole refuses both.
        const auto k = slash == std::string::npos ? std::nullopt : ParseWhole<std::uint32_t>(text.substr(0, slash));
        const auto n = slash == std::string::npos ? std::nullopt : ParseWhole<std::uint32_t>(text.substr(slash + 1));
        if (!k || !n || *n < 1 || *k < 1 || *k > *n)
            throw cli::CommandLineError("--shard must be K/N with 1 <= K <= N, not '" + text + "'");
        // The test for K of at least 1 above also keeps this unsigned subtraction from wrapping
        // round.
        o.shard = detect::Shard{*k - 1, *n};
    }
    for (auto [option, target] : {std::pair{"csv", &o.csv}, {"plot", &o.plot}, {"events", &o.events}, {"sam", &o.sam}})
        if (cl.IsSet(option)) *target = cl.Value(option);

    // Margins are requested only through the block options given to RunPoint; RunShard gets none,
    // and neither a merge nor an overlay runs the detectors.
    if (o.sam && (o.shard || o.merge || o.overlay))
        throw cli::CommandLineError("--sam goes with a run on one machine: shards keep no margins to merge");
    if (o.shard) {
        if (o.merge || o.overlay) throw cli::CommandLineError("--shard runs a shard; --merge and --overlay read files");
        // Run writes the shard's table through the csv pointer without a null check, so this
        // refusal must stay. The default to standard output further down comes too late to help a
        // shard.
        if (!o.csv) throw cli::CommandLineError("--shard needs --csv for the shard's counts");
        if (o.plot || o.events) throw cli::CommandLineError("--plot and --events go with --merge of the shards, not --shard");
    }
    if (o.overlay) {
        // The overlay branch of Run uses the plot pointer unchecked and relies on this.
        if (!o.plot) throw cli::CommandLineError("--overlay needs --plot");
        if (o.csv || o.events) throw cli::CommandLineError("--overlay draws a plot only; --csv and --events go with a run");
    }
    if (!o.merge && !o.overlay) {
        if (!cl.IsSet("snr")) throw cli::CommandLineError("--snr is needed: a value, FROM:TO:STEP or off");
        o.snr = cli::ReadSnrSweep(cl);
    } else if (cl.IsSet("snr")) {
        throw cli::CommandLineError("--snr goes with a run, not with --merge or --overlay: the files hold their points");
    }
    // --sam is left out of the test, so --sam FILE alone still prints the table. By the same rule
    // "--sam -" alone is refused below, since the table would share standard output with it.
    if (!o.csv && !o.plot && !o.events) o.csv = std::string(output::kStandardOutput);
    int toStandardOutput = 0;
    for (const auto* path : {&o.csv, &o.plot, &o.events, &o.sam})
        toStandardOutput += *path && **path == output::kStandardOutput;
    if (toStandardOutput > 1)
        throw cli::CommandLineError(o.sam ? "only one of --csv, --plot, --events and --sam can be standard output"
                                          : "only one of --csv, --plot and --events can be standard output");
    return o;
}

// Live progress on a terminal: the point, the bits and errors so far.
class Progress {
public:
    // live is fixed for the object's life, so Update may test it before taking the mutex. The
    // mutex guards the point's name and the time of the last redraw, whichever thread the progress
    // callback runs on.
    explicit Progress(bool live) : live_(live) {}
    void Start(std::string point) {
        std::lock_guard lock(mutex_);
        point_ = std::move(point);
        // Back to the clock's epoch, so the new point's first update is not held back by the last
        // redraw of the point before it.
        last_ = {};
    }
    void Update(const detect::DetectionCounts& c) {
        if (!live_) return;
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // At most five redraws a second; updates in between are dropped, not queued.
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        // The carriage return and the erase sequence redraw one line in place, so a shorter text
        // leaves no tail of a longer one. There is no newline until Finish.
        std::fprintf(stderr, "\r\033[K%s: %.3g bits, %llu bit errors, %llu and %llu level errors", point_.c_str(),
                     static_cast<double>(c.bits), static_cast<unsigned long long>(c.bitErrors),
                     static_cast<unsigned long long>(c.viterbiLevelErrors),
                     static_cast<unsigned long long>(c.slicerLevelErrors));
    }
    // Prints even when not live, so a log file gets one line for each finished point and none of
    // the redraws.
    void Finish(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s%s\n", live_ ? "\r\033[K" : "", line.c_str());
    }

private:
    bool live_;
    std::mutex mutex_;
    std::string point_;
    std::chrono::steady_clock::time_point last_{};
};

// All three rates share the bit count as divisor, held as a double so the divisions are not
// integer ones: 5 errors in 1e6 bits print as 5e-06.
std::string Summary(const std::string& point, const detect::DetectionCounts& c) {
    char text[256];
    const double bits = static_cast<double>(c.bits);
    std::snprintf(text, sizeof text, "%s: %.3g bits, BER %.3g (%llu errors), level error rate %.3g Viterbi, %.3g slicer",
                  point.c_str(), bits, c.bitErrors / bits, static_cast<unsigned long long>(c.bitErrors),
                  c.viterbiLevelErrors / bits, c.slicerLevelErrors / bits);
    return text;
}

// ", SAM predicts BER 1.2e-12 [4e-13, 3e-12]", or that it cannot.
std::string SamSummary(const detect::DetectionCounts& c, signal_model::Target target) {
    // The text starts with a comma because Run appends it to the line from Summary.
    const std::optional<detect::SamPrediction> p = detect::SamBer(c, target);
    if (!p) return ", too few margins in the SAM tail to predict the BER";
    char text[128];
    std::snprintf(text, sizeof text, ", SAM predicts BER %.3g [%.3g, %.3g]", p->ber, p->low, p->high);
    return text;
}

void WritePlot(output::OutputFile& file, const std::vector<plot::CurveSet>& sets, int argc, char** argv) {
    // Lets the plot be drawn on a machine without a display, while a platform the user has set is
    // kept. It must come before the QApplication, which chooses its platform when it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    file.Write(platform::EncodePng(plot::RenderWaterfall(sets)));
}

// The target's name alone, so two overlaid tables of the same target carry the same label.
std::string Label(const detect::RunSettings& s) { return std::string(signal_model::TargetName(s.channel.target)); }

// bit,viterbi,slicer_level: one row per instant.
void WriteDecisions(output::OutputFile& file, const detect::CaptureDecisions& d, signal_model::Target target) {
    // Slicer decisions are stored scaled by the target's order, and the division brings them back
    // to levels: a stored 1 at order 2 is level 0.5.
    const int order = signal_model::TargetOrder(target);
    std::string text = "bit,viterbi,slicer_level\n";
    for (std::size_t k = 0; k < d.viterbi.size(); ++k) {
        text += std::to_string(k);
        // The Viterbi decisions are signed values: above zero is bit 1, anything else bit 0.
        text += d.viterbi[k] > 0 ? ",1," : ",0,";
        text += detect::Exact(static_cast<double>(d.slicer[k]) / order);
        text += '\n';
        // Hands the text over at about 1 MiB, so a long capture does not build its whole table in
        // memory.
        if (text.size() > (1u << 20)) {
            file.Write(text);
            text.clear();
        }
    }
    // Writes the rows since the last hand-over. With no instants at all, this is the header line
    // alone.
    file.Write(text);
}

// Runs the work, saying in one line what it threw, and then fails: out of
// memory (also from a worker thread: RunShard throws its workers' errors to
// its caller), or the error itself.
template <typename Work>
int ReportingFailure(Work&& work) {
    // Returns the work's own exit code when nothing is thrown. bad_alloc must be caught before
    // std::exception, its base class, or the plain wording would never be used.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", kProgram);
        return kFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
        return kFailed;
    }
}

// What the run does with --input; what it throws is the caller's to report.
int RunCapture(const Options& o) {
    const signal_model::Target target = o.settings.channel.target;
    // A copy, because the options are const and a pattern file, read further down, fills the same
    // variable.
    std::optional<detect::Pattern> pattern = o.pattern;
    output::OutputSet outputs;
    outputs.AddInput("--input", o.input->path);
    if (o.patternFile) outputs.AddInput("--pattern-file", *o.patternFile);
    // Null when the output was not asked for; the writes below test for that. The pointers refer
    // into the OutputSet, so they must not outlive it.
    output::OutputFile* const csv = o.csv ? &outputs.Add("--csv", *o.csv) : nullptr;
    output::OutputFile* const events = o.events ? &outputs.Add("--events", *o.events) : nullptr;
    output::OutputFile* const decisionsFile = o.decisions ? &outputs.Add("--decisions", *o.decisions) : nullptr;

    capture::CapturedSignal signal;
    std::optional<detect::CaptureCount> count;
    detect::CaptureDecisions decisions;
    // Ctrl-C is seen once the capture is read: until then the outputs'
    // temporary files must not be left behind.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    try {
        // Read before the capture, so that a bad pattern file is reported without waiting for the
        // signal to load.
        if (o.patternFile) pattern = detect::ReadPatternFile(*o.patternFile);
        signal = cli::LoadInputShowingProgress(*o.input, kProgram);
        // The bit instants, on the target's scale.
        std::vector<double> z(signal.recovery.bits);
        // Takes the middle sample of each bit period: with N samples per bit, the indices N/2, N +
        // N/2, 2N + N/2 and so on. The recovered signal must therefore cover every one of its
        // bits.
        for (std::size_t k = 0; k < z.size(); ++k)
            z[k] = signal.recovery.signal[capture::kRecoveredSamplesPerBit * k + capture::kRecoveredSamplesPerBit / 2];
        // From here on the struct no longer holds the samples, yet it is still passed to
        // DescribeCapture and RecoverySummary. Anything that needs samples has to run before this.
        signal.recovery.signal = {};
        signal.recovery.unequalised = {};
        decisions = detect::DetectCapture(z, target);
        if (pattern) count = detect::CountCaptureErrors(decisions, target, *pattern);
    } catch (const detect::SyncError& e) {
        // Adds the capture's path to the message, which the general handler below prints as it
        // stands.
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, capture::Printable(o.input->path).c_str(),
                     capture::PrintableMessage(e.what()).c_str());
        return kBadInput;
    } catch (const std::bad_alloc&) {
        // Passed on to ReportingFailure, which reports it as a failure with exit code 1. The
        // handler below would call it bad input.
        throw;
    } catch (const std::exception& e) {
        // The capture or the pattern file cannot be read or recovered.
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
        return kBadInput;
    }

    // The one place in this function where the flag is tested. Leaving here skips Commit; a signal
    // that arrives later no longer stops the writing.
    if (interrupted) {
        std::fprintf(stderr, "%s: interrupted; wrote nothing\n", kProgram);
        return kInterrupted;
    }
    const std::string description = cli::DescribeCapture(signal, target, pattern, count);
    if (csv) csv->Write(detect::CaptureRateTable(description, count ? std::optional(count->counts) : std::nullopt, o.detectors));
    // The count is certain to exist here: --events requires a pattern, and with a pattern the
    // counting either gave a result or threw.
    if (events) events->Write(detect::CaptureEventTable(count->counts));
    if (decisionsFile) WriteDecisions(*decisionsFile, decisions, target);
    // Comes after every write and before the summary, so the lines below are not printed if
    // committing throws.
    outputs.Commit();

    std::fprintf(stderr, "%s: %s: %zu bits, %s\n", kProgram, capture::Printable(signal.path).c_str(),
                 signal.recovery.bits, capture::RecoverySummary(signal.recovery).c_str());
    // A doubtful lock is only a warning: the outputs are already in place and the exit code stays
    // 0.
    if (!signal.recovery.lock.message.empty())
        std::fprintf(stderr, "%s: warning: %s: %s\n", kProgram, capture::Printable(signal.path).c_str(),
                     signal.recovery.lock.message.c_str());
    if (count) {
        std::fprintf(stderr, "%s: %s, polarity %s; left out %llu bits at the ends and %llu out of sync (%llu bursts)\n",
                     kProgram, Summary("counted", count->counts).c_str(), count->inverted ? "inverted" : "normal",
                     static_cast<unsigned long long>(count->endBits),
                     static_cast<unsigned long long>(count->unsynchronisedBits),
                     static_cast<unsigned long long>(count->losses));
    } else {
        std::fprintf(stderr, "%s: no --pattern or --pattern-file: no errors counted\n", kProgram);
    }
    return 0;
}

// Exceptions from parsing and reading end as exit code 2, those from the work itself as 1. The
// files are read into the variables declared before the try block because the work uses them after
// it.
int Run(int argc, char** argv) {
    cli::CommandLine cl(kProgram, kDescription);
    cli::AddChannelOptions(cl, cli::SnrOption::Sweep);
    cl.Add({kMinErrors, kMaxBits, kDetectors, kCsv, kPlot, kEvents, kSam, kThreads, kShard, kMerge, kOverlay});
    cli::AddInputOptions(cl, kInputHelp);
    cl.Add({kPattern, kPatternFile, kDecisions});
    cl.AllowArguments("[FILE...]");
    Options o;
    std::vector<detect::ShardFile> shards;
    std::vector<detect::RateFile> tables;
    try {
        cl.Parse(argc, argv);
        // Standard output is closed, and its failure reported, by main.
        if (cl.HelpRequested()) {
            std::fputs(cl.HelpText().c_str(), stdout);
            return 0;
        }
        if (cl.VersionRequested()) {
            std::fputs(cl.VersionText().c_str(), stdout);
            return 0;
        }
        o = ReadOptions(cl);
        // Every input is read and checked before anything is written.
        if (o.merge) {
            // Shard files start "# pr4eye-ber shard " and rate tables "# pr4eye-ber: ", so one
            // kind given in place of the other is refused on its first line.
            for (const std::string& f : o.files)
                shards.push_back(detect::ReadShardTable(ReadWholeFile(f, detect::ReadShardTable, "# pr4eye-ber shard "), f));
        } else if (o.overlay) {
            for (const std::string& f : o.files)
                tables.push_back(detect::ReadRateTable(ReadWholeFile(f, detect::ReadRateTable, "# pr4eye-ber: "), f));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
        return kBadInput;
    }
    if (o.input) return ReportingFailure([&] { return RunCapture(o); });

    std::vector<detect::PointResult> points;
    if (o.merge) {
        try {
            // Kept outside ReportingFailure because shards that cannot be merged are bad input,
            // exit code 2, and not a failure of the work.
            points = detect::MergeShardFiles(shards, o.files);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", kProgram, capture::PrintableMessage(e.what()).c_str());
            return kBadInput;
        }
        // The run's settings come from the first shard file and replace the channel options of
        // this command line, so the table and the plot's label describe the run that was counted.
        // --detectors still applies.
        o.settings = shards.front().settings;
    }

    return ReportingFailure([&] {
        // Every output is checked before the work, and they are put in place together.
        output::OutputSet outputs;
        for (const std::string& f : o.files) outputs.AddInput(o.merge ? "--merge" : "--overlay", f);
        output::OutputFile* const csv = o.csv ? &outputs.Add("--csv", *o.csv) : nullptr;
        output::OutputFile* const plot = o.plot ? &outputs.Add("--plot", *o.plot) : nullptr;
        output::OutputFile* const events = o.events ? &outputs.Add("--events", *o.events) : nullptr;
        output::OutputFile* const sam = o.sam ? &outputs.Add("--sam", *o.sam) : nullptr;
        detect::BlockOptions blockOptions;
        // Margins are gathered only when --sam will write them.
        blockOptions.margins = sam != nullptr;

        if (o.overlay) {
            std::vector<plot::CurveSet> sets;
            for (const detect::RateFile& t : tables) sets.push_back({Label(t.settings), t.settings, t.points, t.detectors});
            WritePlot(*plot, sets, argc, argv);
            outputs.Commit();
            return 0;
        }

        std::vector<detect::ShardPoint> shardPoints;
        if (!o.merge) {
            // Only a simulation catches the signals. A merge or an overlay keeps the default
            // action and simply ends.
            std::signal(SIGINT, OnInterrupt);
            std::signal(SIGTERM, OnInterrupt);
            Progress progress(isatty(STDERR_FILENO) != 0);
            for (std::size_t i = 0; i < o.snr.size() && !interrupted; ++i) {
                // A copy for each point, so the shared settings, which go into the tables, are not
                // changed by the sweep.
                signal_model::ChannelSettings channel = o.settings.channel;
                channel.snrDb = o.snr[i];
                const detect::BitChannel bitChannel(channel);
                const std::string name = "SNR " + detect::SnrText(o.snr[i]) + " dB (" + std::to_string(i + 1) + "/" +
                                         std::to_string(o.snr.size()) + ")";
                progress.Start(name);
                auto update = [&](const detect::DetectionCounts& c) { progress.Update(c); };
                if (o.shard) {
                    // The key is made from the channel with this point's SNR already set, not from
                    // the shared settings.
                    const auto counts = detect::RunShard(bitChannel, detect::KeyFor(channel), o.settings.rule, *o.shard,
                                                         o.threads, &interrupted, update);
                    // An empty result ends the sweep and adds nothing, so an unfinished point does
                    // not reach the table.
                    if (!counts) break;
                    shardPoints.push_back({o.snr[i], *counts});
                    progress.Finish(name + ": shard done");
                } else {
                    const auto counts =
                        detect::RunPoint(bitChannel, o.settings.rule, o.threads, &interrupted, update, blockOptions);
                    if (!counts) break;
                    // Points are added in sweep order, and only here or by a merge; the tables and
                    // the plot below are made from this list either way.
                    points.push_back({o.snr[i], *counts});
                    progress.Finish(Summary(name, *counts) + (sam ? SamSummary(*counts, channel.target) : ""));
                }
            }
        }

        if (interrupted && points.empty() && shardPoints.empty()) {
            // Nothing finished: the outputs, and whatever an earlier run left
            // in them, stay as they were.
            std::fprintf(stderr, "%s: interrupted before the first point finished; wrote nothing\n", kProgram);
            return kInterrupted;
        }
        // A shard's results are in shardPoints and points stays empty, so the ordinary tables must
        // not be written from it.
        if (o.shard) {
            csv->Write(detect::ShardTable(o.settings, *o.shard, shardPoints));
        } else {
            if (csv) csv->Write(detect::RateTable(o.settings, points, o.detectors, sam != nullptr));
            if (events) events->Write(detect::EventTable(points));
            if (sam) sam->Write(detect::SamTable(points));
            if (plot) WritePlot(*plot, {{Label(o.settings), o.settings, points, o.detectors}}, argc, argv);
        }
        // Reached after an interruption too, once at least one point has finished, so those points
        // are kept.
        outputs.Commit();
        if (interrupted) {
            std::fprintf(stderr, "%s: interrupted; wrote the %zu finished points\n", kProgram,
                         o.shard ? shardPoints.size() : points.size());
            // The files are in place, but the exit code still tells a script that the sweep is
            // incomplete.
            return kInterrupted;
        }
        return 0;
    });
}

} // namespace

} // namespace tools

int main(int argc, char** argv) {
    // Comes before any file is opened: a file opened while descriptor 1 or 2 is closed would take
    // that number and then receive the program's messages.
    output::KeepStandardDescriptorsOpen();
    // Run finishes first, as an argument, and its exit code is passed on, so trouble with standard
    // output can still be reported after everything has been printed.
    return output::CloseStandardOutput(tools::kProgram, tools::Run(argc, argv));
}
