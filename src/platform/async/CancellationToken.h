#pragma once

#include "platform/async/AsyncEvent.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace mb {

// The error an operation ends with when it was cancelled through its token; callers tell
// it apart from a failure.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// The work was cancelled through its token rather than failing.
bool isCancellationError(const std::exception_ptr& error);

// Cooperative cancellation shared by copies: cancelling one copy cancels them all.
// Thread-safe. Work checks isCancelled(), registers a callback, or co_awaits cancelled().
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const;
    void throwIfCancelled() const;

    // Runs the callback once when the token is cancelled, on the cancelling thread; at once,
    // here, when it already is. The id removes a callback that has not run yet.
    int onCancel(std::function<void()> callback) const;
    void removeCallback(int id) const;

    // co_await token.cancelled(): resumes on the cancelling thread.
    AsyncEvent& cancelled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Sleeps on the monotonic clock on the calling thread (which needs an event loop).
// Answers true when the whole duration passed, false when the token cut it short; after a
// cancellation the coroutine may resume on the cancelling thread.
QCoro::Task<bool> cancellableSleep(std::chrono::nanoseconds duration, CancellationToken token);

}  // namespace mb
