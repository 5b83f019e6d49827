#pragma once

#include "platform/clock/ContinuousClock.h"

#include <chrono>
#include <optional>

namespace mb {

// Throttles repeated toasts: one limiter for every toast its owner puts behind it.
// A plain value; its owner uses it on one thread.
struct ToastRateLimiter {
    using Instant = ContinuousClock::time_point;

    std::chrono::nanoseconds minimumInterval{};
    std::optional<Instant> lastShownAt;

    // True when a toast may be shown at now; then now is remembered.
    bool shouldShow(Instant now);
    bool shouldShow() { return shouldShow(ContinuousClock::now()); }
};

}  // namespace mb
