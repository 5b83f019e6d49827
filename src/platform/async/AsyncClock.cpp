#include "platform/async/AsyncClock.h"

#include "platform/async/AsyncEvent.h"

#include <algorithm>
#include <list>

namespace mb {

AsyncClock AsyncClock::continuous() {
    AsyncClock clock;
    clock.now = [] { return ContinuousClock::now(); };
    clock.sleepUntil = [](time_point due, CancellationToken token) -> QCoro::Task<bool> {
        return cancellableSleep(due - ContinuousClock::now(), std::move(token));
    };
    return clock;
}

struct ManualAsyncClock::State {
    struct Sleeper {
        AsyncClock::time_point due;
        AsyncEvent woken;
        bool elapsed = false;
    };
    AsyncClock::time_point now{std::chrono::hours(1)};
    std::list<std::shared_ptr<Sleeper>> sleepers;
};

namespace {

QCoro::Task<bool> manualSleep(std::shared_ptr<ManualAsyncClock::State> state, AsyncClock::time_point due,
                              CancellationToken token) {
    using Sleeper = ManualAsyncClock::State::Sleeper;
    if (due <= state->now) co_return true;
    if (token.isCancelled()) co_return false;
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->due = due;
    state->sleepers.push_back(sleeper);
    const int id = token.onCancel([sleeper] { sleeper->woken.set(); });
    co_await sleeper->woken;
    token.removeCallback(id);
    state->sleepers.remove(sleeper);
    co_return bool(sleeper->elapsed);
}

}  // namespace

ManualAsyncClock::ManualAsyncClock() : state_(std::make_shared<State>()) {}

AsyncClock ManualAsyncClock::clock() const {
    AsyncClock clock;
    clock.now = [state = state_] { return state->now; };
    clock.sleepUntil = [state = state_](AsyncClock::time_point due, CancellationToken token) {
        return manualSleep(state, due, std::move(token));
    };
    return clock;
}

AsyncClock::time_point ManualAsyncClock::now() const { return state_->now; }

void ManualAsyncClock::advance(std::chrono::nanoseconds by) {
    const AsyncClock::time_point target = state_->now + by;
    for (;;) {
        // A woken sleeper may go back to sleep (or start another), so look again each time.
        std::shared_ptr<State::Sleeper> next;
        for (const auto& s : state_->sleepers)
            if (!s->elapsed && s->due <= target && (!next || s->due < next->due)) next = s;
        if (!next) break;
        state_->now = std::max(state_->now, next->due);
        next->elapsed = true;
        state_->sleepers.remove(next);
        next->woken.set();
    }
    state_->now = target;
}

int ManualAsyncClock::sleeperCount() const { return int(state_->sleepers.size()); }

}  // namespace mb
