#pragma once

#include <coroutine>
#include <mutex>
#include <vector>

namespace mb {

// A one-shot event a coroutine can co_await. Thread-safe: set() may run on any thread and
// resumes every waiter right there, on the setting thread; a waiter that needs its own
// thread moves back to it after the co_await. Waiting on an event that is already set
// does not suspend.
class AsyncEvent {
public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    bool isSet() const;

    class Awaiter {
    public:
        explicit Awaiter(AsyncEvent& event) : event_(event) {}
        bool await_ready() const { return event_.isSet(); }
        bool await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}

    private:
        AsyncEvent& event_;
    };

    Awaiter operator co_await() { return Awaiter(*this); }

private:
    mutable std::mutex mutex_;
    bool set_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace mb
