#include "settings/ToastRateLimiter.h"

namespace mb {

bool ToastRateLimiter::shouldShow(Instant now) {
    if (lastShownAt && now - *lastShownAt < minimumInterval) return false;
    lastShownAt = now;
    return true;
}

}  // namespace mb
