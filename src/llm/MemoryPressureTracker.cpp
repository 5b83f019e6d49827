/*
 * Keeps the dates and counts that decide how long to wait before the next automatic reload. An
 * unload clears the attempt count and date, each attempt raises the count and stamps the time, and
 * the delay is the back-off for that count less the time already gone. Changes go through the
 * private setters, which keep field and signal in step.
 */
#include "llm/MemoryPressureTracker.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"

#include <algorithm>

namespace mb {

MemoryPressureTracker::MemoryPressureTracker(UserDefaults& defaults, std::function<Date()> now, QObject* parent)
    : QObject(parent), defaults_(defaults), now_(std::move(now)) {}

void MemoryPressureTracker::recordUnload() {
    // This signal goes out before the attempt fields are reset, so a directly connected slot still
    // reads their old values.
    setLastUnloadDate(now_());
    const QString key = AppSettings::memoryPressureLifetimeUnloadCountKey;
    // A missing count reads as 0, so the first unload stores 1.
    defaults_.setInteger(key, defaults_.integerValue(key).value_or(0) + 1);
    setReloadAttemptCount(0);
    setLastReloadAttemptDate(std::nullopt);
}

void MemoryPressureTracker::recordReloadAttempt() {
    setReloadAttemptCount(reloadAttemptCount_ + 1);
    setLastReloadAttemptDate(now_());
}

double MemoryPressureTracker::nextReloadDelay(Date now) const {
    if (!lastReloadAttemptDate_) return 0;
    const double since = std::chrono::duration<double>(now - *lastReloadAttemptDate_).count();
    // With two attempts the back-off is 180 s: 50 s after the second, 130 remain; after 200 s the
    // -20 becomes 0.
    return std::max(double(backoff(reloadAttemptCount_).count()) - since, 0.0);
}

void MemoryPressureTracker::recordEvent(const PressureEvent& event) {
    Logger::memory().info("Memory pressure event recorded: {}, available: {}MB",
                          pub(QString::fromLatin1(event.level == PressureLevel::critical ? "CRITICAL" : "WARNING")),
                          event.availableMB);
}

std::chrono::seconds MemoryPressureTracker::backoff(int attempts) {
    if (attempts < 1) return std::chrono::seconds(0);
    // 90 × 2^(n−1) reaches 900 by the fifth attempt; the shift stays small for any count.
    const int shift = std::min(attempts - 1, 4);
    return std::chrono::seconds(std::min<qint64>(qint64(90) << shift, 900));
}

void MemoryPressureTracker::setLastUnloadDate(std::optional<Date> date) {
    if (date == lastUnloadDate_) return;
    // Stored before the signal, so a directly connected slot reads the new date.
    lastUnloadDate_ = date;
    Q_EMIT lastUnloadDateChanged();
}

void MemoryPressureTracker::setReloadAttemptCount(int count) {
    if (count == reloadAttemptCount_) return;
    reloadAttemptCount_ = count;
    Q_EMIT reloadAttemptCountChanged();
}

void MemoryPressureTracker::setLastReloadAttemptDate(std::optional<Date> date) {
    if (date == lastReloadAttemptDate_) return;
    lastReloadAttemptDate_ = date;
    Q_EMIT lastReloadAttemptDateChanged();
}

}  // namespace mb
