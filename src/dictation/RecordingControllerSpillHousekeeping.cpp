#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "platform/log/Logger.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QSet>

#include <cmath>

namespace mb {

void RecordingController::scanOrphanedSpills() {
    const auto found = MeetingAudioBuffer::scanOrphanedSpills(spillDirectory_, {}, wallClock(), spillRetentionSeconds);
    const QList<MeetingAudioBuffer::OrphanedSpill> spills(found.begin(), found.end());
    spillRecovery_->setSpills(spills);
    if (spills.isEmpty()) return;

    double seconds = 0;
    for (const auto& spill : spills) {
        const qint64 samples = spill.byteCount / 2;  // whole 16-bit samples
        if (!spill.metadata)
            seconds += double(samples) / double(sampleRate);
        else if (spill.metadata->sampleRate > 0)
            seconds += double(samples) / double(spill.metadata->sampleRate);
    }
    const qint64 minutes = qint64(std::round(seconds / 60.0));  // halves away from zero
    Logger::audio().error("🎙 recovery: {} unfinished session recording(s) found on disk", qint64(spills.size()));
    status_.showToast(QCoreApplication::translate("RecordingController",
                                                  "Unfinished recordings found: %1 (~%2 min) — open the menu to "
                                                  "transcribe or discard.")
                          .arg(qint64(spills.size()))
                          .arg(minutes));
}

void RecordingController::discardSpill(const MeetingAudioBuffer::OrphanedSpill& spill) {
    MeetingAudioBuffer::discard(spill);
    QList<MeetingAudioBuffer::OrphanedSpill> kept = spillRecovery_->spills();
    kept.removeIf([&](const MeetingAudioBuffer::OrphanedSpill& s) { return s.audioURL == spill.audioURL; });
    spillRecovery_->setSpills(std::move(kept));
    spillRecovery_->setLastFailureMessage(std::nullopt);
}

void RecordingController::discardRecoverableSpills() {
    QSet<QString> protectedFiles;
    if (const std::optional<QString> recording = recorder_->meetingSpillURL()) protectedFiles.insert(*recording);
    if (stoppingSessionSpillURL) protectedFiles.insert(*stoppingSessionSpillURL);
    if (spillRecovery_->inFlight()) protectedFiles.insert(spillRecovery_->inFlight()->audioURL);
    MeetingAudioBuffer::discardAll(spillDirectory_, protectedFiles);

    const std::optional<MeetingAudioBuffer::OrphanedSpill> inFlight = spillRecovery_->inFlight();
    QList<MeetingAudioBuffer::OrphanedSpill> kept;
    if (inFlight)
        for (const auto& s : spillRecovery_->spills())
            if (s.audioURL == inFlight->audioURL) kept.append(s);
    spillRecovery_->setSpills(std::move(kept));
    spillRecovery_->setLastFailureMessage(std::nullopt);
}

}  // namespace mb
