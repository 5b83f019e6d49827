#pragma once

#include <QString>

namespace mb {

// How urgently assistive technology should speak an announcement.
namespace AccessibilityPriority {
constexpr int medium = 50;  // toasts
constexpr int high = 90;    // status changes
}  // namespace AccessibilityPriority

// Speaks a short text to the user's screen reader.
// Main thread only.
class AccessibilityAnnouncer {
public:
    virtual ~AccessibilityAnnouncer() = default;
    virtual void announce(const QString& text, int priority) = 0;
};

}  // namespace mb
