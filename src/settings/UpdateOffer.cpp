#include "settings/UpdateOffer.h"

#include "platform/updates/UpdateFeed.h"
#include "settings/ObservedField.h"

namespace mb {

void UpdateOffer::setAvailableUpdateBuild(std::optional<QString> build) {
    assignObserved(this, availableUpdateBuild_, std::move(build), &UpdateOffer::availableUpdateBuildChanged);
}

void UpdateOffer::offerUpdateBuild(const std::optional<QString>& offered, const std::optional<QString>& running) {
    if (offered && isNewerBuild(offered, running)) setAvailableUpdateBuild(offered);
    else setAvailableUpdateBuild(std::nullopt);
}

}  // namespace mb
