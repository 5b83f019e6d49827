#pragma once

#include "audio/MeetingAudioBuffer.h"

#include <QList>
#include <QObject>

#include <optional>

namespace mb {

// The unfinished session recordings the menu offers to recover. Each setter signals
// only when the value changes. Main thread only.
class SpillRecoveryModel : public QObject {
    Q_OBJECT
public:
    using OrphanedSpill = MeetingAudioBuffer::OrphanedSpill;

    explicit SpillRecoveryModel(QObject* parent = nullptr) : QObject(parent) {}

    const QList<OrphanedSpill>& spills() const { return spills_; }
    void setSpills(QList<OrphanedSpill> spills);
    const std::optional<OrphanedSpill>& inFlight() const { return inFlight_; }
    void setInFlight(std::optional<OrphanedSpill> spill);
    const std::optional<QString>& lastFailureMessage() const { return lastFailureMessage_; }
    void setLastFailureMessage(std::optional<QString> message);

Q_SIGNALS:
    void spillsChanged();
    void inFlightChanged();
    void lastFailureMessageChanged();

private:
    QList<OrphanedSpill> spills_;
    std::optional<OrphanedSpill> inFlight_;
    std::optional<QString> lastFailureMessage_;
};

}  // namespace mb
