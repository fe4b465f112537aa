// Errors of the slicer and the Viterbi detector on a captured signal whose
// written data are known: the bit-instant samples z_k of the recovered
// capture (on the target's scale) are detected, lined up with the pattern
// by themselves, and counted as the model's runs count, so that the same
// tables, intervals and events come out.
//
// How the decided bits are lined up, as a BERT's checker does it, with the
// whole capture at hand:
//  - sync: at the first instant where the pattern predicts the decided bits
//    from there on (a PRBS from its degree's worth of bits, a file's pattern
//    from 32 bits found in it) in either polarity, without error in those
//    bits and with at most two in the 64 after them;
//  - loss of sync: kLossErrors errors in a row with fewer than kLossGap
//    correct bits between any two (a preamble written over the pattern, a
//    slip of the bit clock); the checker then hunts for sync again at each
//    instant and goes on with what it finds: the same alignment after a
//    preamble, a new one after a slip;
//  - every such burst, from its first error to its last, is left out, as
//    are the instants whose level depends on one of its bits; the first
//    alignment also holds back to the capture's start. Shorter bursts are
//    counted as errors, as a BERT would.
#pragma once

#include "capture/BitClock.h"
#include "capture/PulseEstimate.h"

#include "detect/ErrorRateRun.h"
#include "detect/Pattern.h"
#include "signal/ChannelSettings.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace detect {

// Instants left out at each end of a capture: the Viterbi starts there
// knowing nothing and ends without its full delay.
inline constexpr int kCaptureEndBits = kSurvivorDepth;
inline constexpr int kLossErrors = 16;
inline constexpr int kLossGap = 16;

// A capture that cannot be counted: too short, or the pattern found nowhere.
class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both detectors' decisions at every instant of a capture.
struct CaptureDecisions {
    std::vector<std::int8_t> viterbi;  // NRZ values, +1 (bit 1) or -1 (bit 0)
    std::vector<std::int8_t> slicer;   // levels k, for k / n
};

// The Viterbi runs over kViterbiLanes overlapping stretches of the capture
// side by side; each stretch's decisions are taken from kLaneMargin instants
// past where it starts to as far before where it ends (the capture's own
// ends excepted), where its paths have long merged with those of one run
// over the whole capture.
inline constexpr int kLaneMargin = 4 * kSurvivorDepth;
CaptureDecisions DetectCapture(std::span<const double> z, signal_model::Target target);

// The head's pulse of a recovered capture: the capture before any equaliser
// (the signal itself when there was none) against the NRZ bits the Viterbi
// decides on the recovered signal, the targets' noise gains for equalisers
// of equaliserTaps taps. Throws capture::PulseError when it cannot be fitted.
capture::PulseEstimate EstimateCapturePulse(const capture::Recovery& recovery, signal_model::Target target,
                                            int equaliserTaps);

struct CaptureCount {
    DetectionCounts counts;  // over the instants counted; bit errors are written NRZ bits decided wrong
    bool inverted = false;   // the capture's polarity is the pattern's inverse (at the first sync)
    std::uint64_t instants = 0;             // in the capture
    std::uint64_t endBits = 0;              // left out at its two ends
    std::uint64_t unsynchronisedBits = 0;   // left out out of sync (and the levels that depend on them)
    std::uint64_t losses = 0;               // bursts left out
    std::uint64_t syncs = 0;                // alignments found: 1 when the first held throughout
};

// Counts z's errors against pattern (written NRZ bit 1 is the level side
// the target's +1 gives). Throws SyncError when the capture has no more
// than 2 kCaptureEndBits + 128 instants, or when the pattern matches the
// decided bits nowhere.
CaptureCount CountCaptureErrors(const CaptureDecisions& decisions, signal_model::Target target, const Pattern& pattern);
CaptureCount CountCaptureErrors(std::span<const double> z, signal_model::Target target, const Pattern& pattern);

} // namespace detect
