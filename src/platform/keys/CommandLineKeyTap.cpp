#include "platform/keys/CommandLineKeyTap.h"

namespace mb {

CommandLineKeyTap::CommandLineKeyTap(CommandLineKeys& keys, KeyCode talk, KeyCode session, EventHandler onEvent)
    : keys_(keys), talk_(talk), session_(session), onEvent_(std::move(onEvent)) {
    connect(&keys_, &CommandLineKeys::keyEvent, this, &CommandLineKeyTap::onKey);
}

void CommandLineKeyTap::onKey(const QString& id, bool down) {
    if (!enabled_ || !onEvent_) return;
    keys_.noteDelivered();
    KeyEvent e;
    e.type = down ? KeyEventType::keyDown : KeyEventType::keyUp;
    e.keyCode = id == CommandLineKeys::talkId ? talk_ : session_;
    e.isPressed = down;
    onEvent_(e);
}

}  // namespace mb
