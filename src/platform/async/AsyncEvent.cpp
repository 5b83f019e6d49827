#include "platform/async/AsyncEvent.h"

namespace mb {

void AsyncEvent::set() {
    std::vector<std::coroutine_handle<>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (set_) return;
        set_ = true;
        waiters.swap(waiters_);
    }
    for (auto h : waiters) h.resume();
}

bool AsyncEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool AsyncEvent::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    std::lock_guard lock(event_.mutex_);
    if (event_.set_) return false;  // set between await_ready and here: go on at once
    event_.waiters_.push_back(waiter);
    return true;
}

}  // namespace mb
