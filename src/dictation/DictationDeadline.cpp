#include "dictation/DictationDeadline.h"

#include <algorithm>

namespace mb {

DictationDeadline::DictationDeadline(duration soft, duration limit, AsyncClock clock)
    : clock_(std::move(clock)),
      start_(clock_.now()),
      limit_(start_ + limit),
      current_(std::min(start_ + soft, limit_)) {}

void DictationDeadline::extend(duration d) {
    const time_point candidate = std::min(clock_.now() + d, limit_);
    std::lock_guard lock(mutex_);
    if (candidate >= current_) current_ = candidate;
}

DictationDeadline::time_point DictationDeadline::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

QCoro::Task<void> DictationDeadline::waitUntilDue(CancellationToken cancellation) {
    for (;;) {
        const time_point due = current();
        if (clock_.now() >= due) co_return;
        const bool came = co_await clock_.sleepUntil(due, cancellation);
        if (!came || cancellation.isCancelled()) throw CancellationError();
    }
}

DictationDeadline::duration DictationDeadline::elapsed() const { return clock_.now() - start_; }

}  // namespace mb
