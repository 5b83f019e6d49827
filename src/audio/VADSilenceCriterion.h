#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace mb {

// One frame's verdict: the silent-run count after it and whether the frame was silent.
struct VADDecision {
    int silentRun = 0;
    bool silent = false;
};

// The exchangeable speech/silence decision of the voice-activity detector. Value-like: the
// detector owns one exclusively and calls it under its lock only.
class VADSilenceCriterion {
public:
    virtual ~VADSilenceCriterion() = default;

    // Updates the noise estimate with one frame level (linear RMS) and answers a decision,
    // or nothing while it still warms up.
    virtual std::optional<VADDecision> evaluate(float rms, double frameSeconds, float sensitivity) = 0;
    // Sets the silent-run count to 0.
    virtual void resetRun() = 0;
    // Clears everything learned.
    virtual void reset() = 0;
    // The linear level at or above which a frame counts as speech.
    virtual float speechThreshold(float sensitivity) const = 0;
    // The current noise-floor estimate, linear.
    virtual float noiseFloor() const = 0;
    // The type's name, for the log.
    virtual QString typeName() const = 0;
};

}  // namespace mb
