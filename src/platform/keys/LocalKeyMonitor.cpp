#include "platform/keys/LocalKeyMonitor.h"

#include "platform/keys/KeyTable.h"
#include "platform/keys/KeyboardLayoutSource.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace mb {

namespace {

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Meta: case Qt::Key_Alt: case Qt::Key_AltGr:
    case Qt::Key_CapsLock: case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<KeyCode> keyCodeForNativeKey(quint32 nativeScanCode, quint32 nativeKeysym) {
    if (nativeScanCode == 0) return std::nullopt;
    if (auto layout = KeyboardLayoutSource::shared().currentLayout()) return layout->codeForXKeycode(nativeScanCode);
    return KeyTable::codeForXKeycode(nativeScanCode, nativeKeysym);
}

std::optional<LocalKeyEvent> LocalKeyMonitor::translate(const QKeyEvent& event, int mask) {
    const bool press = event.type() == QEvent::KeyPress || event.type() == QEvent::ShortcutOverride;
    LocalKeyEvent out;
    if (isModifierKey(event.key())) {
        if (!(mask & flagsChanged)) return std::nullopt;
        out.type = KeyEventType::flagsChanged;
    } else {
        if (!press || !(mask & keyDown)) return std::nullopt;
        out.type = KeyEventType::keyDown;
    }
    out.keyCode = keyCodeForNativeKey(event.nativeScanCode(), event.nativeVirtualKey()).value_or(KeyCodes::unknown);
    const Qt::KeyboardModifiers m = event.modifiers();
    if (m & Qt::ShiftModifier) out.modifierFlags |= ModifierFlags::shift;
    if (m & Qt::ControlModifier) out.modifierFlags |= ModifierFlags::control;
    if (m & Qt::AltModifier) out.modifierFlags |= ModifierFlags::option;
    if (m & Qt::MetaModifier) out.modifierFlags |= ModifierFlags::command;
    out.shortcutModifier = m & Qt::ControlModifier;
    const int key = event.key();
    if (key >= 0x20 && key < Qt::Key_Escape && !isModifierKey(key)) {
        const char32_t code = char32_t(key);
        const QString ch = QString::fromUcs4(&code, 1);
        // Qt names letter keys by their upper case; only Shift makes it so.
        out.charactersIgnoringModifiers = (m & Qt::ShiftModifier) ? ch : ch.toLower();
    }
    return out;
}

std::unique_ptr<LocalKeyMonitor> LocalKeyMonitor::add(int mask, Handler handler) {
    if (!QCoreApplication::instance()) return nullptr;
    auto monitor = std::unique_ptr<LocalKeyMonitor>(new LocalKeyMonitor(mask, std::move(handler)));
    QCoreApplication::instance()->installEventFilter(monitor.get());
    return monitor;
}

LocalKeyMonitor::~LocalKeyMonitor() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool LocalKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::ShortcutOverride) return false;
    // Qt offers a key event to its window, the focus widget and each parent in turn; the
    // handlers act only on what they swallow, and a swallowed event goes no further.
    auto* key = static_cast<QKeyEvent*>(event);
    const auto translated = translate(*key, mask_);
    if (!translated || !handler_) return false;
    if (t == QEvent::ShortcutOverride) {
        if (!handler_(*translated, false)) return false;
        event->accept();  // no shortcut takes it; the press follows and is ours
        return true;
    }
    return handler_(*translated, true);
}

}  // namespace mb
