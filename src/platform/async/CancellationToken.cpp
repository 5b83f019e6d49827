#include "platform/async/CancellationToken.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

#include <map>
#include <mutex>

namespace mb {

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
    AsyncEvent event;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    std::map<int, std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    for (auto& [id, cb] : callbacks) cb();
    state_->event.set();
}

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancellationError();
}

int CancellationToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            const int id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancellationToken::removeCallback(int id) const {
    std::lock_guard lock(state_->mutex);
    state_->callbacks.erase(id);
}

AsyncEvent& CancellationToken::cancelled() const { return state_->event; }

QCoro::Task<bool> cancellableSleep(std::chrono::nanoseconds duration, CancellationToken token) {
    struct Sleep {
        AsyncEvent done;
        std::atomic<bool> elapsed{false};
    };
    auto sleep = std::make_shared<Sleep>();
    // The timer lives on this thread; deleteLater keeps its destruction there even when a
    // cancellation resumes this coroutine elsewhere.
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [sleep] {
        sleep->elapsed = true;
        sleep->done.set();
    });
    const int id = token.onCancel([sleep] { sleep->done.set(); });
    if (!sleep->done.isSet())
        timer->start(std::chrono::ceil<std::chrono::milliseconds>(std::max(duration, std::chrono::nanoseconds(0))));
    co_await sleep->done;
    token.removeCallback(id);
    timer->deleteLater();
    co_return sleep->elapsed.load();
}

bool isCancellationError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace mb
