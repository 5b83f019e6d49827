#pragma once

#include "platform/clock/ContinuousClock.h"
#include "platform/memory/MemoryPressureLevel.h"

#include <QObject>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <optional>

namespace mb {

class UserDefaults;

using PressureLevel = MemoryPressureLevel;

// The record of unloads for memory and automatic reloads since, for the run only (the
// lifetime unload count lives in the user defaults). Each setter announces only a change.
// Main thread only.
class MemoryPressureTracker : public QObject {
    Q_OBJECT
public:
    using Date = ContinuousClock::time_point;
    struct PressureEvent {
        Date date;
        PressureLevel level = PressureLevel::warning;
        quint64 availableMB = 0;
    };

    MemoryPressureTracker(UserDefaults& defaults, std::function<Date()> now, QObject* parent = nullptr);

    const std::optional<Date>& lastUnloadDate() const { return lastUnloadDate_; }
    int reloadAttemptCount() const { return reloadAttemptCount_; }
    const std::optional<Date>& lastReloadAttemptDate() const { return lastReloadAttemptDate_; }

    // Stamps an unload, counts it for the lifetime and starts the reload count afresh.
    void recordUnload();
    void recordReloadAttempt();
    // Seconds still to wait before the next automatic reload; 0 before any attempt.
    double nextReloadDelay(Date now) const;
    // Only logged; events are not kept.
    static void recordEvent(const PressureEvent& event);
    // 0 for no attempt, then 90, 180, 360, 720 and 900 s for every later one.
    static std::chrono::seconds backoff(int attempts);

Q_SIGNALS:
    void lastUnloadDateChanged();
    void reloadAttemptCountChanged();
    void lastReloadAttemptDateChanged();

private:
    void setLastUnloadDate(std::optional<Date> date);
    void setReloadAttemptCount(int count);
    void setLastReloadAttemptDate(std::optional<Date> date);

    UserDefaults& defaults_;
    std::function<Date()> now_;
    std::optional<Date> lastUnloadDate_;
    int reloadAttemptCount_ = 0;
    std::optional<Date> lastReloadAttemptDate_;
};

}  // namespace mb
