#include "platform/keys/UinputKeyboard.h"

#include "platform/keys/EvdevKeymap.h"
#include "platform/log/Logger.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace mb {

const QString UinputKeyboard::deviceName = QStringLiteral("Murmurbridge keyboard");

std::unique_ptr<UinputKeyboard> UinputKeyboard::create(const QByteArray& keymap, const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::uint16_t v = KEY_V;
    if (const auto map = EvdevKeymap::fromText(keymap))
        if (const auto code = map->evdevCodeFor(XKB_KEY_v); code && *code < KEY_MAX) v = std::uint16_t(*code);

    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (int key : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_INSERT, int(v)}) ok = ok && ioctl(fd, UI_SET_KEYBIT, key) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x4d42;  // "MB"
    setup.id.product = 0x0001;
    const QByteArray name = deviceName.toUtf8();
    std::strncpy(setup.name, name.constData(), UINPUT_MAX_NAME_SIZE - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        Logger::hotkey().notice("uinput opened but refused a keyboard device");
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<UinputKeyboard>(new UinputKeyboard(fd, v));
}

UinputKeyboard::~UinputKeyboard() {
    ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
}

std::vector<std::uint16_t> UinputKeyboard::chordCodes(PasteChord chord) const {
    switch (chord) {
    case PasteChord::controlV: return {KEY_LEFTCTRL, vCode_};
    case PasteChord::controlShiftV: return {KEY_LEFTCTRL, KEY_LEFTSHIFT, vCode_};
    case PasteChord::shiftInsert: return {KEY_LEFTSHIFT, KEY_INSERT};
    }
    return {KEY_LEFTCTRL, vCode_};
}

bool UinputKeyboard::emit(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return ::write(fd_, &e, sizeof e) == ssize_t(sizeof e);
}

bool UinputKeyboard::postChord(PasteChord chord) {
    const std::vector<std::uint16_t> codes = chordCodes(chord);
    bool ok = true;
    auto key = [&](std::uint16_t code, bool press) {
        ok = emit(EV_KEY, code, press ? 1 : 0) && emit(EV_SYN, SYN_REPORT, 0) && ok;
    };
    for (std::uint16_t c : codes) key(c, true);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) key(*it, false);
    return ok;
}

}  // namespace mb
