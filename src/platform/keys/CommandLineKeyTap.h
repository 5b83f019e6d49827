#pragma once

#include "platform/keys/CommandLineKeys.h"
#include "platform/keys/GlobalKeyTap.h"

#include <QObject>

namespace mb {

// The global key stream from the command line: "talk"/"session" down and up become key
// down and key up of the configured codes. Always installed; it needs no permission, and
// counts as granted once a key has arrived. Main thread only.
class CommandLineKeyTap : public QObject, public GlobalKeyTap {
    Q_OBJECT
public:
    CommandLineKeyTap(CommandLineKeys& keys, KeyCode talk, KeyCode session, EventHandler onEvent);

    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }

private:
    void onKey(const QString& id, bool down);

    CommandLineKeys& keys_;
    KeyCode talk_;
    KeyCode session_;
    EventHandler onEvent_;
    bool enabled_ = false;
};

}  // namespace mb
