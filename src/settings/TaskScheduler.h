#pragma once

#include <QList>

#include <chrono>
#include <functional>
#include <memory>

namespace mb {

// Work waiting on the main thread's event loop. Cancelling keeps it from running (again);
// dropping the last handle cancels it too.
class ScheduledTask {
public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};
using ScheduledTaskHandle = std::shared_ptr<ScheduledTask>;

// Runs work later on the main thread: once after a delay, or again and again at an interval.
// Main thread only.
struct TaskScheduler {
    using Schedule = std::function<ScheduledTaskHandle(std::chrono::milliseconds, std::function<void()>)>;

    Schedule runAfter;
    Schedule runEvery;

    // Qt timers on the calling thread's event loop.
    static TaskScheduler qtTimers();
};

// A scheduler whose time moves only when a test advances it.
// Main thread only.
class ManualTaskScheduler {
public:
    ManualTaskScheduler() = default;
    ManualTaskScheduler(const ManualTaskScheduler&) = delete;
    ManualTaskScheduler& operator=(const ManualTaskScheduler&) = delete;

    TaskScheduler scheduler();

    // Moves time on, running every due task in order of its due time.
    void advance(std::chrono::milliseconds by);
    // Tasks neither cancelled nor (for one-shot tasks) run yet.
    int pendingCount() const;
    std::chrono::milliseconds elapsed() const { return now_; }

private:
    struct Entry;
    QList<std::weak_ptr<Entry>> entries_;  // a dropped handle is a cancelled task
    std::chrono::milliseconds now_{0};
};

}  // namespace mb
