#pragma once

#include "dictation/DetachedTask.h"
#include "dictation/TalkPassFacts.h"
#include "dictation/TalkStreamState.h"
#include "platform/clock/ContinuousClock.h"
#include "speech/LanguageMismatchDetector.h"

#include <QtGlobal>

#include <optional>
#include <utility>

namespace mb {

// The state of the Talk capture, one dictation at a time: the start and what arrived while
// it was suspended, why the stop came, the in-flight flag with its generation, the streaming
// task and state, the quick-recording cap and the facts the text pass found.
// Main thread only.
class TalkCapture {
public:
    using time_point = ContinuousClock::time_point;
    using DictationMismatch = LanguageMismatchDetector::DictationMismatch;

    static constexpr double holdTapSeconds = 0.3;

    // A stop or discard that came while the start was suspended, carried out at its next
    // checkpoint.
    enum class DeferredStop { stop, discard };

    // --- Start -------------------------------------------------------------------------
    // Forgets the previous dictation, raises the generation and marks the new dictation in
    // flight with its start suspended; returns the new generation.
    quint64 begin(time_point requestedAt);
    bool isTalkStartInFlight() const { return startInFlight_; }
    // A discard also counts as a stop request.
    void requestDuringStart(DeferredStop request);
    // The request left for a checkpoint, once.
    std::optional<DeferredStop> takeDeferredStop();
    bool stopRequestedDuringTalkStart() const { return stopRequested_; }
    bool discardRequestedDuringTalkStart() const { return discardRequested_; }
    void endStart() { startInFlight_ = false; }

    // Once per capture: true the first time a substituted format is to be announced.
    bool takeSubstitutionWarning();
    bool didWarnQuickCopySubstitution() const { return didWarnSubstitution_; }

    // --- Why the stop came -------------------------------------------------------------
    // A key release: a hold-mode release sooner than holdTapSeconds after the start request
    // was a tap; in toggle mode no release is. Without a start request nothing changes.
    void noteKeyRelease(time_point releasedAt, bool toggleMode = false);
    std::optional<time_point> talkStartRequestedAt() const { return startRequestedAt_; }
    bool talkStopWasHoldTap() const { return stopWasHoldTap_; }
    bool takeHoldTap() { return std::exchange(stopWasHoldTap_, false); }
    void noteSilenceStop() { silenceStop_ = true; }
    bool vadTriggeredStop() const { return silenceStop_; }
    bool takeSilenceStop() { return std::exchange(silenceStop_, false); }
    void noteCapStop() { capStop_ = true; }
    bool capTriggeredStop() const { return capStop_; }

    // --- Stop ---------------------------------------------------------------------------
    // The stop has begun: the cap timer goes; returns the generation the stop works for.
    quint64 beginStop();
    bool isTalkStopInFlight() const { return stopInFlight_; }
    void endStop() { stopInFlight_ = false; }
    // The streaming state as it stands, which is reset (a new generation) for the next pass.
    TalkStreamState takeStream();

    // --- Discard and settlement ---------------------------------------------------------
    // Cancels the streaming task and the cap timer and drops the streaming state.
    void discard();
    // The capture goes on as a session: no silence stops it and the streaming pass ends (its
    // state is reset, a new generation). The in-flight flag is the caller's to settle.
    void handOverToSession();
    // Ends the dictation; true when it was in flight (the caller reports the settlement).
    bool settle();
    bool isTalkDictationInFlight() const { return dictationInFlight_; }
    quint64 talkDictationGeneration() const { return generation_; }

    // --- Streaming and the cap timer ------------------------------------------------------
    TalkStreamState& stream() { return stream_; }
    const TalkStreamState& stream() const { return stream_; }
    const std::optional<DetachedTask>& streamingTask() const { return streamingTask_; }
    void setStreamingTask(DetachedTask task) { streamingTask_ = std::move(task); }
    void clearStreamingTask() { streamingTask_.reset(); }
    const std::optional<DetachedTask>& quickRecordingCapTask() const { return capTask_; }
    // Cancels a running cap timer and keeps the new one, when given.
    void setQuickCapTask(std::optional<DetachedTask> task);

    // --- Facts of the last text pass, cleared at every start -----------------------------
    void recordPass(TalkPassFacts facts, std::optional<DictationMismatch> mismatch);
    const TalkPassFacts& lastPassFacts() const { return facts_; }
    const std::optional<DictationMismatch>& lastLanguageMismatch() const { return mismatch_; }

private:
    TalkStreamState stream_;
    std::optional<DetachedTask> streamingTask_;
    std::optional<DetachedTask> capTask_;
    std::optional<time_point> startRequestedAt_;
    quint64 generation_ = 0;
    bool startInFlight_ = false;
    bool stopInFlight_ = false;
    bool dictationInFlight_ = false;
    bool stopRequested_ = false;
    bool discardRequested_ = false;
    bool stopWasHoldTap_ = false;
    bool silenceStop_ = false;
    bool capStop_ = false;
    bool didWarnSubstitution_ = false;
    TalkPassFacts facts_;
    std::optional<DictationMismatch> mismatch_;
};

}  // namespace mb
