#pragma once

#include "dictation/DetachedTask.h"
#include "platform/clock/ContinuousClock.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace mb {

class ChunkedTranscriptionScheduler;

// The state of a session capture: its start and a discard that arrived during it, the token
// of the notes run that holds the busy status, the length caps, the chunk scheduler with
// its chain of ingest tasks, and the spill of a stop in progress.
// Main thread only.
class SessionCapture {
public:
    // --- Start ---------------------------------------------------------------------------
    // A start begins at `now` (also `instant` on the monotonic clock); a discard asked for
    // before it ends is remembered.
    void beginStart(const QDateTime& now, ContinuousClock::time_point instant = {});
    void endStart() {
        startInFlightSince_.reset();
        startInFlightInstant_.reset();
    }
    const std::optional<QDateTime>& sessionStartInFlightSince() const { return startInFlightSince_; }
    const std::optional<ContinuousClock::time_point>& sessionStartInFlightInstant() const { return startInFlightInstant_; }
    // True when a start was in flight and now discards once it gets there.
    bool requestDiscardDuringStart();
    bool discardRequestedDuringSessionStart() const { return discardRequested_; }

    // --- The busy status of a notes run ----------------------------------------------------
    // A new token replaces any older one.
    QUuid holdBusy();
    // True when the token is the current one, which is then given up; an older token
    // changes nothing.
    bool releaseBusy(const QUuid& token);
    void dropBusy() { busyToken_.reset(); }
    const std::optional<QUuid>& summarizeBusyToken() const { return busyToken_; }

    // --- Length caps ---------------------------------------------------------------------
    // Before the caps are armed again: the timer goes, and the warning and the cap stop are
    // forgotten.
    void resetCaps();
    // The new timer; a stop an earlier cap ordered is no longer wanted.
    void startCaps(DetachedTask timer);
    // The timer goes, a stop it ordered runs on.
    void cancelCapTimer();
    void noteWarning() { warnFired_ = true; }
    bool sessionWarnFired() const { return warnFired_; }
    // The cap stopped the session; its stop runs in a task of its own.
    void noteCapStop(DetachedTask stop);
    bool sessionCapTriggeredStop() const { return capStop_; }
    const std::optional<DetachedTask>& sessionRecordingCapTask() const { return capTask_; }
    const std::optional<DetachedTask>& sessionCapStopTask() const { return capStopTask_; }

    // --- Chunks ----------------------------------------------------------------------------
    // A new scheduler starts with no ingest task.
    void setScheduler(std::shared_ptr<ChunkedTranscriptionScheduler> scheduler);
    void dropScheduler() { scheduler_.reset(); }
    const std::shared_ptr<ChunkedTranscriptionScheduler>& meetingScheduler() const { return scheduler_; }
    // Keeps the newest ingest task and returns the one before it, which the new one awaits.
    std::optional<DetachedTask> chainIngest(DetachedTask next);
    // The newest ingest task, which the field gives up.
    std::optional<DetachedTask> takeIngest() { return std::exchange(ingestTask_, std::nullopt); }
    const std::optional<DetachedTask>& meetingIngestTask() const { return ingestTask_; }

    // --- Stop ------------------------------------------------------------------------------
    void setStoppingSpillURL(std::optional<QString> url) { stoppingSpillURL_ = std::move(url); }
    const std::optional<QString>& stoppingSessionSpillURL() const { return stoppingSpillURL_; }

    // A Talk start takes the status over: a notes run may no longer reset it, and no
    // scheduler is left over.
    void yieldToTalkStart();

private:
    std::optional<QDateTime> startInFlightSince_;
    std::optional<ContinuousClock::time_point> startInFlightInstant_;
    bool discardRequested_ = false;
    std::optional<QUuid> busyToken_;
    std::optional<DetachedTask> capTask_;
    std::optional<DetachedTask> capStopTask_;
    bool warnFired_ = false;
    bool capStop_ = false;
    std::shared_ptr<ChunkedTranscriptionScheduler> scheduler_;
    std::optional<DetachedTask> ingestTask_;
    std::optional<QString> stoppingSpillURL_;
};

}  // namespace mb
