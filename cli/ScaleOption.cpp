// The --scale option.
#include "cli/ScaleOption.h"

#include <string>

namespace cli {

QCommandLineOption ScaleOption() {
    // The values are spelled out by hand here, while ReadScaleOption's error takes its list from
    // display::ScaleOptions(), so a change to the accepted scales must be made in this text too.
    // Doubling the gain about 0 leaves -1 to +1 over the picture.
    return QCommandLineOption("scale",
                              "The picture's vertical scale: 1 (the default, -2 to +2 over the picture), 2 or 3 "
                              "(that gain doubled or tripled about 0), or fit (the target's levels spread over "
                              "the picture). Other than 1, the window's axis marks the target's levels.",
                              "SCALE");
}

display::ScaleChoice ReadScaleOption(const CommandLine& commandLine) {
    // The default is returned before any parsing, so a missing option can't raise the error below.
    if (!commandLine.IsSet("scale")) return display::ScaleChoice::One;
    const std::string text = commandLine.Value("scale");
    const auto scale = display::ParseScale(text);
    if (!scale) throw CommandLineError("--scale wants one of " + std::string(display::ScaleOptions()) + ", not '" + text + "'");
    return *scale;
}

} // namespace cli
