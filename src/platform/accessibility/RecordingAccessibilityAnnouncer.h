#pragma once

#include "platform/accessibility/AccessibilityAnnouncer.h"

#include <QList>

namespace mb {

// Keeps every announcement instead of speaking it; for tests.
class RecordingAccessibilityAnnouncer : public AccessibilityAnnouncer {
public:
    struct Announcement {
        QString text;
        int priority = 0;
        friend bool operator==(const Announcement&, const Announcement&) = default;
    };

    void announce(const QString& text, int priority) override { announcements.append({text, priority}); }

    QList<Announcement> announcements;
};

}  // namespace mb
