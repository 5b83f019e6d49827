#pragma once

#include "platform/keys/KeyboardLayoutSource.h"

#include <QPointer>
#include <QSocketNotifier>

namespace mb {

class X11Connection;

// The X server's keyboard: the keymap and group in use, followed through XKB notifications
// (a new keymap, a changed map, a switch of group). Owns its own connection, rebuilt when
// it died. Main thread only.
class X11KeyboardLayoutSource : public KeyboardLayoutSource {
    Q_OBJECT
public:
    explicit X11KeyboardLayoutSource(QObject* parent = nullptr);
    ~X11KeyboardLayoutSource() override;

    std::shared_ptr<const KeyboardLayoutData> currentLayout() override;

private:
    bool connect();
    void readEvents();
    void refresh();

    std::unique_ptr<X11Connection> connection_;
    QPointer<QSocketNotifier> notifier_;
    std::shared_ptr<const KeyboardLayoutData> layout_;
    bool refreshQueued_ = false;
};

}  // namespace mb
