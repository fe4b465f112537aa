// The eye geometry of each target.
#include "display/EyeGeometry.h"

#include <vector>

EyeGeometry EyeFor(Target target) {
    EyeGeometry eye = kPr4Eye;
    const std::vector<double> thresholds = TargetThresholds(target);
    eye.thresholdCount = static_cast<int>(thresholds.size());
    std::copy(thresholds.begin(), thresholds.end(), eye.thresholds.begin());
    return eye;
}
