// The --scale option both programs take: the picture's vertical scale.
#pragma once

#include "cli/CommandLine.h"
#include "display/EyeGeometry.h"

#include <QCommandLineOption>

namespace cli {

// --scale 1|2|3|fit.
QCommandLineOption ScaleOption();

// The --scale choice, ScaleChoice::One when not given. Throws
// CommandLineError, in one line, for any other value.
display::ScaleChoice ReadScaleOption(const CommandLine& commandLine);

} // namespace cli
