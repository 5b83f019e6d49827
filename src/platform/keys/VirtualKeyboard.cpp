#include "platform/keys/VirtualKeyboard.h"

#include "platform/keys/EvdevKeymap.h"
#include "platform/keys/PortalKeyboard.h"
#include "platform/log/Logger.h"
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>
#include <wayland/virtual-keyboard-unstable-v1-client.h>

#include <QElapsedTimer>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <linux/input-event-codes.h>

#include <sys/mman.h>
#include <unistd.h>

namespace mb {

namespace {

const Logger& log() { return Logger::hotkey(); }

// Hands the keymap text over in a sealed-size memory file, as the protocol expects.
int keymapFile(const QByteArray& text, std::uint32_t& size) {
    const int fd = memfd_create("murmurbridge-keymap", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size = std::uint32_t(text.size() + 1);  // the NUL is part of it
    if (::write(fd, text.constData(), size_t(size)) != ssize_t(size)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint32_t nowMillis() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return std::uint32_t(clock.elapsed());
}

}  // namespace

std::unique_ptr<VirtualKeyboard> VirtualKeyboard::create(const QString& display) {
    auto connection = WaylandConnection::open(display);
    if (!connection || !connection->seat()) return nullptr;
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager) return nullptr;

    std::unique_ptr<EvdevKeymap> keymap = EvdevKeymap::fromText(connection->keymap());
    const bool compositorKeymap = keymap != nullptr;
    if (!keymap) keymap = EvdevKeymap::systemDefault();
    if (!keymap) return nullptr;

    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection->seat());
    std::uint32_t size = 0;
    const int fd = keymapFile(compositorKeymap ? connection->keymap() : keymap->text(), size);
    if (fd < 0) return nullptr;
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    close(fd);
    // A refusal arrives as a protocol error, which ends this connection only.
    if (!connection->roundtrip()) {
        log().notice("The compositor refused a virtual keyboard: {}", pub(connection->errorText()));
        return nullptr;
    }
    log().info("Virtual keyboard ready ({} keymap)",
               pub(compositorKeymap ? QStringLiteral("the compositor's") : QStringLiteral("the default")));
    return std::unique_ptr<VirtualKeyboard>(new VirtualKeyboard(std::move(connection), manager, keyboard, std::move(keymap)));
}

VirtualKeyboard::VirtualKeyboard(std::unique_ptr<WaylandConnection> connection, zwp_virtual_keyboard_manager_v1* manager,
                                 zwp_virtual_keyboard_v1* keyboard, std::unique_ptr<EvdevKeymap> keymap)
    : connection_(std::move(connection)), manager_(manager), keyboard_(keyboard), keymap_(std::move(keymap)) {}

VirtualKeyboard::~VirtualKeyboard() {
    if (connection_->isAlive()) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        zwp_virtual_keyboard_manager_v1_destroy(manager_);
        connection_->flush();
    }
}

bool VirtualKeyboard::isUsable() const { return connection_->isAlive(); }

void VirtualKeyboard::sendKey(std::uint32_t code, bool press) {
    zwp_virtual_keyboard_v1_key(keyboard_, nowMillis(), code,
                                press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

std::optional<std::uint32_t> VirtualKeyboard::codeFor(std::uint32_t keysym) const {
    if (const auto code = keymap_->evdevCodeFor(keysym)) return code;
    // A layout without a Latin "v" (Cyrillic, Greek, …): the key where "v" is on a US
    // keyboard, which applications match their Ctrl+V against.
    if (keysym == XKB_KEY_v) return KEY_V;
    return std::nullopt;
}

bool VirtualKeyboard::postKeysym(std::uint32_t keysym, bool press) {
    if (!isUsable()) return false;
    const auto code = codeFor(keysym);
    if (!code) return false;
    sendKey(*code, press);
    // The compositor takes the modifier state from us, not from the keys.
    if (const std::uint32_t mask = keymap_->modifierMaskFor(keysym)) {
        depressed_ = press ? (depressed_ | mask) : (depressed_ & ~mask);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed_, 0, 0, 0);
    }
    connection_->flush();
    return true;
}

bool VirtualKeyboard::postChord(PasteChord chord) {
    if (!isUsable()) return false;
    const std::vector<std::uint32_t> keysyms = PortalKeyboard::chordKeysyms(chord);
    for (std::uint32_t k : keysyms)
        if (!codeFor(k)) return false;
    for (std::uint32_t k : keysyms) postKeysym(k, true);
    for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it) postKeysym(*it, false);
    // The compositor has the keys (or ended the connection) before the restore wait begins.
    return connection_->roundtrip();
}

}  // namespace mb
