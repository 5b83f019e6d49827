#pragma once

#include "platform/async/BlockingWait.h"

namespace mb::test {

// Tests wait for tasks the way blocking product code does.
template <class T>
T runTask(QCoro::Task<T> task) {
    return mb::blockingWait(std::move(task));
}

}  // namespace mb::test
