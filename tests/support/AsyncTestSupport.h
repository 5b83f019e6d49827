#pragma once

#include "platform/async/BlockingWait.h"

namespace mb::test {

// Runs the task to its end on this thread's event loop and hands back its value or throws
// its error; copes with a task that has already finished. Make sure something will end
// the task, or the test waits forever.
template <class T> T runTask(QCoro::Task<T>& task) { return mb::blockingWait(std::move(task)); }
template <class T> T runTask(QCoro::Task<T>&& task) { return mb::blockingWait(std::move(task)); }

}  // namespace mb::test
