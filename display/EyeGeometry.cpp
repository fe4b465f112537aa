// The eye geometry of each target, and the vertical scales offered for it.
#include "display/EyeGeometry.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace display {

namespace {

constexpr ScaleChoiceName kScaleChoices[] = {
    {"1", "&1\u00d7", ScaleChoice::One},
    {"2", "&2\u00d7", ScaleChoice::Two},
    {"3", "&3\u00d7", ScaleChoice::Three},
    {"fit", "&Fit the target", ScaleChoice::Fit},
};

// Levels above zero: 1 for PR4, 2 for EPR4, 3 for E2PR4.
int PositiveLevels(signal_model::Target target) { return static_cast<int>(signal_model::TargetLevels(target).size() / 2); }

} // namespace

std::span<const ScaleChoiceName> ScaleChoices() { return kScaleChoices; }

std::optional<ScaleChoice> ParseScale(std::string_view option) {
    for (const ScaleChoiceName& c : kScaleChoices)
        if (c.option == option) return c.choice;
    return std::nullopt;
}

std::string_view ScaleOptions() { return "1|2|3|fit"; }

std::string_view ScaleOption(ScaleChoice choice) {
    for (const ScaleChoiceName& c : kScaleChoices)
        if (c.choice == choice) return c.option;
    return "1";
}

VerticalScale VerticalScaleFor(signal_model::Target target, ScaleChoice choice) {
    const VerticalScale plain;
    switch (choice) {
    case ScaleChoice::One: break;
    case ScaleChoice::Two: return {2 * plain.rowsPerUnit, plain.zeroRow};
    case ScaleChoice::Three: return {3 * plain.rowsPerUnit, plain.zeroRow};
    case ScaleChoice::Fit: {
        // Level 1 kFitMargin rows below the top edge, at most; level -1 as far
        // above the bottom one.
        const int levels = PositiveLevels(target);
        const int room = static_cast<int>(kPictureHeight) / 2 - kFitMargin;
        return {room / levels * levels, static_cast<int>(kPictureHeight) / 2};
    }
    }
    return plain;
}

EyeGeometry EyeFor(signal_model::Target target, ScaleChoice scale, double phase) {
    EyeGeometry eye = kPr4Eye;
    eye.vertical = VerticalScaleFor(target, scale);
    eye.samplingPhase = phase;
    const std::vector<double> thresholds = signal_model::TargetThresholds(target);
    eye.thresholdCount = static_cast<int>(thresholds.size());
    std::copy(thresholds.begin(), thresholds.end(), eye.thresholds.begin());
    return eye;
}

std::vector<LevelMark> LevelMarks(signal_model::Target target) {
    const int n = PositiveLevels(target);
    const std::vector<double> levels = signal_model::TargetLevels(target);  // ascending, k / n for k = -n..n
    std::vector<LevelMark> marks;
    for (int k = n; k >= -n; --k) {
        // k / n in lowest terms, with its sign.
        const int g = k == 0 ? n : std::gcd(std::abs(k), n);
        char label[32];
        if (k == 0) std::snprintf(label, sizeof label, "0");
        else if (n / g == 1) std::snprintf(label, sizeof label, "%c%d", k > 0 ? '+' : '-', std::abs(k) / g);
        else std::snprintf(label, sizeof label, "%c%d/%d", k > 0 ? '+' : '-', std::abs(k) / g, n / g);
        marks.push_back({levels[static_cast<std::size_t>(k + n)], label});
    }
    return marks;
}

} // namespace display
