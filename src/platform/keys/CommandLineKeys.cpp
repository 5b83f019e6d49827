#include "platform/keys/CommandLineKeys.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"

namespace mb {

const QString CommandLineKeys::talkId = QStringLiteral("talk");
const QString CommandLineKeys::sessionId = QStringLiteral("session");
const QString CommandLineKeys::deliveredKey = QStringLiteral("commandLineKeyDelivered");

CommandLineKeys& CommandLineKeys::shared() {
    static CommandLineKeys* keys = new CommandLineKeys();
    return *keys;
}

bool CommandLineKeys::deliver(const QString& id, bool down) {
    if (!isKnownId(id)) return false;
    Logger::hotkey().debug("⌨ command-line key: {} {}", pub(id), pub(down ? QStringLiteral("down") : QStringLiteral("up")));
    Q_EMIT keyEvent(id, down);
    return true;
}

void CommandLineKeys::noteDelivered() {
    if (hasDelivered()) return;
    deliveredNow_ = true;
    if (store_) store_->setBool(deliveredKey, true);
}

bool CommandLineKeys::hasDelivered() const {
    if (deliveredNow_) return true;
    return store_ && store_->boolValue(deliveredKey).value_or(false);
}

}  // namespace mb
