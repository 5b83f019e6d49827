#pragma once

#include "platform/async/BackgroundPool.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace mb {

// The one thread on which an engine runs its blocking work, one job after another in the
// order they were handed over. Dropping it waits for the job that runs.
class EngineWorker {
public:
    EngineWorker() {
        pool_.setMaxThreadCount(1);
        pool_.setExpiryTimeout(-1);
    }
    EngineWorker(const EngineWorker&) = delete;
    EngineWorker& operator=(const EngineWorker&) = delete;
    ~EngineWorker() { pool_.waitForDone(); }

    // Queues the job; the future carries its result or the exception it threw.
    template <class F>
    auto start(F job) -> QFuture<std::invoke_result_t<F>> {
        return startOnPool(pool_, std::move(job));
    }

    // Runs the job there and resumes the caller on its own thread (which needs an event loop).
    template <class F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F>> {
        return awaitFuture(start(std::move(job)));
    }

    // Waits for a future of start(), resuming on the calling thread; rethrows its exception.
    template <class T>
    static QCoro::Task<T> awaitFuture(QFuture<T> future) {
        return awaitPoolFuture(std::move(future));
    }

private:
    QThreadPool pool_;
};

// Runs the function on the main thread: right here when this is the main thread, else
// queued there and, when wait is true, waited for.
inline void runOnMainThread(std::function<void()> fn, bool wait) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

// Hands the call to the main thread's event loop as a task of its own, never waiting.
inline void postToMainThread(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace mb
