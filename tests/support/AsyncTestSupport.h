#pragma once

#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace mb::test {

// Runs the task to its end on this thread's event loop and hands back its value or
// throws its error. Unlike QCoro::waitFor it also copes with a task that has already
// finished. Make sure something will end the task, or the test waits forever.
template <class T> T runTask(QCoro::Task<T>& task) {
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto body = [&]() -> QCoro::Task<void> {
            try {
                co_await task;
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto running = body();
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto body = [&]() -> QCoro::Task<void> {
            try {
                result.emplace(co_await task);
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto running = body();
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

template <class T> T runTask(QCoro::Task<T>&& task) { return runTask(task); }

}  // namespace mb::test
