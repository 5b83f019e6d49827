#pragma once

#include "platform/async/CancellationToken.h"
#include "platform/clock/ContinuousClock.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace mb {

// A monotonic clock that coroutines can sleep on. Deadlines read and wait on it; tests
// replace it with a ManualAsyncClock so that no test sleeps for real.
struct AsyncClock {
    using time_point = ContinuousClock::time_point;

    std::function<time_point()> now;
    // Sleeps until the instant (no tolerance); true when it came, false when the token cut
    // the sleep short. An instant already past answers true at once.
    std::function<QCoro::Task<bool>(time_point, CancellationToken)> sleepUntil;

    // The continuous clock with a precise timer on the calling thread's event loop.
    static AsyncClock continuous();
};

// A clock whose time moves only when a test advances it; its sleepers wake in the order
// of their instants, each seeing its own instant as the present.
// Main thread only.
class ManualAsyncClock {
public:
    ManualAsyncClock();

    AsyncClock clock() const;
    AsyncClock::time_point now() const;
    // Moves time on, waking every sleeper that falls due on the way.
    void advance(std::chrono::nanoseconds by);
    // Sleepers still waiting.
    int sleeperCount() const;

    struct State;  // shared with the clocks handed out

private:
    std::shared_ptr<State> state_;
};

}  // namespace mb
