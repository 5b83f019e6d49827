#pragma once

#include "platform/signals/ThreadSignalStack.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <type_traits>

namespace mb {

// Queues the job on the pool; the future carries its result or the exception it threw.
template <class F>
auto startOnPool(QThreadPool& pool, F job) -> QFuture<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)]() mutable {
        ensureThreadSignalStack();
        try {
            if constexpr (std::is_void_v<T>) {
                job();
            } else {
                promise->addResult(job());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Waits for the future, resuming on the calling thread (which needs an event loop);
// rethrows its exception.
template <class T>
QCoro::Task<T> awaitPoolFuture(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        co_await qCoro(future).waitForFinished();
    } else {
        co_return co_await qCoro(future).waitForFinished();
    }
}

// The process's pool for short blocking work that must stay off the main thread (child
// process runs and their stops); sized for several at once.
QThreadPool& backgroundPool();

// Runs the job on the background pool and resumes the caller on its own thread.
template <class F>
auto runInBackground(F job) -> QCoro::Task<std::invoke_result_t<F>> {
    return awaitPoolFuture(startOnPool(backgroundPool(), std::move(job)));
}

}  // namespace mb
