#pragma once

#include "audio/BlockLevelTracker.h"
#include "audio/VADSilenceCriterion.h"

namespace mb {

// The session criterion: the noise floor is the lowest smoothed level (dB) of the last few
// seconds; a frame is silent below floor + 1 dB + margin + a sensitivity offset.
class MinimumStatisticsCriterion final : public VADSilenceCriterion {
public:
    explicit MinimumStatisticsCriterion(float marginDB = 4.0f) : marginDB_(marginDB) {}

    std::optional<VADDecision> evaluate(float rms, double frameSeconds, float sensitivity) override;
    void resetRun() override { run_ = 0; }
    void reset() override;
    float speechThreshold(float sensitivity) const override;
    float noiseFloor() const override;
    QString typeName() const override { return QStringLiteral("MinimumStatisticsCriterion"); }

    // The silence threshold in dB for a sensitivity.
    float thresholdDB(float sensitivity) const;

private:
    float marginDB_;
    BlockLevelTracker levels_;
    int frames_ = 0;
    int run_ = 0;
};

}  // namespace mb
