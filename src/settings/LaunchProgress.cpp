#include "settings/LaunchProgress.h"

#include "settings/ObservedField.h"

#include "platform/text/Graphemes.h"

#include <QPointer>

namespace mb {

LaunchProgress::~LaunchProgress() {
    if (launchTimer_) launchTimer_->cancel();
}

void LaunchProgress::setLaunchPhase(LaunchPhase phase) {
    assignObserved(this, launchPhase_, phase, &LaunchProgress::launchPhaseChanged);
}

void LaunchProgress::appendBackendLog(const QString& line) {
    // Cut at a character boundary, so an emoji or an accented letter is never split.
    const QString head = Graphemes::prefix(line, backendLogLineLimit);
    const QString kept = head.size() < line.size() ? head + QStringLiteral("...") : line;
    backendLog_.append(kept);
    Q_EMIT backendLogChanged();
    if (backendLog_.size() > backendLogCapacity) {
        backendLog_.removeFirst();
        Q_EMIT backendLogChanged();
    }
}

void LaunchProgress::startLaunchTimer(TaskScheduler& scheduler, std::function<QDateTime()> now) {
    const QDateTime start = now();
    setLaunchElapsed(0.0);
    if (launchTimer_) launchTimer_->cancel();
    // The tick updates in place instead of posting a task, so a tick can never revive
    // the elapsed time after the timer was stopped.
    setLaunchTimer(scheduler.runEvery(launchTimerInterval, [self = QPointer<LaunchProgress>(this), start, now] {
        if (!self) return;
        self->setLaunchElapsed(double(start.msecsTo(now())) / 1000.0);
    }));
}

void LaunchProgress::stopLaunchTimer() {
    if (launchTimer_) launchTimer_->cancel();
    setLaunchTimer(nullptr);
    setLaunchElapsed(std::nullopt);
}

void LaunchProgress::setLaunchElapsed(std::optional<double> elapsed) {
    assignObserved(this, launchElapsed_, elapsed, &LaunchProgress::launchElapsedChanged);
}

void LaunchProgress::setLaunchTimer(ScheduledTaskHandle timer) {
    assignObserved(this, launchTimer_, std::move(timer), &LaunchProgress::launchTimerChanged);
}

}  // namespace mb
