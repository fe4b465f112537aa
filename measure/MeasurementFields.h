// The names of the eye measurements' figures, in their order: one list that
// the tab-separated table's headers and the JSON document's keys both take.
// Scripts rely on these names.
#pragma once

#include "measure/EyeMeasurements.h"

#include <array>

namespace measure {

// One figure of Figures: a double, or a whole number (a count, or an index
// where -1 means none). Exactly one of the two members is set.
template <typename Figures>
struct FigureField {
    const char* name;
    double Figures::*figure = nullptr;
    int Figures::*number = nullptr;
};

inline constexpr std::array<FigureField<LevelFigures>, 6> kLevelFields{{
    {"nominal", &LevelFigures::nominal},
    {"count", nullptr, &LevelFigures::count},
    {"mean", &LevelFigures::mean},
    {"std", &LevelFigures::std},
    {"min", &LevelFigures::min},
    {"max", &LevelFigures::max},
}};

inline constexpr std::array<FigureField<EyeFigures>, 9> kEyeFields{{
    {"lower", &EyeFigures::lower},
    {"upper", &EyeFigures::upper},
    {"threshold", &EyeFigures::threshold},
    {"height", &EyeFigures::height},
    {"height_fraction", &EyeFigures::heightFraction},
    {"q", &EyeFigures::q},
    {"width", &EyeFigures::width},
    {"left_offset", &EyeFigures::leftOffset},
    {"right_offset", &EyeFigures::rightOffset},
}};

// The eye's figures at a BER, shown right after "height" only when the
// figures were measured at one (EyeMeasurements::atBer), with that rate
// among the settings as kAtBerSetting.
inline constexpr std::array<FigureField<EyeFigures>, 2> kEyeAtBerFields{{
    {"height_at_ber", &EyeFigures::heightAtBer},
    {"width_at_ber", &EyeFigures::widthAtBer},
}};
inline constexpr const char* kEyeAtBerAfter = "height";
inline constexpr const char* kAtBerSetting = "at_ber";

inline constexpr std::array<FigureField<OverallFigures>, 4> kOverallFields{{
    {"min_height", &OverallFigures::minHeight},
    {"min_height_eye", nullptr, &OverallFigures::minHeightEye},
    {"min_width", &OverallFigures::minWidth},
    {"min_width_eye", nullptr, &OverallFigures::minWidthEye},
}};

} // namespace measure
