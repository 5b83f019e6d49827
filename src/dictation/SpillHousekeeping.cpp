#include "dictation/SpillHousekeeping.h"

#include "platform/log/Logger.h"
#include "sessions/SpillRecoveryModel.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace mb {

SpillHousekeeping::SpillHousekeeping(QString directory, std::unique_ptr<SpillRecoveryModel> recovery)
    : directory_(std::move(directory)), recovery_(std::move(recovery)) {}

SpillHousekeeping::~SpillHousekeeping() = default;

std::optional<QString> SpillHousekeeping::scan(const QDateTime& now) {
    const auto found = MeetingAudioBuffer::scanOrphanedSpills(directory_, {}, now, retentionSeconds);
    const QList<MeetingAudioBuffer::OrphanedSpill> spills(found.begin(), found.end());
    recovery_->setSpills(spills);
    return notice(spills);
}

void SpillHousekeeping::offer(const MeetingAudioBuffer::OrphanedSpill& spill) {
    QList<MeetingAudioBuffer::OrphanedSpill> spills = recovery_->spills();
    spills.removeIf([&](const MeetingAudioBuffer::OrphanedSpill& s) { return s.audioURL == spill.audioURL; });
    recovery_->setSpills(spills);
    spills.append(spill);
    recovery_->setSpills(spills);
}

std::optional<QString> SpillHousekeeping::notice(const QList<MeetingAudioBuffer::OrphanedSpill>& spills) {
    if (spills.isEmpty()) return std::nullopt;
    double seconds = 0;
    for (const auto& spill : spills) seconds += SpillRecoveryModel::audioSeconds(spill);
    // Halves away from zero; a recording shorter than half a minute still reads "~1 min",
    // not "~0 min", which would say there is nothing to recover.
    const qint64 minutes = std::max<qint64>(qint64(std::round(seconds / 60.0)), seconds > 0 ? 1 : 0);
    Logger::audio().error("🎙 recovery: {} unfinished session recording(s) found on disk", qint64(spills.size()));
    return QCoreApplication::translate("RecordingController",
                                       "Unfinished recordings found: %1 (~%2 min) — open the menu to "
                                       "transcribe or discard.")
        .arg(qint64(spills.size()))
        .arg(minutes);
}

void SpillHousekeeping::discard(const MeetingAudioBuffer::OrphanedSpill& spill) {
    // The recovery reads that audio now; deleting it under the transcription loses it.
    if (const auto& inFlight = recovery_->inFlight(); inFlight && inFlight->audioURL == spill.audioURL) {
        Logger::audio().info("🎙 recovery: discard refused — the recording is being transcribed");
        return;
    }
    MeetingAudioBuffer::discard(spill);
    QList<MeetingAudioBuffer::OrphanedSpill> kept = recovery_->spills();
    kept.removeIf([&](const MeetingAudioBuffer::OrphanedSpill& s) { return s.audioURL == spill.audioURL; });
    recovery_->setSpills(std::move(kept));
    recovery_->setLastFailureMessage(std::nullopt);
}

void SpillHousekeeping::discardAll(QSet<QString> protectedFiles) {
    const std::optional<MeetingAudioBuffer::OrphanedSpill> inFlight = recovery_->inFlight();
    if (inFlight) protectedFiles.insert(inFlight->audioURL);
    MeetingAudioBuffer::discardAll(directory_, protectedFiles);

    QList<MeetingAudioBuffer::OrphanedSpill> kept;
    if (inFlight)
        for (const auto& s : recovery_->spills())
            if (s.audioURL == inFlight->audioURL) kept.append(s);
    recovery_->setSpills(std::move(kept));
    recovery_->setLastFailureMessage(std::nullopt);
}

}  // namespace mb
