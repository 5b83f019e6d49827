#pragma once

#include "platform/async/AsyncClock.h"

#include <QCoroTask>

#include <chrono>
#include <mutex>

namespace mb {

// The deadline of one dictation text pass: it starts at a soft instant and can only move
// later, never past the hard limit. Shared with the tasks that race against it and with
// the engine chain's callbacks; thread-safe, the lock held only to compare and store.
class DictationDeadline {
public:
    using duration = std::chrono::nanoseconds;
    using time_point = AsyncClock::time_point;

    // The longest a text pass may take: a command-line stage and an on-device stage.
    static constexpr duration hardLimit = std::chrono::seconds(60) + std::chrono::seconds(60);

    DictationDeadline(duration soft, duration limit, AsyncClock clock = AsyncClock::continuous());

    // Moves the deadline to now + d when that is later, but never past the limit.
    void extend(duration d);
    // Returns when the deadline has come, honouring extensions made while it waits; ends
    // with CancellationError when the token is cancelled first.
    QCoro::Task<void> waitUntilDue(CancellationToken cancellation);
    // Time since the deadline was made.
    duration elapsed() const;

    time_point start() const { return start_; }
    time_point limit() const { return limit_; }
    time_point current() const;

private:
    AsyncClock clock_;
    time_point start_;
    time_point limit_;
    mutable std::mutex mutex_;
    time_point current_;
};

}  // namespace mb
