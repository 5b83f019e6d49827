#include "audio/LegacyPercentileCriterion.h"

#include <algorithm>
#include <vector>

namespace mb {

namespace {
constexpr float kMinimumThreshold = 0.005f;
}

LegacyPercentileCriterion::LegacyPercentileCriterion(int capacity, float floor, float ceiling, int minSamples)
    : noiseBufferCapacity_(capacity),
      noiseFloor_(floor),
      initialNoiseFloor_(floor),
      noiseCeiling_(ceiling),
      minSamplesForDetection_(minSamples) {}

std::optional<VADDecision> LegacyPercentileCriterion::evaluate(float rms, double, float sensitivity) {
    const float stored = std::min(noiseCeiling_, rms);
    if (int(noiseBuffer_.size()) >= noiseBufferCapacity_ && !noiseBuffer_.empty()) noiseBuffer_.pop_front();
    noiseBuffer_.push_back(stored);
    const int n = int(noiseBuffer_.size());
    if (n >= 2) {
        std::vector<float> sorted(noiseBuffer_.begin(), noiseBuffer_.end());
        const int index = std::min(n - 1, n / 10);  // 10th percentile
        std::nth_element(sorted.begin(), sorted.begin() + index, sorted.end());
        noiseFloor_ = sorted[std::size_t(index)];
    }
    if (n < minSamplesForDetection_) return std::nullopt;
    if (rms < speechThreshold(sensitivity)) {
        ++consecutiveSilentFrames_;
        return VADDecision{consecutiveSilentFrames_, true};
    }
    consecutiveSilentFrames_ = std::max(0, consecutiveSilentFrames_ - 3);
    return VADDecision{consecutiveSilentFrames_, false};
}

void LegacyPercentileCriterion::reset() {
    noiseBuffer_.clear();
    noiseFloor_ = initialNoiseFloor_;
    consecutiveSilentFrames_ = 0;
}

float LegacyPercentileCriterion::speechThreshold(float sensitivity) const {
    return std::max(kMinimumThreshold, sensitivity * noiseFloor_);
}

}  // namespace mb
