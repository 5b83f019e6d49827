#pragma once

#include <chrono>

namespace mb {

// A monotonic clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME), so
// an interval measured across a suspend is as long as the wall clock says.
// Usable from any thread.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};

}  // namespace mb
