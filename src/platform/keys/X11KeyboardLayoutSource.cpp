#include "platform/keys/X11KeyboardLayoutSource.h"

#include "platform/log/Logger.h"
#include "platform/x11/X11Connection.h"


#include <QTimer>

#include <cstdlib>

namespace mb {

X11KeyboardLayoutSource::X11KeyboardLayoutSource(QObject* parent) : KeyboardLayoutSource(parent) {}

X11KeyboardLayoutSource::~X11KeyboardLayoutSource() { delete notifier_; }

bool X11KeyboardLayoutSource::connect() {
    if (connection_ && connection_->isAlive()) return true;
    if (notifier_) notifier_->deleteLater();
    connection_ = X11Connection::open();
    layout_.reset();
    if (!connection_) return false;
    xcb_connection_t* c = connection_->raw();
    if (!KeyboardLayoutData::watchServerLayout(c)) {
        connection_.reset();
        return false;
    }
    layout_ = KeyboardLayoutData::fromServer(c);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, &X11KeyboardLayoutSource::readEvents);
    return true;
}

std::shared_ptr<const KeyboardLayoutData> X11KeyboardLayoutSource::currentLayout() {
    if (!connect()) return nullptr;
    // Events may already wait in the queue when a request read them along with a reply.
    readEvents();
    return layout_;
}

void X11KeyboardLayoutSource::readEvents() {
    if (!connection_) return;
    bool changed = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(connection_->raw())) {
        changed = true;  // only XKB notifications were selected
        free(e);
    }
    if (!connection_->isAlive()) {
        Logger::settings().error("Keyboard layout: the X connection was lost — reconnecting on next use");
        // Called from the notifier itself: it goes once its signal has returned.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        connection_.reset();
        layout_.reset();
        return;
    }
    if (changed && !refreshQueued_) {
        // One burst of notifications (a new keymap sends several) is one change.
        refreshQueued_ = true;
        QTimer::singleShot(0, this, &X11KeyboardLayoutSource::refresh);
    }
}

void X11KeyboardLayoutSource::refresh() {
    refreshQueued_ = false;
    if (!connection_) return;
    auto fresh = KeyboardLayoutData::fromServer(connection_->raw());
    readEvents();
    const bool differs = !fresh || !layout_ || fresh->identity() != layout_->identity();
    layout_ = std::move(fresh);
    if (differs) Q_EMIT selectedInputSourceChanged();
}

}  // namespace mb
