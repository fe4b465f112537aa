// A capture's description as its tables' first line gives it.
#include "cli/CaptureTable.h"

#include "capture/CaptureFile.h"

#include <cctype>

namespace cli {

// Builds the line by appending key=value pairs in order: the capture's settings as
// InputSettingFields gives them, then the instants, then the pattern with its polarity and counts
// if both pattern and count are there.
std::string DescribeCapture(const capture::CapturedSignal& signal, signal_model::Target target,
                            const std::optional<detect::Pattern>& pattern, const std::optional<detect::CaptureCount>& count) {
    std::string text;
    for (const auto& [key, value] : capture::InputSettingFields(signal)) {
        text += (text.empty() ? "" : " ") + key + "=" + value;
        // The target follows the input directly, so it is written only if the fields hold that
        // key; lower case matches the spelling --target takes.
        if (key == "input") {
            text += " target=";
            for (const char c : signal_model::TargetName(target)) text += static_cast<char>(std::tolower(c));
        }
    }
    text += " instants=" + std::to_string(signal.recovery.bits);
    if (!pattern || !count) return text + " pattern=none";
    text += " pattern=" + capture::Printable(pattern->name);
    text += std::string(" polarity=") + (count->inverted ? "inverted" : "normal");
    text += " left_out_at_ends=" + std::to_string(count->endBits);
    text += " left_out_of_sync=" + std::to_string(count->unsynchronisedBits);
    text += " sync_losses=" + std::to_string(count->losses);
    text += " alignments=" + std::to_string(count->syncs);
    return text;
}

} // namespace cli
