#include "audio/VADDetector.h"

#include "audio/LegacyPercentileCriterion.h"
#include "audio/MinimumStatisticsCriterion.h"
#include "platform/log/Logger.h"

#include <cmath>
#include <limits>

namespace mb {

namespace {

constexpr int kSpeechFramesForSpeechSeen = 3;
constexpr double kInitialSilenceSeconds = 8.0;
constexpr double kRestingSilenceSeconds = 6.0;
constexpr long kSummaryEvery = 50;

QString f4(double v) { return QString::asprintf("%.4f", v); }

}  // namespace

VADDetector::VADDetector(std::unique_ptr<VADSilenceCriterion> criterion) {
    state_.criterion = std::move(criterion);
    state_.minRMS = std::numeric_limits<float>::max();
}

VADDetector::~VADDetector() = default;

float VADDetector::sensitivity(int vadSensitivity) {
    if (vadSensitivity == 0) return 2.5f;
    if (vadSensitivity == 2) return 6.0f;
    return 4.0f;
}

int VADDetector::frameCount(double seconds, double frameSeconds) {
    // Written as negations so that NaN gives 0 too.
    if (!(seconds > 0) || !(frameSeconds > 0)) return 0;
    const double frames = std::ceil(seconds / frameSeconds - 1e-9);
    if (!(frames < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    return std::max(1, int(frames));
}

QString VADDetector::boundaryReasonText(BoundaryReason reason) {
    return reason == BoundaryReason::silence ? QStringLiteral("silence") : QStringLiteral("maxDuration");
}

void VADDetector::process(float rms, std::optional<double> frameSeconds) {
    enum class Event { none, autoStop, boundary };
    Event event = Event::none;
    BoundaryReason reason = BoundaryReason::silence;
    std::function<void()> onSilence;
    std::function<void(BoundaryReason)> onBoundary;
    struct Summary { long samples; float floor; float threshold; int silent; int needed; float minRMS; float maxRMS; };
    std::optional<Summary> summary;
    bool reportBadLevel = false;

    {
        std::lock_guard guard(lock_);
        State& s = state_;
        // A broken level (NaN, infinite, negative) would poison the noise estimate for the rest
        // of the capture: the frame is left out, and said so once per capture.
        if (!std::isfinite(rms) || rms < 0) {
            reportBadLevel = !s.badLevelLogged;
            s.badLevelLogged = true;
        } else {
            if (frameSeconds && *frameSeconds > 0) s.frameSeconds = *frameSeconds;
            const int silenceFrames = frameCount(s.silenceSeconds, s.frameSeconds);
            const int maxChunkFrames = frameCount(s.maxChunkSeconds, s.frameSeconds);
            ++s.sampleCount;
            ++s.framesSinceBoundary;
            s.minRMS = std::min(s.minRMS, rms);
            s.maxRMS = std::max(s.maxRMS, rms);
            if (s.sampleCount % kSummaryEvery == 0)
                summary = Summary{s.sampleCount, s.criterion->noiseFloor(),
                                  s.criterion->speechThreshold(s.sensitivityMultiplier), s.consecutiveSilentFrames,
                                  silenceFrames, s.minRMS, s.maxRMS};

            const auto decision = s.criterion->evaluate(rms, s.frameSeconds, s.sensitivityMultiplier);
            if (!decision) {
                if (!s.speechSeen) s.warmUpRMS.push_back(rms);
            } else {
                s.hasEnoughSamples = true;
                s.consecutiveSilentFrames = decision->silentRun;
                if (!s.warmUpRMS.empty()) {
                    // Someone who started talking during the warm-up still counts as speaking.
                    const float threshold = s.criterion->speechThreshold(s.sensitivityMultiplier);
                    int run = s.speechRun;
                    for (float level : s.warmUpRMS) {
                        if (level < threshold) {
                            run = 0;
                        } else if (++run >= kSpeechFramesForSpeechSeen) {
                            s.speechSeen = true;
                        }
                    }
                    s.speechRun = run;
                    s.warmUpRMS.clear();
                }

                bool checkMaxDuration = true;
                if (decision->silent) {
                    s.speechRun = 0;
                    const int needed = s.speechSeen
                        ? silenceFrames
                        : std::max(silenceFrames, frameCount(s.initialSilenceSeconds, s.frameSeconds));
                    if (s.consecutiveSilentFrames >= needed && !s.silenceFired && s.onSilenceDetected) {
                        s.silenceFired = true;
                        event = Event::autoStop;
                        onSilence = s.onSilenceDetected;
                        checkMaxDuration = false;
                    } else if (s.consecutiveSilentFrames >= silenceFrames && s.onChunkBoundary) {
                        s.criterion->resetRun();
                        s.consecutiveSilentFrames = 0;
                        s.framesSinceBoundary = 0;
                        event = Event::boundary;
                        reason = BoundaryReason::silence;
                        onBoundary = s.onChunkBoundary;
                        checkMaxDuration = false;
                    }
                } else {
                    ++s.speechRun;
                    if (!s.speechSeen && s.speechRun >= kSpeechFramesForSpeechSeen) {
                        s.speechSeen = true;
                        if (s.initialSilenceSeconds > 0) {
                            s.criterion->resetRun();
                            s.consecutiveSilentFrames = 0;
                        }
                    }
                }
                if (checkMaxDuration && maxChunkFrames >= 1 && s.framesSinceBoundary >= maxChunkFrames &&
                    s.onChunkBoundary) {
                    s.framesSinceBoundary = 0;
                    s.criterion->resetRun();
                    s.consecutiveSilentFrames = 0;
                    event = Event::boundary;
                    reason = BoundaryReason::maxDuration;
                    onBoundary = s.onChunkBoundary;
                }
            }
        }
    }

    const Logger& log = Logger::audio();
    if (reportBadLevel)
        log.error("🎤 VAD: frame level {} is not a finite non-negative number — frame ignored", pub(f4(rms)));
    if (summary)
        log.info("🎤 VAD summary: samples={}, noiseFloor={}, threshold={}, silentFrames={}/{}, rmsRange={}–{}",
                 summary->samples, pub(f4(summary->floor)), pub(f4(summary->threshold)), summary->silent,
                 summary->needed, pub(f4(summary->minRMS)), pub(f4(summary->maxRMS)));
    if (event == Event::autoStop) {
        log.info("🎤 VAD: silence → auto-stop");
        onSilence();
    } else if (event == Event::boundary) {
        log.info("🎤 VAD: chunk boundary → {}", pub(boundaryReasonText(reason)));
        onBoundary(reason);
    }
}

void VADDetector::reset() {
    {
        std::lock_guard guard(lock_);
        State& s = state_;
        s.consecutiveSilentFrames = 0;
        s.framesSinceBoundary = 0;
        s.speechRun = 0;
        s.sampleCount = 0;
        s.criterion->reset();
        s.hasEnoughSamples = false;
        s.silenceFired = false;
        s.speechSeen = false;
        s.warmUpRMS.clear();
        s.minRMS = std::numeric_limits<float>::max();
        s.maxRMS = 0;
        s.badLevelLogged = false;
    }
    Logger::audio().info("🎤 VAD: reset()");
}

void VADDetector::setProfile(Profile profile) {
    std::unique_ptr<VADSilenceCriterion> criterion;
    if (profile.kind == Profile::Kind::meeting)
        criterion = std::make_unique<MinimumStatisticsCriterion>(4.0f);
    else
        criterion = std::make_unique<LegacyPercentileCriterion>(100, 0.01f, 0.15f, 15);
    const QString name = criterion->typeName();
    // What the new profile replaces is destroyed after the lock is released.
    std::unique_ptr<VADSilenceCriterion> oldCriterion;
    std::function<void()> oldSilence;
    std::function<void(BoundaryReason)> oldBoundary;
    {
        std::lock_guard guard(lock_);
        State& s = state_;
        oldCriterion = std::move(s.criterion);
        oldSilence = std::move(s.onSilenceDetected);
        oldBoundary = std::move(s.onChunkBoundary);
        if (profile.kind == Profile::Kind::meeting) {
            s.silenceSeconds = profile.chunking.silenceSeconds;
            s.maxChunkSeconds = profile.chunking.maxChunkSeconds;
            s.sensitivityMultiplier = profile.chunking.sensitivity;
            s.initialSilenceSeconds = 0;
            s.onSilenceDetected = nullptr;
            s.onChunkBoundary = std::move(profile.chunking.onBoundary);
        } else if (profile.autoStop) {
            s.silenceSeconds = profile.autoStop->silenceSeconds;
            s.sensitivityMultiplier = profile.autoStop->sensitivity;
            s.maxChunkSeconds = 0;
            s.initialSilenceSeconds = kInitialSilenceSeconds;
            s.onSilenceDetected = std::move(profile.autoStop->onSilence);
            s.onChunkBoundary = nullptr;
        } else {
            s.silenceSeconds = kRestingSilenceSeconds;
            s.maxChunkSeconds = 0;
            s.initialSilenceSeconds = 0;
            s.onSilenceDetected = nullptr;
            s.onChunkBoundary = nullptr;
        }
        s.criterion = std::move(criterion);
        s.criterion->reset();
        s.consecutiveSilentFrames = 0;
        s.framesSinceBoundary = 0;
        s.speechRun = 0;
        s.hasEnoughSamples = false;
        s.speechSeen = false;
        s.warmUpRMS.clear();
    }
    Logger::audio().info("🎤 VAD: profile → {}", pub(name));
}

double VADDetector::silenceSeconds() const {
    std::lock_guard guard(lock_);
    return state_.silenceSeconds;
}

float VADDetector::sensitivityMultiplier() const {
    std::lock_guard guard(lock_);
    return state_.sensitivityMultiplier;
}

bool VADDetector::hasBoundaryCallback() const {
    std::lock_guard guard(lock_);
    return bool(state_.onChunkBoundary);
}

bool VADDetector::hasSilenceCallback() const {
    std::lock_guard guard(lock_);
    return bool(state_.onSilenceDetected);
}

bool VADDetector::speechSeen() const {
    std::lock_guard guard(lock_);
    return state_.speechSeen;
}

bool VADDetector::hasEnoughSamples() const {
    std::lock_guard guard(lock_);
    return state_.hasEnoughSamples;
}

float VADDetector::speechThreshold() const {
    std::lock_guard guard(lock_);
    return state_.criterion ? state_.criterion->speechThreshold(state_.sensitivityMultiplier) : 0.0f;
}

void VADDetector::clearSilenceCallback() {
    std::lock_guard guard(lock_);
    state_.onSilenceDetected = nullptr;
}

}  // namespace mb
