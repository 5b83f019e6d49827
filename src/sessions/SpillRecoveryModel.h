#pragma once

#include "audio/MeetingAudioBuffer.h"

#include <QList>
#include <QObject>

#include <optional>

namespace mb {

// The unfinished session recordings the menu offers to transcribe or discard.
// Each setter notifies only on change. Main thread only.
class SpillRecoveryModel : public QObject {
    Q_OBJECT
public:
    using Spill = MeetingAudioBuffer::OrphanedSpill;

    explicit SpillRecoveryModel(QObject* parent = nullptr) : QObject(parent) {}

    const QList<Spill>& spills() const { return spills_; }
    void setSpills(QList<Spill> spills) {
        if (spills_ == spills) return;
        spills_ = std::move(spills);
        Q_EMIT spillsChanged();
    }
    // The spill being recovered now.
    const std::optional<Spill>& inFlight() const { return inFlight_; }
    void setInFlight(std::optional<Spill> spill) {
        if (inFlight_ == spill) return;
        inFlight_ = std::move(spill);
        Q_EMIT inFlightChanged();
    }
    const std::optional<QString>& lastFailureMessage() const { return lastFailureMessage_; }
    void setLastFailureMessage(std::optional<QString> message) {
        if (lastFailureMessage_ == message) return;
        lastFailureMessage_ = std::move(message);
        Q_EMIT lastFailureMessageChanged();
    }

Q_SIGNALS:
    void spillsChanged();
    void inFlightChanged();
    void lastFailureMessageChanged();

private:
    QList<Spill> spills_;
    std::optional<Spill> inFlight_;
    std::optional<QString> lastFailureMessage_;
};

}  // namespace mb
