// The eye measurements as the JSON document pr4eye-snapshot --measure-json
// writes. Scripts rely on its keys.
#pragma once

#include "capture/CapturedSignal.h"
#include "capture/PulseEstimate.h"
#include "signal/ChannelSettings.h"
#include "measure/EyeMeasurements.h"

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace tools {

// { "settings": { "target", "channel", "density", "taps", "snr" (null when
//   off), "jitter" (percent of T), "seed" },
//   "levels": [ { "nominal", "count", "mean", "std", "min", "max" } ... ],
//   "eyes": [ { "lower", "upper", "threshold", "height", "height_fraction",
//               "q", "width", "left_offset", "right_offset" } ... ],
//   "overall": { "min_height", "min_height_eye", "min_width", "min_width_eye" } }
// When the figures were measured at a BER (figures.atBer), each eye also
// holds "height_at_ber" and "width_at_ber", and settings "at_ber".
// Levels and eyes from the lowest up; *_eye indexes "eyes". A figure that is
// not a finite number (an infinite Q, the figures of a level without
// instants) is null.
// With input (a capture's measurements), settings also holds "input": {
// "file", "samples_per_bit", "samples_per_bit_source" ("estimated" or
// "given"), "gain", "offset", "timing" ("track" or "fixed") }.
// With pulse (the head's pulse measured in the capture), a "pulse" object
// with the keys of capture::PulseFields, numbers as numbers; pw50_seconds
// is there when bitRate is known.
QJsonObject MeasurementJson(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                            const capture::CapturedSignal* input = nullptr,
                            const capture::PulseEstimate* pulse = nullptr, std::optional<double> bitRate = std::nullopt);

// The document, indented, ending in a newline.
QByteArray MeasurementJsonText(const measure::EyeMeasurements& figures, const signal_model::ChannelSettings& settings,
                               const capture::CapturedSignal* input = nullptr,
                               const capture::PulseEstimate* pulse = nullptr,
                               std::optional<double> bitRate = std::nullopt);

} // namespace tools
