#include "sessions/SpillRecoveryModel.h"

namespace mb {

void SpillRecoveryModel::setSpills(QList<OrphanedSpill> spills) {
    if (spills == spills_) return;
    spills_ = std::move(spills);
    Q_EMIT spillsChanged();
}

void SpillRecoveryModel::setInFlight(std::optional<OrphanedSpill> spill) {
    if (spill == inFlight_) return;
    inFlight_ = std::move(spill);
    Q_EMIT inFlightChanged();
}

void SpillRecoveryModel::setLastFailureMessage(std::optional<QString> message) {
    if (message == lastFailureMessage_) return;
    lastFailureMessage_ = std::move(message);
    Q_EMIT lastFailureMessageChanged();
}

}  // namespace mb
