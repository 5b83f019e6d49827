#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace mb::bench {

// Runs the event loop until the condition holds or the time is up, checking it after every
// event. The thread sleeps between events, as the program's does: a polling loop would take a
// core from the work being timed. A light tick catches what changes without an event of this
// thread's (another thread's flag, the desktop's tray appearing).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace mb::bench
