#include "audio/MinimumStatisticsCriterion.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {
constexpr float kFloorLimitDB = -85.0f;
constexpr int kWarmUpFrames = 15;
constexpr float kClampedNoiseFloor = 6.3095766e-5f;  // -84 dB

float sensitivityOffset(float s) {
    // A NaN sensitivity fails the comparison and takes the second form, as intended.
    return s >= 4.0f ? (s - 4.0f) * 0.5f : (s - 4.0f) / 1.5f;
}
}  // namespace

float MinimumStatisticsCriterion::thresholdDB(float sensitivity) const {
    float floorDB = levels_.lowestMinimum();
    floorDB = std::isfinite(floorDB) ? std::max(floorDB, kFloorLimitDB) : kFloorLimitDB;
    return (floorDB + 1.0f) + marginDB_ + 2.0f * sensitivityOffset(sensitivity);
}

std::optional<VADDecision> MinimumStatisticsCriterion::evaluate(float rms, double frameSeconds, float sensitivity) {
    levels_.update(rms, frameSeconds);
    ++frames_;
    if (frames_ < kWarmUpFrames) return std::nullopt;
    const bool silent = levels_.smoothed < thresholdDB(sensitivity);
    run_ = silent ? run_ + 1 : 0;
    return VADDecision{run_, silent};
}

void MinimumStatisticsCriterion::reset() {
    levels_.reset();
    frames_ = 0;
    run_ = 0;
}

float MinimumStatisticsCriterion::speechThreshold(float sensitivity) const {
    return std::pow(10.0f, thresholdDB(sensitivity) / 20.0f);
}

float MinimumStatisticsCriterion::noiseFloor() const {
    const float m = levels_.lowestMinimum();
    if (!std::isfinite(m) || m <= kFloorLimitDB) return kClampedNoiseFloor;
    return std::pow(10.0f, (m + 1.0f) / 20.0f);
}

}  // namespace mb
