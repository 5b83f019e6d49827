#pragma once

#include "platform/keys/KeyCode.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace mb {

// A key event of this program's own windows, as the local monitors see it.
struct LocalKeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    KeyCode keyCode = KeyCodes::unknown;
    // Modifier family bits held (ModifierFlags).
    std::uint64_t modifierFlags = 0;
    // The desktop's shortcut modifier is held (Ctrl here, Command on the other platform).
    bool shortcutModifier = false;
    // The characters of the key with every modifier but Shift ignored, empty for keys
    // that type nothing.
    QString charactersIgnoringModifiers;
};

// Sees the key events of every window of this program before they are delivered, like
// an application-local event monitor; the handler swallows an event by returning true.
// Before a key press Qt asks whether a shortcut may take it: the handler is then called
// with deliver = false and only answers whether it would swallow the press, so the
// press reaches it instead of a menu shortcut. Removed when destroyed. Main thread only.
class LocalKeyMonitor : public QObject {
    Q_OBJECT
public:
    enum Mask { keyDown = 1, flagsChanged = 2 };
    using Handler = std::function<bool(const LocalKeyEvent&, bool deliver)>;

    // Nothing without a running application.
    static std::unique_ptr<LocalKeyMonitor> add(int mask, Handler handler);
    ~LocalKeyMonitor() override;

    // How a Qt key event reads in the program's terms; nothing for events of no interest
    // to a monitor with this mask.
    static std::optional<LocalKeyEvent> translate(const QKeyEvent& event, int mask);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LocalKeyMonitor(int mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {}

    int mask_;
    Handler handler_;
};

// The program's code of a key that Qt delivered, from its native scan code and keysym.
std::optional<KeyCode> keyCodeForNativeKey(quint32 nativeScanCode, quint32 nativeKeysym);

}  // namespace mb
