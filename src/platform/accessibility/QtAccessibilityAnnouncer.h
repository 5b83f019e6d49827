#pragma once

#include "platform/accessibility/AccessibilityAnnouncer.h"

#include <QObject>

namespace mb {

// Announces through Qt's accessibility bridge (AT-SPI on Linux). Qt 6.4 has no
// announcement event, so each text is shown as a hidden alert object: its name becomes
// the text, then it is reported as shown, which screen readers such as Orca speak.
// AT-SPI under Qt 6.4 carries no politeness level; the priority is kept on the object.
// Main thread only.
class QtAccessibilityAnnouncer : public QObject, public AccessibilityAnnouncer {
    Q_OBJECT
public:
    explicit QtAccessibilityAnnouncer(QObject* parent = nullptr);

    void announce(const QString& text, int priority) override;

    // The last announcement, as the alert object exposes it.
    const QString& text() const { return text_; }
    int priority() const { return priority_; }

    // The one announcer of the running application, owned by it; none without one.
    static QtAccessibilityAnnouncer* forApplication();

private:
    QString text_;
    int priority_ = 0;
};

}  // namespace mb
