// Error events of a sequence detector and the target's distance spectrum.
//
// An NRZ error e_x = (a_x - â_x) / 2 is -1, 0 or +1. An error event is a
// maximal run of errors in which no n + 1 correct instants lie between two
// errors; it is written as a string of '+', '-' and '0' with its sign chosen
// so that it starts with '+' ("+", "+0+", "+-+").
#pragma once

#include "signal/ChannelSettings.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace detect {

// Event string -> how often it occurred.
using EventCounts = std::map<std::string, std::uint64_t>;

// One event found in e: where its first error lies and its string.
struct ErrorEvent {
    int start = 0;
    std::string pattern;
};

// The events of e[begin .. end), each e_x in {-1, 0, +1}; order is n.
std::vector<ErrorEvent> FindErrorEvents(const std::vector<std::int8_t>& e, int begin, int end, int order);

// One error event as the union bound sees it, in the level units of the
// target's output (levels k / n).
struct SpectrumTerm {
    std::string pattern;
    double distanceSquared = 0.0;  // sum over instants of the output difference squared
    double probability = 0.0;      // that random data admit the event or its negative: 2 * 2^-weight
    int bitErrors = 0;             // data bits u it changes
};

// Every event up to maxLength instants, lightest first (by distance, then
// pattern). A '+' needs a_x = +1 there, a '-' needs -1.
std::vector<SpectrumTerm> DistanceSpectrum(signal_model::Target target, int maxLength);

// d^2 of the lightest event: PR4 2, EPR4 1, E2PR4 2/3.
double MinimumDistanceSquared(signal_model::Target target);

// The union-bound estimate of the Viterbi's bit error rate with white noise
// sigma at the detector: sum over events of probability * bitErrors *
// Q(d / 2 sigma), over the events up to 12 instants long whose d^2 is below
// four times the minimum.
double UnionBoundBer(signal_model::Target target, double sigma);

// Q(x): the standard normal tail beyond x.
double NormalTail(double x);

} // namespace detect
