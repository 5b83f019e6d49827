#pragma once

#include "audio/VADSilenceCriterion.h"

#include <deque>

namespace mb {

// The dictation criterion: the 10th percentile of the last 100 frame levels (capped at the
// ceiling) is the noise floor; a frame below sensitivity × floor (at least 0.005) is silent.
// A short noise shortens a silent run by 3 frames instead of ending it.
class LegacyPercentileCriterion final : public VADSilenceCriterion {
public:
    LegacyPercentileCriterion(int capacity = 100, float floor = 0.01f, float ceiling = 0.15f, int minSamples = 15);

    std::optional<VADDecision> evaluate(float rms, double frameSeconds, float sensitivity) override;
    void resetRun() override { consecutiveSilentFrames_ = 0; }
    void reset() override;
    float speechThreshold(float sensitivity) const override;
    float noiseFloor() const override { return noiseFloor_; }
    QString typeName() const override { return QStringLiteral("LegacyPercentileCriterion"); }

private:
    std::deque<float> noiseBuffer_;
    int noiseBufferCapacity_;
    float noiseFloor_;
    float initialNoiseFloor_;
    float noiseCeiling_;
    int minSamplesForDetection_;
    int consecutiveSilentFrames_ = 0;
};

}  // namespace mb
