// The first line of a capture's error-rate table, shared by pr4eye-ber
// --input and the Error rate window, so that both write the same table.
#pragma once

#include "capture/CapturedSignal.h"
#include "detect/CaptureCount.h"
#include "detect/Pattern.h"
#include "signal/ChannelSettings.h"

#include <optional>
#include <string>

namespace cli {

// "input=capture.f32 target=epr4 samples_per_bit=... instants=39997
// pattern=prbs15 polarity=normal left_out_at_ends=128 left_out_of_sync=0
// sync_losses=0 alignments=1": the input and its recovery, the target, the
// pattern, and what was counted or left out; "pattern=none" without a
// pattern or a count.
std::string DescribeCapture(const capture::CapturedSignal& signal, signal_model::Target target,
                            const std::optional<detect::Pattern>& pattern, const std::optional<detect::CaptureCount>& count);

} // namespace cli
