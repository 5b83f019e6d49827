#include "settings/CaptureState.h"

#include "settings/ObservedField.h"

#include <algorithm>

namespace mb {

void CaptureState::setRecordingMode(RecordingMode mode) {
    assignObserved(this, recordingMode_, mode, &CaptureState::recordingModeChanged);
}

void CaptureState::setIsToggleMode(bool toggle) {
    assignObserved(this, isToggleMode_, toggle, &CaptureState::isToggleModeChanged);
}

void CaptureState::setCurrentAudioLevel(float level) {
    assignObserved(this, currentAudioLevel_, level, &CaptureState::currentAudioLevelChanged);
}

void CaptureState::setLiveTranscriptionText(const QString& text) {
    assignObserved(this, liveTranscriptionText_, text, &CaptureState::liveTranscriptionTextChanged);
}

void CaptureState::setRecordingStartTime(std::optional<QDateTime> start) {
    assignObserved(this, recordingStartTime_, std::move(start), &CaptureState::recordingStartTimeChanged);
}

void CaptureState::setLastTranscription(const QString& text) {
    assignObserved(this, lastTranscription_, text, &CaptureState::lastTranscriptionChanged);
}

void CaptureState::logFinishedPhase(const QDateTime& at, const TimingLog& log) const {
    if (processingActivity_ && log) log(processingActivity_->logDescription(at));
}

QUuid CaptureState::beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                            std::optional<std::chrono::milliseconds> expected,
                                            std::optional<QString> notice, CancelAction cancel, const QDateTime& at,
                                            const TimingLog& log) {
    ProcessingActivity activity;
    activity.id = QUuid::createUuid();
    activity.phase = std::move(phase);
    activity.provider = std::move(provider);
    activity.startedAt = at;
    activity.phaseStartedAt = at;
    activity.expected = expected;
    activity.notice = std::move(notice);
    activity.canCancel = bool(cancel);
    const QUuid id = activity.id;

    logFinishedPhase(at, log);
    setProcessingActivity(std::move(activity));
    setProcessingCancel(std::move(cancel));
    return id;
}

void CaptureState::updateProcessingPhase(const QUuid& id, ProcessingActivity::Phase phase, const QDateTime& now,
                                         const TimingLog& log) {
    if (!processingActivity_ || processingActivity_->id != id) return;
    logFinishedPhase(now, log);
    processingActivity_->phase = std::move(phase);
    Q_EMIT processingActivityChanged();
    processingActivity_->phaseStartedAt = now;
    Q_EMIT processingActivityChanged();
}

void CaptureState::switchProcessingProvider(const QUuid& id, const ProcessingActivity::Provider& from,
                                            const ProcessingActivity::Provider& to,
                                            std::optional<std::chrono::milliseconds> estimate, const QDateTime& now,
                                            const TimingLog& log) {
    if (!processingActivity_ || processingActivity_->id != id) return;
    logFinishedPhase(now, log);
    ProcessingActivity moved = *processingActivity_;
    moved.provider = to;
    moved.phaseStartedAt = now;
    moved.notice = ProcessingActivity::switchNotice(from, to);
    const std::chrono::milliseconds elapsed{std::max<qint64>(0, moved.startedAt.msecsTo(now))};
    moved.expected = estimate ? std::optional(elapsed + *estimate) : std::nullopt;
    setProcessingActivity(std::move(moved));
}

void CaptureState::endProcessingActivity(const QUuid& id, const QDateTime& now, const TimingLog& log) {
    if (processingActivity_ && processingActivity_->id == id) clearProcessingActivity(now, log);
}

void CaptureState::clearProcessingActivity(const QDateTime& now, const TimingLog& log) {
    logFinishedPhase(now, log);
    setProcessingActivity(std::nullopt);
    setProcessingCancel({});
}

void CaptureState::setProcessingActivity(std::optional<ProcessingActivity> activity) {
    assignObserved(this, processingActivity_, std::move(activity), &CaptureState::processingActivityChanged);
}

void CaptureState::setProcessingCancel(CancelAction cancel) {
    processingCancel_ = std::move(cancel);
    Q_EMIT processingCancelChanged();
}

}  // namespace mb
