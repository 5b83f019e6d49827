#include "settings/TaskScheduler.h"

#include <QTimer>

#include <algorithm>

namespace mb {

namespace {

class QtTimerTask : public ScheduledTask {
public:
    QtTimerTask(std::chrono::milliseconds interval, bool repeating, std::function<void()> work)
        : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating);
        timer_->setInterval(interval);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this, work = std::move(work)] {
            if (!cancelled_) work();
        });
        timer_->start();
    }
    // The work may drop the last handle while its timer is still delivering the tick.
    ~QtTimerTask() override {
        timer_->stop();
        QObject::disconnect(timer_, nullptr, nullptr, nullptr);
        timer_->deleteLater();
    }
    void cancel() override {
        cancelled_ = true;
        timer_->stop();
    }
    bool isCancelled() const override { return cancelled_; }

private:
    QTimer* timer_;
    bool cancelled_ = false;
};

}  // namespace

TaskScheduler TaskScheduler::qtTimers() {
    TaskScheduler s;
    s.runAfter = [](std::chrono::milliseconds delay, std::function<void()> work) -> ScheduledTaskHandle {
        return std::make_shared<QtTimerTask>(delay, false, std::move(work));
    };
    s.runEvery = [](std::chrono::milliseconds interval, std::function<void()> work) -> ScheduledTaskHandle {
        return std::make_shared<QtTimerTask>(interval, true, std::move(work));
    };
    return s;
}

struct ManualTaskScheduler::Entry : ScheduledTask {
    std::chrono::milliseconds due{0};
    std::chrono::milliseconds interval{0};
    bool repeating = false;
    bool done = false;
    bool cancelled = false;
    std::function<void()> work;

    void cancel() override { cancelled = true; }
    bool isCancelled() const override { return cancelled; }
};

TaskScheduler ManualTaskScheduler::scheduler() {
    auto make = [this](bool repeating) {
        return [this, repeating](std::chrono::milliseconds delay, std::function<void()> work) -> ScheduledTaskHandle {
            auto e = std::make_shared<Entry>();
            e->due = now_ + delay;
            e->interval = delay;
            e->repeating = repeating;
            e->work = std::move(work);
            entries_.append(e);
            return e;
        };
    };
    return {make(false), make(true)};
}

void ManualTaskScheduler::advance(std::chrono::milliseconds by) {
    const auto target = now_ + by;
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& weak : entries_) {
            auto e = weak.lock();
            if (!e || e->done || e->cancelled || e->due > target) continue;
            if (!next || e->due < next->due) next = e;
        }
        if (!next) break;
        now_ = next->due;
        if (next->repeating) next->due += std::max(next->interval, std::chrono::milliseconds(1));
        else next->done = true;
        next->work();
    }
    now_ = target;
}

int ManualTaskScheduler::pendingCount() const {
    return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& weak) {
        auto e = weak.lock();
        return e && !e->done && !e->cancelled;
    }));
}

}  // namespace mb
