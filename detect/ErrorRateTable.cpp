// Writing and reading the error-rate tool's CSV files.
#include "detect/ErrorRateTable.h"

#include "detect/Confidence.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

namespace detect {

namespace {

// The writers print these headers and the readers compare them whole, so a renamed or moved column
// makes files already written unreadable. ReadRateTable also picks fields by position: field 3 is
// bit_errors and field 7 is level_errors.
constexpr std::string_view kRateHeader =
    "snr_db,detector,bits,bit_errors,ber,ber_low,ber_high,level_errors,level_error_rate,level_error_rate_low,"
    "level_error_rate_high";
// Starts with a comma because RateTable appends it straight to kRateHeader, making 14 columns out
// of 11.
constexpr std::string_view kSamColumns = ",sam_ber,sam_ber_low,sam_ber_high";
constexpr std::string_view kSamHeader = "snr_db,bin_low,bin_high,count";
constexpr std::string_view kEventHeader = "snr_db,event,count";
constexpr std::string_view kShardHeader =
    "snr_db,kind,block,bit_errors,viterbi_level_errors,slicer_level_errors,events";
// The two prefixes part right after the tool's name, one with a colon and one with " shard ", so a
// rate table given to ReadShardTable is refused on its first line, and a shard file given to
// ReadRateTable likewise.
constexpr std::string_view kTablePrefix = "# pr4eye-ber: ";
constexpr std::string_view kShardPrefix = "# pr4eye-ber shard ";

std::string Whole(std::uint64_t value) { return std::to_string(value); }

// errors, rate, low, high.
std::string RateColumns(std::uint64_t errors, std::uint64_t bits) {
    // The result has neither a leading nor a trailing comma; RateRows adds those around it. bits
    // must be above 0, or the rate is not a finite number.
    const Interval interval = WilsonInterval(errors, bits);
    return Whole(errors) + "," + Exact(static_cast<double>(errors) / static_cast<double>(bits)) + "," +
           Exact(interval.low) + "," + Exact(interval.high);
}

// Empty fields are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty part. The readers rely on this when they check a row's column count.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Accepts a text only when the number fills it to the last character: "12" is read, while "",
// "12x", " 12" and "+12" give nothing, as does a value too large for Number. from_chars ignores
// the locale, so the decimal sign is a point everywhere.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An SNR as the command line accepts it: off, or 0 to 60 dB.
std::optional<std::optional<double>> ParseSnr(std::string_view text) {
    // The outer optional says whether the text could be read, the inner one whether there is
    // noise: "off" gives a full outer with an empty inner, while "abc" gives an empty outer.
    // Callers therefore test the result first and then dereference it once.
    if (text == "off") return std::optional<double>{};
    // Written as two comparisons that must hold, so that "nan", which from_chars does read, fails
    // them and is refused.
    if (const auto value = ParseNumber<double>(text); value && signal_model::kMinSnrDb <= *value && *value <= signal_model::kMaxSnrDb)
        return std::optional<double>{*value};
    return std::nullopt;
}

// A file's lines without their ends, "\n" or "\r\n" (a file that passed
// through another system's editor or transfer), and without the empty
// string after the last end.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines = Split(text, '\n');
    // Split leaves one empty part after a final "\n": "a\nb\n" gives "a", "b" and "". One such
    // part is dropped, so a blank line before the end stays and counts as a row. An empty text
    // leaves no lines at all, which the readers catch by their size check.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

// CRC-32 (IEEE 802.3, the checksum of zip, PNG and cksum -a crc32b) of text,
// continuing from crc.
std::uint32_t Crc32(std::string_view text, std::uint32_t crc = 0) {
    // Built on the first call and shared by later ones. Entry n is what eight single-bit steps
    // make of the byte n, low bit first, so that the loop below can take a whole byte at a time.
    static const auto kTable = [] {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();
    // The register is inverted on entry and again on return. The two cancel between chained calls,
    // so passing the last result back in gives the CRC of the joined text; ReadShardTable uses
    // this to go line by line over what ShardTable summed in one call.
    crc = ~crc;
    for (const char ch : text) crc = kTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A shard file's last line: how many lines come before it and the CRC-32 of
// those lines, each with a "\n" end, so that a file cut short, a lost or
// edited row is refused rather than merged into wrong counts.
constexpr std::string_view kShardTrailer = "# end of shard: lines=";

// Both sides build the trailer here: ShardTable to write it, ReadShardTable to compare it as a
// whole string. Its form can thus change in one place, though shard files written before would
// then be refused.
std::string ShardTrailer(std::size_t lines, std::uint32_t crc) {
    // Eight hex digits and the closing null. Leading zeros are kept, so the text for a given CRC
    // is unique.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", crc);
    return std::string(kShardTrailer) + std::to_string(lines) + " crc32=" + hex;
}

// Reads back the line DescribeSettings writes. The fields may come in any order, an unknown key is
// ignored and a repeated one takes its last value; a field without "=", such as the empty one
// between two spaces, refuses the whole line.
std::optional<RunSettings> ParseSettings(std::string_view text) {
    RunSettings s;
    std::map<std::string, std::string> values;
    for (const std::string& field : Split(text, ' ')) {
        const std::size_t eq = field.find('=');
        if (eq == std::string::npos) return std::nullopt;
        values[field.substr(0, eq)] = field.substr(eq + 1);
    }
    // Looking up an absent key in the map gives an empty string, which ParseNumber refuses, so a
    // missing number is handled like an unreadable one. The phase is the exception: it is tested
    // with contains first, since a lookup would not tell absent from empty.
    const auto target = signal_model::ParseTarget(values["target"]);
    const auto channel = signal_model::ParseChannelKind(values["channel"]);
    const auto density = ParseNumber<double>(values["density"]);
    const auto taps = ParseNumber<int>(values["taps"]);
    const auto jitter = ParseNumber<double>(values["jitter"]);
    const auto seed = ParseNumber<std::uint32_t>(values["seed"]);
    // Absent means the instants themselves.
    const auto phase = values.contains("phase") ? ParseNumber<double>(values["phase"]) : std::optional<double>(0.0);
    const auto minErrors = ParseNumber<std::uint64_t>(values["min_errors"]);
    const auto maxBits = ParseNumber<std::uint64_t>(values["max_bits"]);
    const auto blockBits = ParseNumber<int>(values["block_bits"]);
    // block_bits must match this build's kBlockBits, because a shard file names blocks by index
    // and leaves out their size: the same index under another size would stand for other bits.
    if (!target || !channel || !density || !taps || !jitter || !phase || !seed || !minErrors || !maxBits || !blockBits ||
        *blockBits != kBlockBits || *minErrors < 1 || *maxBits < std::uint64_t{kBlockBits} ||
        *maxBits > kMostBits)
        return std::nullopt;
    s.channel.target = *target;
    s.channel.channel = *channel;
    s.channel.density = *density;
    s.channel.taps = *taps;
    s.channel.jitter = *jitter;
    s.channel.seed = *seed;
    s.channel.phase = *phase;
    s.rule.minErrors = *minErrors;
    s.rule.maxBits = *maxBits;
    // The numbers were read one by one; this checks the channel settings together, by the rules
    // the rest of the program uses.
    if (!signal_model::ValidateChannelSettings(s.channel).empty()) return std::nullopt;
    return s;
}

// Gives "pattern:count" items parted by spaces, such as "+:5 +-:3". There is no comma in it, so it
// fits in one CSV column; without events it is empty, which ParseEvents reads as no events.
std::string EventsField(const EventCounts& events) {
    std::string field;
    for (const auto& [pattern, count] : events) {
        if (!field.empty()) field += ' ';
        field += pattern + ":" + Whole(count);
    }
    return field;
}

std::optional<EventCounts> ParseEvents(std::string_view field) {
    EventCounts events;
    if (field.empty()) return events;
    for (const std::string& item : Split(field, ' ')) {
        const std::size_t colon = item.find(':');
        // A colon in first place would mean an empty pattern, which is refused along with an item
        // that has no colon.
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        const std::string pattern = item.substr(0, colon);
        if (pattern.find_first_not_of("+-0") != std::string::npos) return std::nullopt;
        const auto count = ParseNumber<std::uint64_t>(std::string_view(item).substr(colon + 1));
        if (!count) return std::nullopt;
        events[pattern] += *count;
    }
    return events;
}

} // namespace

// Without a precision, to_chars gives the shortest text that reads back as the same double: 0.1 is
// written "0.1". Settings and SNRs therefore survive a file unchanged, which matters because the
// merge compares them with exact equality. The longest such text has 24 characters, so the buffer
// holds it.
std::string Exact(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string SnrText(const std::optional<double>& snrDb) { return snrDb ? Exact(*snrDb) : "off"; }

// One line of key=value fields parted by single spaces, which ParseSettings splits on both signs,
// so no value may contain a space. A setting added here must be added there too, or it is lost
// when the file is read.
std::string DescribeSettings(const RunSettings& s) {
    std::string text = "target=";
    for (const char c : signal_model::TargetName(s.channel.target)) text += static_cast<char>(std::tolower(c));
    text += " channel=" + std::string(signal_model::ChannelKindName(s.channel.channel));
    text += " density=" + Exact(s.channel.density) + " taps=" + std::to_string(s.channel.taps);
    text += " jitter=" + Exact(s.channel.jitter);
    // Only when set: the files of the default sampling read as they always did.
    if (s.channel.phase != 0.0) text += " phase=" + Exact(s.channel.phase);
    text += " seed=" + std::to_string(s.channel.seed);
    text += " min_errors=" + Whole(s.rule.minErrors) + " max_bits=" + Whole(s.rule.maxBits);
    text += " block_bits=" + std::to_string(kBlockBits);
    return text;
}

// Starts with both off, so a detector runs only when named. An empty text or a trailing comma
// yields an empty name and is refused, so a successful result has at least one detector on; naming
// one twice does no harm.
std::optional<Detectors> ParseDetectors(std::string_view text) {
    Detectors d{false, false};
    for (const std::string& name : Split(text, ',')) {
        if (name == "slicer")
            d.slicer = true;
        else if (name == "viterbi")
            d.viterbi = true;
        else
            return std::nullopt;
    }
    return d;
}

namespace {

// One point's rows of the rate table.
// With sam, the rows end in the SAM prediction's columns: the Viterbi's
// values (empty where the tail cannot be fitted), the slicer's empty.
std::string RateRows(const std::string& snr, const DetectionCounts& c, Detectors detectors,
                     std::optional<signal_model::Target> sam = std::nullopt) {
    std::string text;
    // The slicer decides levels and not data bits, so its four bit-error columns stay empty. The
    // five commas after bits pass over them and put its level errors in field 7, where the
    // Viterbi's row has them too.
    if (detectors.slicer)
        text += snr + ",slicer," + Whole(c.bits) + ",,,,," + RateColumns(c.slicerLevelErrors, c.bits) +
                (sam ? ",,," : "") + "\n";
    if (detectors.viterbi) {
        text += snr + ",viterbi," + Whole(c.bits) + "," + RateColumns(c.bitErrors, c.bits) + "," +
                RateColumns(c.viterbiLevelErrors, c.bits);
        if (sam) {
            // When there is no prediction, three bare commas keep the row at 14 columns, which the
            // reader insists on.
            const std::optional<SamPrediction> p = SamBer(c, *sam);
            text += p ? "," + Exact(p->ber) + "," + Exact(p->low) + "," + Exact(p->high) : std::string(",,,");
        }
        text += "\n";
    }
    return text;
}

std::string EventRows(const std::string& snr, const EventCounts& events) {
    std::string text;
    for (const auto& [pattern, count] : EventsByFrequency(events)) text += snr + "," + pattern + "," + Whole(count) + "\n";
    return text;
}

} // namespace

// The sam flag must reach both the header and the rows, since ReadRateTable judges the column
// count of each row by the header.
std::string RateTable(const RunSettings& settings, const std::vector<PointResult>& points, Detectors detectors,
                      bool sam) {
    std::string text = std::string(kTablePrefix) + DescribeSettings(settings) + "\n" + std::string(kRateHeader) +
                       (sam ? std::string(kSamColumns) : std::string()) + "\n";
    for (const PointResult& p : points)
        text += RateRows(SnrText(p.snrDb), p.counts, detectors,
                         sam ? std::optional(settings.channel.target) : std::nullopt);
    return text;
}

// Gives the factor that turns a rate of error events into a bit error rate. With enough counted
// events it is the measured ratio; with fewer that ratio would be mostly chance, so it is computed
// from the target's distance spectrum instead.
double BitErrorsPerEvent(const DetectionCounts& counts, signal_model::Target target) {
    std::uint64_t events = 0;
    for (const auto& [pattern, count] : counts.events) events += count;
    if (events >= kEventsForRatio) return static_cast<double>(counts.bitErrors) / static_cast<double>(events);
    // Computed once, at the first call that gets this far, and kept for later ones. The array must
    // stay in the order of TargetOrder, which indexes it from 1.
    static const std::vector<SpectrumTerm> spectra[3] = {DistanceSpectrum(signal_model::Target::PR4, 8),
                                                         DistanceSpectrum(signal_model::Target::EPR4, 8),
                                                         DistanceSpectrum(signal_model::Target::E2PR4, 8)};
    const std::vector<SpectrumTerm>& terms = spectra[signal_model::TargetOrder(target) - 1];
    double weight = 0.0, bits = 0.0;
    for (const SpectrumTerm& t : terms) {
        // Only the terms at the smallest distance count, as they dominate when errors are rare.
        // Stopping at the first larger one needs the terms in rising order of distance; the small
        // margin keeps equal distances together when rounding has set them apart.
        if (t.distanceSquared > terms.front().distanceSquared * (1.0 + 1e-9)) break;
        weight += t.probability;
        bits += t.probability * t.bitErrors;
    }
    // The mean number of bit errors, weighted by probability. Two terms with probability 0.5 and 1
    // bit, and 0.25 and 2 bits, give 1.0 / 0.75, about 1.33 bits per event.
    return bits / weight;
}

std::optional<SamPrediction> SamBer(const DetectionCounts& counts, signal_model::Target target) {
    return PredictBer(counts.sam, BitErrorsPerEvent(counts, target));
}

std::string SamTable(const std::vector<PointResult>& points) {
    std::string text = std::string(kSamHeader) + "\n";
    for (const PointResult& p : points) {
        const SamHistogram& h = p.counts.sam;
        // Empty bins are cut at both ends, but those between filled ones are written with a count
        // of 0, so the histogram has no gaps. If no bin is filled, first passes last and the point
        // gets no rows.
        int first = 0, last = h.Size() - 1;
        while (first <= last && h.Count(first) == 0) ++first;
        while (last >= first && h.Count(last) == 0) --last;
        const std::string snr = SnrText(p.snrDb);
        for (int i = first; i <= last; ++i)
            text += snr + "," + Exact(h.Low(i)) + "," + Exact(h.High(i)) + "," + Whole(h.Count(i)) + "\n";
    }
    return text;
}

// The description takes the place of the settings line, and without counts the table has just its
// two header lines. There is no SNR here, so the rows carry kCapturePoint in that column.
std::string CaptureRateTable(const std::string& description, const std::optional<DetectionCounts>& counts,
                             Detectors detectors) {
    std::string text = std::string(kTablePrefix) + description + "\n" + std::string(kRateHeader) + "\n";
    if (counts) text += RateRows(std::string(kCapturePoint), *counts, detectors);
    return text;
}

RateFile ReadRateTable(std::string_view text, const std::string& name) {
    auto fail = [&](const std::string& what) { return TableError(name + ": " + what); };
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kTablePrefix))
        throw fail("not a table of pr4eye-ber --csv (its first line should begin '" + std::string(kTablePrefix) + "')");
    if (std::string_view(lines[0]).substr(kTablePrefix.size()).starts_with("input="))
        throw fail("the counts of a capture (--input), which has no SNR to draw them against");
    const auto settings = ParseSettings(std::string_view(lines[0]).substr(kTablePrefix.size()));
    if (!settings) throw fail("the settings in line 1 cannot be read");
    // A table made with --sam has three more columns, not drawn.
    const bool sam = lines[1] == std::string(kRateHeader) + std::string(kSamColumns);
    if (lines[1] != kRateHeader && !sam) throw fail("line 2 should be '" + std::string(kRateHeader) + "'");
    const std::size_t columns = sam ? 14 : 11;
    RateFile file;
    file.settings = *settings;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], ',');
        const std::string where = "line " + std::to_string(i + 1);
        if (f.size() != columns) throw fail(where + " should have " + std::to_string(columns) + " columns");
        const auto snr = ParseSnr(f[0]);
        const auto bits = ParseNumber<std::uint64_t>(f[2]);
        const auto levelErrors = ParseNumber<std::uint64_t>(f[7]);
        const bool viterbi = f[1] == "viterbi";
        const auto bitErrors = viterbi ? ParseNumber<std::uint64_t>(f[3]) : std::optional<std::uint64_t>(0);
        // A number that reads well but lies out of range gets its own message; the next check
        // would only say that the line cannot be read.
        if (!snr && ParseNumber<double>(f[0]))
            throw fail(where + ": its SNR " + f[0] + " dB lies outside 0 to 60 dB");
        if (!snr || !bits || *bits == 0 || !levelErrors || !bitErrors || (!viterbi && f[1] != "slicer"))
            throw fail(where + " cannot be read");
        if (*levelErrors > *bits || *bitErrors > *bits) throw fail(where + " counts more errors than bits");
        // Rows next to each other with the same SNR fill one point: the slicer's row at 20 dB
        // opens it and the Viterbi's row at 20 dB adds to it. Only the last point is compared, so
        // the rows of one SNR must stay together.
        if (file.points.empty() || file.points.back().snrDb != *snr) file.points.push_back({*snr, {}});
        DetectionCounts& c = file.points.back().counts;
        c.bits = *bits;
        if (viterbi) {
            file.detectors.viterbi = true;
            c.bitErrors = *bitErrors;
            c.viterbiLevelErrors = *levelErrors;
        } else {
            file.detectors.slicer = true;
            c.slicerLevelErrors = *levelErrors;
        }
    }
    return file;
}

std::string EventTable(const std::vector<PointResult>& points) {
    std::string text = std::string(kEventHeader) + "\n";
    for (const PointResult& p : points) text += EventRows(SnrText(p.snrDb), p.counts.events);
    return text;
}

std::string CaptureEventTable(const DetectionCounts& counts) {
    return std::string(kEventHeader) + "\n" + EventRows(std::string(kCapturePoint), counts.events);
}

std::vector<std::pair<std::string, std::uint64_t>> EventsByFrequency(const EventCounts& counts) {
    // The map is in pattern order, which the stable sort keeps among equals.
    std::vector<std::pair<std::string, std::uint64_t>> events(counts.begin(), counts.end());
    // Most frequent first: counts of 5 for "+", 9 for "+-" and 5 for "+0" come out as "+-", "+",
    // "+0".
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return events;
}

// A point is written as one end row followed by its blocks that had errors. The end row is what
// shows that the blocks not listed were run and were free of errors, so it must be there even when
// no block follows. The shard is numbered from 1 in the file and from 0 in memory. The SAM
// histogram is not written.
std::string ShardTable(const RunSettings& settings, Shard shard, const std::vector<ShardPoint>& points) {
    std::string text = std::string(kShardPrefix) + std::to_string(shard.index + 1) + "/" + std::to_string(shard.count) +
                       ": " + DescribeSettings(settings) + "\n" + std::string(kShardHeader) + "\n";
    for (const ShardPoint& p : points) {
        const std::string snr = SnrText(p.snrDb);
        text += snr + ",end," + Whole(p.counts.end) + ",,,,\n";
        for (const auto& [block, c] : p.counts.blocks)
            text += snr + ",block," + Whole(block) + "," + Whole(c.bitErrors) + "," + Whole(c.viterbiLevelErrors) + "," +
                    Whole(c.slicerLevelErrors) + "," + EventsField(c.events) + "\n";
    }
    // Counts the lines before the trailer, the same number the reader gets as lines.size() - 1.
    // The checksum covers them with their "\n" ends.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return text + ShardTrailer(lines, Crc32(text)) + "\n";
}

// Checks run from the outside in: the shard's number, then the trailer, then the settings and the
// rows. The number comes first because the messages about a damaged file tell the user which shard
// to run again.
ShardFile ReadShardTable(std::string_view text, const std::string& name) {
    auto fail = [&](const std::string& what) -> TableError { return TableError(name + ": " + what); };
    std::vector<std::string> lines = Lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kShardPrefix))
        throw fail("not a shard file of pr4eye-ber --shard (its first line should begin '" + std::string(kShardPrefix) +
                   "')");
    ShardFile file;
    const std::string& first = lines[0];
    // Searched from the end of the prefix. In "# pr4eye-ber shard 2/4: target=..." the slash parts
    // 2 from 4 and the colon ends them, giving index 1 of 4; a slash that first appears after the
    // colon belongs to something else and is refused.
    const std::size_t colon = first.find(": ", kShardPrefix.size());
    const std::size_t slash = first.find('/', kShardPrefix.size());
    if (colon == std::string::npos || slash == std::string::npos || slash > colon) throw fail("no shard K/N in line 1");
    const auto k = ParseNumber<std::uint32_t>(std::string_view(first).substr(kShardPrefix.size(), slash - kShardPrefix.size()));
    const auto n = ParseNumber<std::uint32_t>(std::string_view(first).substr(slash + 1, colon - slash - 1));
    if (!k || !n || *k < 1 || *k > *n) throw fail("no shard K/N in line 1");
    file.shard = {*k - 1, *n};
    const std::string rerun = "; run shard " + std::to_string(*k) + "/" + std::to_string(*n) + " again";
    // The last line vouches for the others: their number and checksum.
    std::uint32_t crc = 0;
    // Lines has removed the line ends, so a plain "\n" is put back before summing. A file whose
    // ends became "\r\n" on the way therefore still matches its checksum.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) crc = Crc32(lines[i] + "\n", crc);
    // A missing trailer suggests a file cut short, while a trailer that does not match suggests
    // changed or lost lines; the two cases get separate messages.
    if (!lines.back().starts_with(kShardTrailer))
        throw fail("the shard is not whole: its last line should be '" + std::string(kShardTrailer) +
                   "...' (was the run or the file cut short?)" + rerun);
    if (lines.back() != ShardTrailer(lines.size() - 1, crc))
        throw fail("the shard is not whole or was changed: its lines do not match its last line's count and "
                   "checksum" + rerun);
    // The trailer has done its work and has no columns, so it must be gone before the loop over
    // the rows.
    lines.pop_back();
    const auto settings = ParseSettings(std::string_view(first).substr(colon + 2));
    if (!settings) throw fail("the settings in line 1 cannot be read");
    file.settings = *settings;
    if (lines[1] != kShardHeader) throw fail("line 2 should be '" + std::string(kShardHeader) + "'");
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], ',');
        const std::string where = "line " + std::to_string(i + 1);
        if (f.size() != 7) throw fail(where + " should have 7 columns");
        const auto snr = ParseSnr(f[0]);
        const auto block = ParseNumber<std::uint64_t>(f[2]);
        if (!snr && ParseNumber<double>(f[0]))
            throw fail(where + ": its SNR " + f[0] + " dB lies outside 0 to 60 dB");
        if (!snr || !block) throw fail(where + " cannot be read");
        if (f[1] == "end") {
            if (!f[3].empty() || !f[4].empty() || !f[5].empty() || !f[6].empty()) throw fail(where + " cannot be read");
            // end is one past the last block run, so it may equal the limit. With maxBits at
            // 100,000,000 and 32,768 bits a block, the limit is 3052.
            if (*block > file.settings.rule.BlockLimit()) throw fail(where + " ends past the run's last block");
            file.points.push_back({*snr, {}});
            file.points.back().counts.end = *block;
            continue;
        }
        const auto bitErrors = ParseNumber<std::uint64_t>(f[3]);
        const auto viterbi = ParseNumber<std::uint64_t>(f[4]);
        const auto slicer = ParseNumber<std::uint64_t>(f[5]);
        const auto events = ParseEvents(f[6]);
        // A block row belongs to the end row above it and must repeat its SNR; one that comes
        // before any end row has no point to go to.
        if (f[1] != "block" || !bitErrors || !viterbi || !slicer || !events || file.points.empty() ||
            file.points.back().snrDb != *snr)
            throw fail(where + " cannot be read");
        // A block has kBlockBits bits, instants and decisions: no count can
        // pass that, which also keeps every sum of a run far from wrapping.
        constexpr std::uint64_t kMost = kBlockBits;
        const bool eventsFit = std::all_of(events->begin(), events->end(), [](const auto& e) { return e.second <= kMost; });
        if (*bitErrors > kMost || *viterbi > kMost || *slicer > kMost || !eventsFit)
            throw fail(where + " counts more errors than a block has bits (" + std::to_string(kMost) + ")");
        ShardCounts& counts = file.points.back().counts;
        if (*block >= counts.end) throw fail(where + " holds a block past the point's end row");
        DetectionCounts c;
        // The file does not carry a block's bits, as each block has the same number; they are put
        // back here for the merge to add up.
        c.bits = kBlockBits;
        c.bitErrors = *bitErrors;
        c.viterbiLevelErrors = *viterbi;
        c.slicerLevelErrors = *slicer;
        c.events = *events;
        // emplace leaves the first entry alone and reports the second, so a repeated row is
        // refused instead of replacing or doubling a block's counts.
        if (!counts.blocks.emplace(*block, c).second) throw fail(where + " holds block " + f[2] + " a second time");
    }
    return file;
}

// Gathers the files in any order, checks that they are all the shards of one run, and merges point
// by point. names[i] is the name of files[i] for the messages, so both lists must have the same
// length.
std::vector<PointResult> MergeShardFiles(const std::vector<ShardFile>& files, const std::vector<std::string>& names) {
    if (files.empty()) throw TableError("--merge needs the shard files");
    const std::uint32_t count = files.front().shard.count;
    // By index, in a map: the count comes from a file and may be huge.
    std::map<std::uint32_t, const ShardFile*> byIndex;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ShardFile& f = files[i];
        // Equality covers the seed and the stopping rule as well as the channel: blocks drawn from
        // other generators or stopped by another rule would not add up to the counts of one run.
        if (!(f.settings == files.front().settings))
            throw TableError(names[i] + " was made with other settings than " + names[0]);
        if (f.shard.count != count)
            throw TableError(names[i] + " is a shard of " + std::to_string(f.shard.count) + ", " + names[0] +
                             " of " + std::to_string(count));
        if (!byIndex.emplace(f.shard.index, &f).second)
            throw TableError(names[i] + " is shard " + std::to_string(f.shard.index + 1) + " again");
    }
    // The indices are distinct and below count, so the first gap is the
    // first index whose place in order does not hold it.
    std::uint32_t expected = 0;
    // With shards 0, 1 and 3 of 4, the walk stops at expected = 2 and the message names shard 3/4.
    // It takes at most as many steps as there are files, whatever count they claim.
    for (const auto& [index, file] : byIndex) {
        if (index != expected) break;
        ++expected;
    }
    if (expected < count)
        throw TableError("shard " + std::to_string(expected + 1) + "/" + std::to_string(count) + " is missing");
    std::vector<PointResult> points;
    // From here on each index below count is known to be in the map, so the lookups with [] find
    // an entry and do not insert a null pointer.
    const ShardFile& first = *byIndex[0];
    for (std::size_t p = 0; p < first.points.size(); ++p) {
        std::vector<ShardCounts> shards;
        for (std::uint32_t k = 0; k < count; ++k) {
            const ShardFile& f = *byIndex[k];
            // Points are matched by their place in the file, and the SNR must agree there too, so
            // the shards must have run the same SNRs in the same order.
            if (f.points.size() <= p || f.points[p].snrDb != first.points[p].snrDb)
                throw TableError("shard " + std::to_string(k + 1) + " lacks the point at " +
                                 SnrText(first.points[p].snrDb) + " dB");
            // Pushed in order of k because MergeShards takes shards[k] to be shard k.
            shards.push_back(f.points[p].counts);
        }
        points.push_back({first.points[p].snrDb, MergeShards(shards, first.settings.rule)});
    }
    // The loop above goes by shard 1's points and has already refused a shard with fewer; this
    // catches one with more, whose extra points would otherwise be dropped without a word.
    for (std::uint32_t k = 0; k < count; ++k)
        if (byIndex[k]->points.size() != first.points.size())
            throw TableError("shard " + std::to_string(k + 1) + " has other points than shard 1");
    return points;
}

} // namespace detect
