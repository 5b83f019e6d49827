#pragma once

#include "audio/VADSilenceCriterion.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mb {

// Decides frame by frame whether the microphone carries speech, and turns long silences into
// events: the auto-stop of a dictation, or the chunk boundaries of a session.
// Thread-safe: process() runs on the audio thread, setProfile()/reset() on any other; one
// mutex owns the state, and logging and callbacks run after it is released.
class VADDetector {
public:
    enum class BoundaryReason { silence, maxDuration };

    struct Profile {
        struct AutoStop {
            float sensitivity = 4.0f;
            double silenceSeconds = 6.0;
            std::function<void()> onSilence;  // callable from any thread
        };
        struct Chunking {
            float sensitivity = 4.0f;
            double silenceSeconds = 2.5;
            double maxChunkSeconds = 25.0;
            std::function<void(BoundaryReason)> onBoundary;  // callable from any thread
        };
        enum class Kind { talk, meeting };

        static Profile talk(std::optional<AutoStop> autoStop = std::nullopt) {
            return Profile{Kind::talk, std::move(autoStop), {}};
        }
        static Profile meeting(Chunking chunking) { return Profile{Kind::meeting, std::nullopt, std::move(chunking)}; }

        Kind kind = Kind::talk;
        std::optional<AutoStop> autoStop;  // talk only
        Chunking chunking;                 // meeting only
    };

    explicit VADDetector(std::unique_ptr<VADSilenceCriterion> criterion);
    ~VADDetector();
    VADDetector(const VADDetector&) = delete;
    VADDetector& operator=(const VADDetector&) = delete;

    // One frame: its RMS level (0…1 full scale) and, when known, its duration in seconds.
    void process(float rms, std::optional<double> frameSeconds = std::nullopt);
    // Clears the per-capture state; the profile and its callbacks stay.
    void reset();
    // Installs a profile with a fresh criterion of its kind.
    void setProfile(Profile profile);

    double silenceSeconds() const;
    float sensitivityMultiplier() const;
    bool hasSilenceCallback() const;
    // A session profile's chunk boundaries are reported.
    bool hasBoundaryCallback() const;
    // What a dictation's stop reads of the capture, each under the lock.
    bool speechSeen() const;
    bool hasEnoughSamples() const;
    // The level at or above which a frame counts as speech, at the current sensitivity.
    float speechThreshold() const;
    // No late silence may stop a capture that has already ended.
    void clearSilenceCallback();

    // The detector sensitivity for the vadSensitivity setting: 0 → 2.5, 2 → 6.0, else 4.0.
    static float sensitivity(int vadSensitivity);
    // ⌈d ÷ frameSeconds − 10⁻⁹⌉, at least 1; 0 when either is not positive.
    static int frameCount(double seconds, double frameSeconds);
    static QString boundaryReasonText(BoundaryReason reason);

private:
    struct State {
        double silenceSeconds = 6.0;
        double maxChunkSeconds = 0;
        double frameSeconds = 4096.0 / 48000.0;
        float sensitivityMultiplier = 3.0f;
        std::unique_ptr<VADSilenceCriterion> criterion;
        int consecutiveSilentFrames = 0;
        bool hasEnoughSamples = false;
        std::function<void()> onSilenceDetected;
        bool silenceFired = false;
        double initialSilenceSeconds = 0;
        bool speechSeen = false;
        int speechRun = 0;
        std::vector<float> warmUpRMS;
        std::function<void(BoundaryReason)> onChunkBoundary;
        int framesSinceBoundary = 0;
        long sampleCount = 0;
        float minRMS = 0;
        float maxRMS = 0;
        bool badLevelLogged = false;
    };

    mutable std::mutex lock_;
    State state_;
};

}  // namespace mb
