#include "dictation/DictationRoute.h"

namespace mb {

void DictationRouteLog::appendNotice(const QString& notice) {
    std::lock_guard lock(mutex_);
    state_.notices.append(notice);
}

void DictationRouteLog::noteFailedRemote(const QString& provider) {
    std::lock_guard lock(mutex_);
    if (!state_.failedRemote) state_.failedRemote = provider;
}

DictationRouteLog::State DictationRouteLog::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

}  // namespace mb
