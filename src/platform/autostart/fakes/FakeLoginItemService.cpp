/*
 * Keeps the login state in memory and counts the calls; a refused change is counted too but leaves
 * the state alone.
 */
#include "platform/autostart/fakes/FakeLoginItemService.h"

namespace mb {

std::optional<QString> FakeLoginItemService::registerApp() {
    ++registerCalls;
    if (refuse) return QStringLiteral("refused");
    enabled = true;
    return std::nullopt;
}

std::optional<QString> FakeLoginItemService::unregisterApp() {
    ++unregisterCalls;
    if (refuse) return QStringLiteral("refused");
    enabled = false;
    return std::nullopt;
}

}  // namespace mb
