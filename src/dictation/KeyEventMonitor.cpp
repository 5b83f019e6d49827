#include "dictation/KeyEventMonitor.h"

#include "platform/keys/LocalKeyMonitor.h"

#include <QEvent>
#include <QPointer>

namespace mb {

KeyEventNSView::KeyEventNSView(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parentWidget()) installMonitor();
}

KeyEventNSView::~KeyEventNSView() { removeMonitor(); }

bool KeyEventNSView::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::ParentChange) {
        if (parentWidget())
            installMonitor();
        else
            removeMonitor();
    }
    return handled;
}

void KeyEventNSView::installMonitor() {
    if (monitor_) return;
    QPointer<KeyEventNSView> self(this);
    monitor_ = LocalKeyMonitor::add(LocalKeyMonitor::keyDown, [self](const LocalKeyEvent& e, bool deliver) {
        return self && self->handleKeyDown(e, deliver);
    });
}

void KeyEventNSView::removeMonitor() { monitor_.reset(); }

bool KeyEventNSView::handleKeyDown(const LocalKeyEvent& event, bool deliver) {
    if (event.type != KeyEventType::keyDown) return false;
    if (!event.shortcutModifier || event.charactersIgnoringModifiers.isEmpty()) return false;
    if (event.charactersIgnoringModifiers == QLatin1String(",")) {
        if (deliver && onOpenSettings) onOpenSettings();
        return true;
    }
    if (event.charactersIgnoringModifiers == QLatin1String("q")) {
        if (deliver && onQuit) onQuit();
        return true;
    }
    return false;
}

KeyEventNSView* KeyEventMonitor::makeView(QWidget* parent) const {
    auto* view = new KeyEventNSView(parent);
    updateView(*view);
    return view;
}

void KeyEventMonitor::updateView(KeyEventNSView& view) const {
    view.onOpenSettings = onOpenSettings;
    view.onQuit = onQuit;
}

}  // namespace mb
