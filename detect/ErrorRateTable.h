// The error-rate tool's files: the table of rates (one row per SNR point and
// detector), the error events, and the shard files that --merge adds up.
// Standard library only, so that they are tested in-process.
#pragma once

#include "signal/ChannelSettings.h"
#include "detect/ErrorRateRun.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace detect {

// The most bits one point may run: about a day of one core at 10^10 bits
// an hour. Bounds --max-bits and the max_bits a file may hold.
inline constexpr std::uint64_t kMostBits = 1'000'000'000'000'000;

// A shard or table file that cannot be read, as one line.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Everything that fixes a run's counts except the SNR points: the channel
// (its snrDb unused) and the stopping rule.
struct RunSettings {
    signal_model::ChannelSettings channel;
    StopRule rule;
    bool operator==(const RunSettings& other) const {
        return channel == other.channel && rule.minErrors == other.rule.minErrors && rule.maxBits == other.rule.maxBits;
    }
};

// "target=epr4 channel=lorentzian density=2.5 taps=15 jitter=0 seed=1
// min_errors=100 max_bits=100000000 block_bits=32768": the settings as the
// files' leading comment line holds them; "phase=0.25" follows the jitter
// when the sampling phase is not 0.
std::string DescribeSettings(const RunSettings& settings);

// Which detectors' rows and curves to give.
struct Detectors {
    bool slicer = true;
    bool viterbi = true;
};
// "slicer", "viterbi" or "slicer,viterbi"; nothing for anything else.
std::optional<Detectors> ParseDetectors(std::string_view text);

// One finished point.
struct PointResult {
    std::optional<double> snrDb;  // empty: no noise
    DetectionCounts counts;
};

// A number as the shortest text that reads back to the same double.
std::string Exact(double value);
// The SNR as the tables write it: a number, or "off".
std::string SnrText(const std::optional<double>& snrDb);

// The table: "# pr4eye-ber: <settings>" and then
// snr_db,detector,bits,bit_errors,ber,ber_low,ber_high,level_errors,
// level_error_rate,level_error_rate_low,level_error_rate_high, with one row
// per point and detector; the slicer's bit columns are empty. Intervals are
// Wilson's at 95%.
// With sam, every row ends in sam_ber,sam_ber_low,sam_ber_high: SamBer of
// the Viterbi's counts, empty for the slicer and where nothing is fitted.
std::string RateTable(const RunSettings& settings, const std::vector<PointResult>& points, Detectors detectors,
                      bool sam = false);

// The bit errors of one Viterbi error event: the counted ratio once there
// are kEventsForRatio events, else that of the target's lightest events
// weighted by how often random data admit them (PR4 2, EPR4 and E2PR4 3).
inline constexpr std::uint64_t kEventsForRatio = 10;
double BitErrorsPerEvent(const DetectionCounts& counts, signal_model::Target target);
// The Viterbi's BER that a point's SAM histogram predicts (PredictBer).
std::optional<SamPrediction> SamBer(const DetectionCounts& counts, signal_model::Target target);

// snr_db,bin_low,bin_high,count: each point's SAM histogram from its first
// to its last bin with counts (the empty ones between included); bin edges
// in squared level units, -inf and inf for the open end bins.
std::string SamTable(const std::vector<PointResult>& points);

// The snr_db of a capture's rows: its noise is whatever was recorded.
inline constexpr std::string_view kCapturePoint = "capture";

// The same table for one capture: "# pr4eye-ber: " and description, the
// header, and the rows of counts with snr_db kCapturePoint; no rows without
// counts (no pattern to count against).
std::string CaptureRateTable(const std::string& description, const std::optional<DetectionCounts>& counts,
                             Detectors detectors);

// A table as RateTable wrote it: the settings, the detectors it holds and
// each point's counts (its events are not in the table). name is for
// messages.
struct RateFile {
    RunSettings settings;
    Detectors detectors{false, false};
    std::vector<PointResult> points;
};
RateFile ReadRateTable(std::string_view text, const std::string& name);

// snr_db,event,count: the Viterbi's events, most frequent first within each
// point (then by pattern).
std::string EventTable(const std::vector<PointResult>& points);
// A capture's events, with snr_db kCapturePoint.
std::string CaptureEventTable(const DetectionCounts& counts);
// One point's events in the order EventTable writes them.
std::vector<std::pair<std::string, std::uint64_t>> EventsByFrequency(const EventCounts& events);

// One point of one shard.
struct ShardPoint {
    std::optional<double> snrDb;
    ShardCounts counts;
};

// A shard file: "# pr4eye-ber shard K/N: <settings>", then
// snr_db,kind,block,bit_errors,viterbi_level_errors,slicer_level_errors,events
// with one "end" row per point (the shard ran every one of its blocks below
// block) and one "block" row per block with errors; events as
// "pattern:count" separated by spaces. The last line,
// "# end of shard: lines=L crc32=XXXXXXXX", gives the number of lines
// before it and the CRC-32 of those lines, each with its "\n".
std::string ShardTable(const RunSettings& settings, Shard shard, const std::vector<ShardPoint>& points);

struct ShardFile {
    RunSettings settings;
    Shard shard;
    std::vector<ShardPoint> points;
};
// Reads what ShardTable wrote, with "\n" or "\r\n" line ends; name is for
// messages. Throws TableError for a file that is not whole (its last line
// missing or not matching the lines before it), and for content no run can
// make: a count past a block's bits, a block twice or past its point's end,
// settings or an SNR the command line refuses.
ShardFile ReadShardTable(std::string_view text, const std::string& name);

// Adds shards into one run's points. Throws TableError when the files are
// not the N shards of one run (other settings, a shard missing or twice,
// other points) and MergeError when a shard stopped too early.
std::vector<PointResult> MergeShardFiles(const std::vector<ShardFile>& files, const std::vector<std::string>& names);

} // namespace detect
