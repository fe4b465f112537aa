// Blocks, their counts, and adding them up in block order.
#include "detect/ErrorRateRun.h"

#include "detect/Detectors.h"
#include "detect/Kernels.h"
#include "detect/Workers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

namespace detect {

namespace {

constexpr std::uint32_t kNoNoisePoint = 0xffffffffu;
// Instants per slice: eight lanes' samples of a slice (128 KB) and the
// blocks' data and decisions stay in a core's own cache.
constexpr int kSliceInstants = 2048;
static_assert(kSliceInstants % 8 == 0, "the detector takes whole columns of eight instants");

} // namespace

DetectionCounts& DetectionCounts::operator+=(const DetectionCounts& other) {
    bits += other.bits;
    bitErrors += other.bitErrors;
    viterbiLevelErrors += other.viterbiLevelErrors;
    slicerLevelErrors += other.slicerLevelErrors;
    for (const auto& [pattern, count] : other.events) events[pattern] += count;
    sam += other.sam;
    return *this;
}

bool StopRule::EnoughErrors(const DetectionCounts& c) const {
    return c.bitErrors >= minErrors && c.viterbiLevelErrors >= minErrors && c.slicerLevelErrors >= minErrors;
}

PointKey KeyFor(const signal_model::ChannelSettings& settings) {
    PointKey key{settings.seed, kNoNoisePoint};
    if (settings.snrDb) {
        const auto bits = std::bit_cast<std::uint64_t>(*settings.snrDb + 0.0);  // -0 is 0
        key.point = static_cast<std::uint32_t>(bits ^ (bits >> 32));
    }
    return key;
}

namespace {

// kNrzBytes[byte]: eight NRZ values in memory order, value i -1 where bit i
// of byte is set and +1 where it is clear.
constexpr std::array<std::uint64_t, 256> kNrzBytes = [] {
    std::array<std::uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int i = 0; i < 8; ++i)
            table[byte] |= std::uint64_t{(byte >> i) & 1 ? 0xffu : 0x01u} << (8 * i);
    return table;
}();
static_assert(std::endian::native == std::endian::little, "kNrzBytes is laid out for little-endian memory");

// The errors e_x = (a_x - â_x) / 2 over [begin, end): a where they differ.
// Returns whether there is any.
[[gnu::always_inline]] inline bool NrzErrorsBody(const std::int8_t* __restrict a, const std::int8_t* __restrict decided,
                                                 std::int8_t* __restrict e, int begin, int end) {
    int any = 0;
    for (int x = begin; x < end; ++x) {
        const bool wrong = a[x] != decided[x];
        e[x] = wrong ? a[x] : std::int8_t{0};
        any |= wrong;
    }
    return any != 0;
}

// The Viterbi's level and bit errors at x in [from, from + count), from e
// alone: the decided level differs from the true one where
// sum_m C(n, m) (e_(x-m) - e_(x-m-1)) is not 0, and u_x is wrong where
// exactly one of e_x and e_(x-1) is an error.
template <int n>
[[gnu::always_inline]] inline void ViterbiErrorsOf(const std::int8_t* e, int from, int count, DetectionCounts& counts) {
    std::uint32_t levels = 0, bits = 0;
    for (int x = from; x < from + count; ++x) {
        int difference = 0;
        for (int m = 0; m <= n; ++m) difference += kBinomial[n][m] * (e[x - m] - e[x - m - 1]);
        levels += difference != 0;
        bits += (e[x] != 0) != (e[x - 1] != 0);
    }
    counts.viterbiLevelErrors = levels;
    counts.bitErrors = bits;
}
[[gnu::always_inline]] inline void ViterbiErrorsBody(int n, const std::int8_t* e, int from, int count,
                                                     DetectionCounts& counts) {
    switch (n) {
    case 1: ViterbiErrorsOf<1>(e, from, count, counts); return;
    case 2: ViterbiErrorsOf<2>(e, from, count, counts); return;
    default: ViterbiErrorsOf<3>(e, from, count, counts); return;
    }
}

using NrzErrorsClones = simd::Clones<&NrzErrorsBody>;
using ViterbiErrorsClones = simd::Clones<&ViterbiErrorsBody>;

bool NrzErrors(const std::int8_t* a, const std::int8_t* decided, std::int8_t* e, int begin, int end) {
    static const kernels::NrzErrorsFn nrzErrors = simd::Best(kernels::NrzErrors());
    return nrzErrors(a, decided, e, begin, end);
}

void ViterbiErrors(int n, const std::int8_t* e, int from, int count, DetectionCounts& counts) {
    static const kernels::ViterbiErrorsFn viterbiErrors = simd::Best(kernels::ViterbiErrors());
    viterbiErrors(n, e, from, count, counts);
}

} // namespace

std::span<const simd::Variant<kernels::NrzErrorsFn>> kernels::NrzErrors() { return NrzErrorsClones::kVariants; }
std::span<const simd::Variant<kernels::ViterbiErrorsFn>> kernels::ViterbiErrors() {
    return ViterbiErrorsClones::kVariants;
}

void SimulateBlocks(const BitChannel& channel, PointKey key, const std::uint64_t* blocks, int count,
                    BlockWorkspace& workspace, DetectionCounts* results, const BlockOptions& options) {
    const int n = channel.Order();
    const int size = kChannelPad + 2 * kBlockMargin + kBlockBits + kChannelPad;
    const int begin = kChannelPad;  // first instant the channel computes
    const int end = size - kChannelPad;
    const int counted = begin + kBlockMargin;

    std::array<const double*, kViterbiLanes> received;
    std::array<std::int8_t*, kViterbiLanes> decided;
    std::array<double*, kViterbiLanes> margin{};
    const bool keep = options.margins && options.keep;
    for (int lane = 0; lane < kViterbiLanes; ++lane) {
        BlockWorkspace::Lane& w = workspace.lanes[lane];
        w.decided.resize(size);
        decided[lane] = w.decided.data();
        if (keep) {
            w.margin.resize(size);
            margin[lane] = w.margin.data();
        }
        // Lanes beyond count repeat the first block; their decisions are
        // not looked at.
        if (lane >= count) continue;
        w.received.resize(kSliceInstants);
        results[lane] = {};

        // Data: one bit per slot, 1 a transition.
        WordStream data(key.seed, key.point, blocks[lane], Stream::Data);
        std::vector<std::int8_t>& a = w.data;
        a.resize(size);
        // a_x = -a_(x-1) where bit x is set: bit i of the prefix parity of a
        // word says whether a has flipped an odd number of times by then.
        // Each byte of the parity becomes eight values at once.
        std::uint32_t flipped = 0;  // of everything before this word
        for (int x = 0; x < size; x += 32) {
            std::uint32_t parity = data.Next();
            for (int shift = 1; shift < 32; shift <<= 1) parity ^= parity << shift;
            parity ^= flipped ? ~0u : 0u;
            const int count = std::min(32, size - x);
            for (int i = 0; i < count; i += 8) {
                const std::uint64_t values = kNrzBytes[(parity >> i) & 0xff];
                std::memcpy(a.data() + x + i, &values, std::min(8, count - i));
            }
            flipped = parity >> 31;
        }
        w.noise.emplace(key.seed, key.point, blocks[lane], Stream::Noise);
        w.jitter.emplace(key.seed, key.point, blocks[lane], Stream::Jitter);
        w.channel.Start(channel, a.data(), size, *w.noise, *w.jitter);
    }
    for (int lane = 0; lane < kViterbiLanes; ++lane)
        received[lane] = workspace.lanes[lane < count ? lane : 0].received.data();

    // The margins of the counted bits go straight into each lane's bins.
    SamHistogram bins;
    MarginSink sink;
    if (options.margins) {
        static const double kDistance[3] = {MinimumDistanceSquared(signal_model::Target::PR4),
                                            MinimumDistanceSquared(signal_model::Target::EPR4),
                                            MinimumDistanceSquared(signal_model::Target::E2PR4)};
        bins = SamHistogram(kDistance[n - 1]);
        workspace.marginCounts.assign(static_cast<std::size_t>(kViterbiLanes) * bins.Size(), 0);
        sink.margin = keep ? margin.data() : nullptr;
        sink.counts = workspace.marginCounts.data();
        sink.bins = bins.Size();
        sink.scale = bins.Scale();
        sink.offset = SamHistogram::kOffset;
        sink.from = counted;
        sink.to = counted + kBlockBits;
    }
    ViterbiLanes viterbi(n, begin, end, options.margins ? &sink : nullptr);
    for (int from = begin; from < end; from += kSliceInstants) {
        const int to = std::min(end, from + kSliceInstants);
        for (int lane = 0; lane < count; ++lane) {
            BlockWorkspace::Lane& w = workspace.lanes[lane];
            results[lane].slicerLevelErrors +=
                w.channel.Fill(to, w.received.data(), counted, counted + kBlockBits);
            if (keep) {
                w.samples.resize(size);
                std::copy(w.received.begin(), w.received.begin() + (to - from), w.samples.begin() + from);
            }
        }
        viterbi.Run(received.data(), to, decided.data());
    }
    if (options.margins)
        for (int lane = 0; lane < count; ++lane) {
            results[lane].sam = bins;
            results[lane].sam.Add(workspace.marginCounts.data() + static_cast<std::size_t>(lane) * bins.Size());
        }

    for (int lane = 0; lane < count; ++lane) {
        const BlockWorkspace::Lane& w = workspace.lanes[lane];
        DetectionCounts& c = results[lane];
        c.bits = kBlockBits;
        std::vector<std::int8_t>& e = workspace.errors;
        e.resize(size);
        // Most blocks at useful SNRs have no Viterbi error at all.
        if (!NrzErrors(w.data.data(), w.decided.data(), e.data(), begin, end)) continue;
        ViterbiErrors(n, e.data(), counted, kBlockBits, c);
        if (c.viterbiLevelErrors || c.bitErrors)
            for (const ErrorEvent& event : FindErrorEvents(e, begin, end, n))
                if (event.start >= counted && event.start < counted + kBlockBits) ++c.events[event.pattern];
    }
}

DetectionCounts SimulateBlock(const BitChannel& channel, PointKey key, std::uint64_t block, BlockWorkspace& workspace) {
    DetectionCounts counts;
    SimulateBlocks(channel, key, &block, 1, workspace, &counts);
    return counts;
}

std::optional<ShardCounts> RunShard(const BitChannel& channel, PointKey key, const StopRule& rule, Shard shard,
                                    int threads, const std::atomic<bool>* cancel,
                                    const std::function<void(const DetectionCounts&)>& progress,
                                    const BlockOptions& options) {
    const std::uint64_t limit = rule.BlockLimit();
    // The shard's t-th block is index + t * count.
    const std::uint64_t shardBlocks = limit > shard.index ? (limit - shard.index + shard.count - 1) / shard.count : 0;

    std::mutex mutex;
    std::atomic<std::uint64_t> next{0};
    bool enough = false;                                 // the rule holds at added
    std::map<std::uint64_t, DetectionCounts> finished;  // by t, not yet added in order
    std::uint64_t added = 0;                             // blocks t < added are in total
    DetectionCounts total;
    ShardCounts result;
    Workers workers;

    // Each worker takes kViterbiLanes consecutive blocks of the shard at a
    // time and runs them side by side. The progress callback is called
    // outside the lock, so that a slow one holds up no other worker.
    auto work = [&](const std::stop_token& stop) {
        BlockWorkspace workspace;
        std::array<std::uint64_t, kViterbiLanes> blocks;
        std::array<DetectionCounts, kViterbiLanes> counts;
        DetectionCounts report;
        for (;;) {
            if (stop.stop_requested() || (cancel && cancel->load())) return;
            const std::uint64_t first = next.fetch_add(kViterbiLanes);
            if (first >= shardBlocks) return;
            const int group = static_cast<int>(std::min<std::uint64_t>(kViterbiLanes, shardBlocks - first));
            for (int i = 0; i < group; ++i) blocks[i] = shard.index + (first + i) * shard.count;
            SimulateBlocks(channel, key, blocks.data(), group, workspace, counts.data(), options);
            bool advanced = false;
            {
                std::lock_guard lock(mutex);
                if (stop.stop_requested()) return;
                for (int i = 0; i < group; ++i) finished.emplace(first + i, std::move(counts[i]));
                for (auto it = finished.begin(); it != finished.end() && it->first == added; it = finished.erase(it)) {
                    total += it->second;
                    result.sam += it->second.sam;
                    if (it->second.HasErrors()) {
                        DetectionCounts kept = it->second;
                        kept.sam = {};
                        result.blocks.emplace(shard.index + added * shard.count, std::move(kept));
                    }
                    ++added;
                    advanced = true;
                    if (rule.EnoughErrors(total)) {
                        enough = true;
                        workers.RequestStop();
                        break;
                    }
                }
                if (advanced && progress) report = total;
            }
            if (advanced && progress) progress(report);
        }
    };
    // Joined here: an exception on a worker (or from progress) comes out of
    // RunShard on the caller's thread.
    workers.Start(std::max(1, threads), work);
    workers.Join();

    if (!enough && added < shardBlocks) return std::nullopt;  // cancelled
    // Every block of the shard below end has been added.
    result.end = added == 0 ? 0 : shard.index + (added - 1) * shard.count + 1;
    if (added == shardBlocks) result.end = std::max<std::uint64_t>(result.end, limit);
    return result;
}

DetectionCounts MergeShards(const std::vector<ShardCounts>& shards, const StopRule& rule) {
    const std::uint64_t count = shards.size();
    const std::uint64_t limit = rule.BlockLimit();
    std::map<std::uint64_t, const DetectionCounts*> blocks;
    for (std::uint64_t k = 0; k < count; ++k)
        for (const auto& [block, counts] : shards[k].blocks) {
            if (block % count != k) throw MergeError("shard " + std::to_string(k + 1) + " holds another shard's block");
            blocks.emplace(block, &counts);
        }
    DetectionCounts total;
    std::uint64_t last = limit - 1;  // the block where the merged run stops
    for (const auto& [block, counts] : blocks) {
        if (block >= limit) break;
        total += *counts;
        if (rule.EnoughErrors(total)) {
            last = block;
            break;
        }
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        // The shard's first block it did not run must lie beyond the stop.
        std::uint64_t missing = shards[k].end;
        if (missing % count != k) missing += (k + count - missing % count) % count;
        if (missing <= last)
            throw MergeError("shard " + std::to_string(k + 1) + " of " + std::to_string(count) +
                             " stopped before block " + std::to_string(missing) + ", which the merged count needs");
    }
    total.bits = (last + 1) * kBlockBits;
    if (count == 1) total.sam = shards.front().sam;
    return total;
}

std::optional<DetectionCounts> RunPoint(const BitChannel& channel, const StopRule& rule, int threads,
                                        const std::atomic<bool>* cancel,
                                        const std::function<void(const DetectionCounts&)>& progress,
                                        const BlockOptions& options) {
    const std::optional<ShardCounts> shard =
        RunShard(channel, KeyFor(channel.Settings()), rule, Shard{}, threads, cancel, progress, options);
    if (!shard) return std::nullopt;
    return MergeShards({*shard}, rule);
}

} // namespace detect
