// Counting errors over many bits: one point (one channel setting, one SNR)
// is simulated in blocks of kBlockBits counted bits. Block b draws its data
// and noise from generators keyed by (seed, point) with b as the counter,
// so its counts are a function of b alone. Blocks are run by any number of
// threads, and by shards on other machines, and their counts are added in
// block order up to the first block where the stopping rule holds: the
// result is the same whatever ran them.
#pragma once

#include "signal/ChannelSettings.h"
#include "detect/BitChannel.h"
#include "detect/Detectors.h"
#include "detect/ErrorEvents.h"
#include "detect/SamHistogram.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

namespace detect {

// Counted bits per block; each block also simulates kBlockMargin bits before
// and after them, so that the detector has settled at the first counted bit
// and has its full survivor depth at the last one.
inline constexpr int kBlockBits = 32768;
inline constexpr int kBlockMargin = 128;

// What one run of blocks counted. Level errors are instants whose decided
// level differs from the noiseless one; bit errors are data bits u (a
// transition or not) that the Viterbi's path gets wrong. Events are the
// Viterbi's error events that start in a counted bit.
struct DetectionCounts {
    std::uint64_t bits = 0;
    std::uint64_t bitErrors = 0;
    std::uint64_t viterbiLevelErrors = 0;
    std::uint64_t slicerLevelErrors = 0;
    EventCounts events;
    // The Viterbi's margin at each counted bit, when the run was asked for
    // them (BlockOptions::margins); else empty.
    SamHistogram sam;

    DetectionCounts& operator+=(const DetectionCounts& other);
    bool HasErrors() const { return bitErrors || viterbiLevelErrors || slicerLevelErrors; }
    bool operator==(const DetectionCounts&) const = default;
};

// Stop a point once every count (the Viterbi's bit and level errors, the
// slicer's level errors) has reached minErrors, or once maxBits are counted,
// whichever comes first.
struct StopRule {
    std::uint64_t minErrors = 100;
    std::uint64_t maxBits = 100'000'000;

    bool EnoughErrors(const DetectionCounts& counts) const;
    // Blocks 0 .. BlockLimit() - 1 hold at least maxBits.
    std::uint64_t BlockLimit() const { return (maxBits + kBlockBits - 1) / kBlockBits; }
};

// Shard index of count (index from 0): the blocks b with b % count == index.
struct Shard {
    std::uint32_t index = 0;
    std::uint32_t count = 1;
};

// The generator key of a point: the seed and the SNR (off has its own).
struct PointKey {
    std::uint32_t seed = 0;
    std::uint32_t point = 0;
};
PointKey KeyFor(const signal_model::ChannelSettings& settings);

// What a run gives besides the counts.
struct BlockOptions {
    // The SAM of every counted bit, into DetectionCounts::sam.
    bool margins = false;
    // With margins: each lane's margins and detector input over the whole
    // block, into BlockWorkspace::Lane::margin and samples.
    bool keep = false;
};

// Working memory of one thread's blocks, kept from one group to the next.
// A group is run a slice of instants at a time through the channel, the
// slicer and the Viterbi detector, so that its samples stay in cache.
struct BlockWorkspace {
    struct Lane {
        std::vector<std::int8_t> data;     // a_x
        std::vector<std::int8_t> decided;  // the Viterbi's a_x
        std::vector<double> received;      // z_x of the slice
        std::vector<double> margin;        // SAM_x, with BlockOptions::keep
        std::vector<double> samples;       // z_x of the block, with BlockOptions::keep
        std::optional<NormalStream> noise, jitter;
        BitChannel::Slices channel;
    };
    std::array<Lane, kViterbiLanes> lanes;
    std::vector<std::int8_t> errors;  // e_x
    std::vector<std::uint32_t> marginCounts;  // each lane's SAM bins
};

// The counts of blocks[0 .. count), count from 1 to kViterbiLanes, run side
// by side. Each block's counts are those it gives alone. Thread-safe for
// distinct workspaces: channel is only read.
void SimulateBlocks(const BitChannel& channel, PointKey key, const std::uint64_t* blocks, int count,
                    BlockWorkspace& workspace, DetectionCounts* counts, const BlockOptions& options = {});
DetectionCounts SimulateBlock(const BitChannel& channel, PointKey key, std::uint64_t block, BlockWorkspace& workspace);

// What a shard ran for one point: every one of its blocks below end, and the
// counts of those among them with any error (the others counted bits only).
struct ShardCounts {
    std::uint64_t end = 0;
    std::map<std::uint64_t, DetectionCounts> blocks;
    // With margins: the SAM histogram of every block below end (the blocks
    // above hold none), which only a one-shard run can use.
    SamHistogram sam;
    bool operator==(const ShardCounts&) const = default;
};

// Runs a shard's blocks in order on threads (>= 1) until its own counts
// satisfy the rule, or the block limit. The global stopping block can only
// come earlier, so the shard has run every block the merge needs. progress,
// when set, is called now and then with the shard's counts so far, from the
// worker threads and never under their lock: calls from two workers may
// overlap, so it must be safe to call from several threads at once.
// Returns nothing when cancel became true first. What a worker or progress
// throws stops the others and is thrown again here, on the caller's thread,
// as is std::system_error when a thread cannot be started.
std::optional<ShardCounts> RunShard(const BitChannel& channel, PointKey key, const StopRule& rule, Shard shard,
                                    int threads, const std::atomic<bool>* cancel = nullptr,
                                    const std::function<void(const DetectionCounts&)>& progress = {},
                                    const BlockOptions& options = {});

// A merge that cannot give one run's counts: a shard is missing or stopped
// before a block the merged run needs.
class MergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Adds the shards' blocks in block order up to the first block where the
// rule holds (or the block limit): the counts one run would give. shards[k]
// is shard k of shards.size(). The SAM histogram is carried only from a
// single shard: shards keep no histogram per block.
DetectionCounts MergeShards(const std::vector<ShardCounts>& shards, const StopRule& rule);

// One point on this machine: RunShard over all blocks, then MergeShards.
std::optional<DetectionCounts> RunPoint(const BitChannel& channel, const StopRule& rule, int threads,
                                        const std::atomic<bool>* cancel = nullptr,
                                        const std::function<void(const DetectionCounts&)>& progress = {},
                                        const BlockOptions& options = {});

} // namespace detect
