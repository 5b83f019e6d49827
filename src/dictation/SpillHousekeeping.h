#pragma once

#include "audio/MeetingAudioBuffer.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace mb {

class SpillRecoveryModel;

// The unfinished session recordings in the spill folder and the list of them the menu
// offers: filled at launch, emptied one by one or all at once. Main thread only.
class SpillHousekeeping {
public:
    // Spills older than a week are not offered.
    static constexpr double retentionSeconds = 604800;

    SpillHousekeeping(QString directory, std::unique_ptr<SpillRecoveryModel> recovery);
    ~SpillHousekeeping();

    const QString& directory() const { return directory_; }
    SpillRecoveryModel& recovery() const { return *recovery_; }

    // Offers what the folder holds; returns the notice that announces it, none when empty.
    std::optional<QString> scan(const QDateTime& now);
    // Offers one more spill (a session that ended without being stored) at the end of the
    // list; an entry of the same file goes first, so the file is listed once.
    void offer(const MeetingAudioBuffer::OrphanedSpill& spill);
    // Deletes one offered spill and takes it off the list.
    void discard(const MeetingAudioBuffer::OrphanedSpill& spill);
    // Deletes every spill except the protected files and the one a recovery works on.
    void discardAll(QSet<QString> protectedFiles);

private:
    static std::optional<QString> notice(const QList<MeetingAudioBuffer::OrphanedSpill>& spills);

    QString directory_;
    std::unique_ptr<SpillRecoveryModel> recovery_;
};

}  // namespace mb
