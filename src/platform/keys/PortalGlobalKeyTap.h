#pragma once

#include "platform/keys/GlobalKeyTap.h"
#include "platform/keys/PortalGlobalShortcuts.h"

#include <QObject>
#include <QPointer>

namespace mb {

class KeyboardLayoutData;

// The global key stream through the desktop's GlobalShortcuts portal: Activated and
// Deactivated of "talk" and "session" become key down and key up of the configured codes.
// The trigger is itself a combination that the compositor consumes, so nothing is
// swallowed. Enabled while our session lives and the portal is on the bus; enabling it
// again binds a new session. Main thread only.
class PortalGlobalKeyTap : public QObject, public GlobalKeyTap {
    Q_OBJECT
public:
    PortalGlobalKeyTap(PortalGlobalShortcuts& portal, KeyCode talk, KeyCode session, EventHandler onEvent);

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // A key in the shortcuts form ("F7", "a", "KP_5"); empty for a lone modifier or a key
    // without a name there, which leaves the choice to the desktop's dialog.
    static QString preferredTrigger(KeyCode code, const KeyboardLayoutData* layout);

private:
    void forward(const QString& id, bool down);

    QPointer<PortalGlobalShortcuts> portal_;
    KeyCode talk_;
    KeyCode session_;
    EventHandler onEvent_;
    bool enabled_ = false;
};

}  // namespace mb
