#pragma once

#include "platform/async/AsyncEvent.h"
#include "platform/async/CancellationToken.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace mb {

// A main-thread coroutine started on its own, which can be cancelled through its token and
// whose end can be awaited by any number of waiters. A plain handle, main thread.
struct DetachedTask {
    CancellationToken token;
    std::shared_ptr<AsyncEvent> ended;

    void cancel() const { token.cancel(); }
    bool hasEnded() const { return ended->isSet(); }
};

// Starts body(token) now; the handle's event is set once it has returned or thrown.
DetachedTask startDetachedTask(std::function<QCoro::Task<void>(CancellationToken)> body);

}  // namespace mb
