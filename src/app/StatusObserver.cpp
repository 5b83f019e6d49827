#include "app/StatusObserver.h"

#include "settings/StatusManager.h"

namespace mb {

StatusObserver::StatusObserver(StatusManager& status, QObject* parent) : QObject(parent), status_(status) {}

void StatusObserver::start() {
    if (started_) return;
    started_ = true;
    // The manager signals after the new value is stored, on every write.
    connect(&status_, &StatusManager::statusChanged, this, &StatusObserver::statusChanged);
}

void StatusObserver::statusChanged() {
    const AppStatus current = status_.status();
    // Index loop: a handler may append another handler while running.
    for (std::size_t i = 0; i < handlers.size(); ++i) handlers[i](current);
}

}  // namespace mb
