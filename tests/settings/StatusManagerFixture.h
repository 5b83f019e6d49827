#pragma once

#include "platform/accessibility/RecordingAccessibilityAnnouncer.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <memory>

namespace mb::test {

// A manager over an in-memory store whose clock and timers move only when the test says,
// with its announcements and timing lines recorded.
class StatusManagerFixture : public ::testing::Test {
protected:
    using Announcement = RecordingAccessibilityAnnouncer::Announcement;

    StatusManagerFixture() { rebuild(); }

    // A fresh manager over the current store (as at the next launch).
    void rebuild() {
        manager.reset();
        settings = std::make_unique<AppSettings>(defaults);
        manager = std::make_unique<StatusManager>(*settings);
        manager->announce = [this](const QString& text, int priority) { spoken.announce(text, priority); };
        manager->phaseTimingLog = [this](const QString& line) { timingLines.append(line); };
        manager->now = [this] { return currentTime(); };
        manager->scheduler = timers.scheduler();
    }

    QDateTime currentTime() const { return start.addMSecs(timers.elapsed().count()); }
    void advance(std::chrono::milliseconds by) { timers.advance(by); }

    QList<Announcement> announcements() const { return spoken.announcements; }

    const QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    InMemoryUserDefaults defaults;
    ManualTaskScheduler timers;
    RecordingAccessibilityAnnouncer spoken;
    QStringList timingLines;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<StatusManager> manager;
};

}  // namespace mb::test
