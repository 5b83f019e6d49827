#pragma once

#include "core/RecordingMode.h"
#include "core/ProcessingActivity.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace mb {

// The running capture and the processing that follows it: mode, level, live text, start
// time, last result and the current processing activity. Each value notifies when it
// changes; an activity moved on in place always notifies, and so does every write of the
// cancel action. Every finished phase of an activity goes to the timing log it is given.
// Main thread only.
class CaptureState : public QObject {
    Q_OBJECT
public:
    using CancelAction = std::function<void()>;
    using TimingLog = std::function<void(const QString& line)>;

    RecordingMode recordingMode() const { return recordingMode_; }
    void setRecordingMode(RecordingMode mode);
    bool isToggleMode() const { return isToggleMode_; }
    void setIsToggleMode(bool toggle);
    float currentAudioLevel() const { return currentAudioLevel_; }
    void setCurrentAudioLevel(float level);
    const QString& liveTranscriptionText() const { return liveTranscriptionText_; }
    void setLiveTranscriptionText(const QString& text);
    const std::optional<QDateTime>& recordingStartTime() const { return recordingStartTime_; }
    void setRecordingStartTime(std::optional<QDateTime> start);
    const QString& lastTranscription() const { return lastTranscription_; }
    void setLastTranscription(const QString& text);

    const std::optional<ProcessingActivity>& processingActivity() const { return processingActivity_; }
    // Cancels the running activity; empty when it cannot be cancelled.
    const CancelAction& processingCancel() const { return processingCancel_; }

    // Makes a new activity, started at `at`, current (a current one ends here) and answers its id.
    QUuid beginProcessingActivity(ProcessingActivity::Phase phase, ProcessingActivity::Provider provider,
                                  std::optional<std::chrono::milliseconds> expected, std::optional<QString> notice,
                                  CancelAction cancel, const QDateTime& at, const TimingLog& log);
    // Moves the current activity to the next phase when the id is its own.
    void updateProcessingPhase(const QUuid& id, ProcessingActivity::Phase phase, const QDateTime& now,
                               const TimingLog& log);
    // Gives the current activity (when the id is its own) to the provider `to`, which took over
    // from `from`: a fresh phase clock, the switch notice, and the time elapsed since the start
    // plus the estimate as the expected time (none without an estimate).
    void switchProcessingProvider(const QUuid& id, const ProcessingActivity::Provider& from,
                                  const ProcessingActivity::Provider& to,
                                  std::optional<std::chrono::milliseconds> estimate, const QDateTime& now,
                                  const TimingLog& log);
    // Ends the current activity when the id is its own; a newer activity stays.
    void endProcessingActivity(const QUuid& id, const QDateTime& now, const TimingLog& log);
    // Ends whatever activity is current.
    void clearProcessingActivity(const QDateTime& now, const TimingLog& log);

Q_SIGNALS:
    void recordingModeChanged();
    void isToggleModeChanged();
    void currentAudioLevelChanged();
    void liveTranscriptionTextChanged();
    void recordingStartTimeChanged();
    void lastTranscriptionChanged();
    void processingActivityChanged();
    void processingCancelChanged();

private:
    void logFinishedPhase(const QDateTime& at, const TimingLog& log) const;
    void setProcessingActivity(std::optional<ProcessingActivity> activity);
    void setProcessingCancel(CancelAction cancel);

    RecordingMode recordingMode_ = RecordingMode::talk;
    bool isToggleMode_ = false;
    float currentAudioLevel_ = 0;
    QString liveTranscriptionText_;
    std::optional<QDateTime> recordingStartTime_;
    QString lastTranscription_;
    std::optional<ProcessingActivity> processingActivity_;
    CancelAction processingCancel_;
};

}  // namespace mb
