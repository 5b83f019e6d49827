#pragma once

#include "platform/keys/PasteChord.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace mb {

class EvdevKeymap;

// Synthetic keys through a keyboard device of ours made once with the kernel's uinput,
// where /dev/uinput opens for this user (a udev rule grants it). It posts evdev codes, which
// the compositor reads like any keyboard's; the code of "v" comes from the compositor's
// keymap when it is known, else KEY_V. Main thread only.
class UinputKeyboard {
public:
    static const QString deviceName;

    // Nothing when /dev/uinput cannot be opened or the device cannot be made.
    // `keymap` is the compositor's keymap text (empty when unknown).
    static std::unique_ptr<UinputKeyboard> create(const QByteArray& keymap, const QString& path = QStringLiteral("/dev/uinput"));
    ~UinputKeyboard();

    bool postChord(PasteChord chord);

    // The evdev codes of a chord, in the order they are pressed.
    std::vector<std::uint16_t> chordCodes(PasteChord chord) const;

private:
    UinputKeyboard(int fd, std::uint16_t vCode) : fd_(fd), vCode_(vCode) {}
    bool emit(std::uint16_t type, std::uint16_t code, std::int32_t value);

    int fd_ = -1;
    std::uint16_t vCode_;
};

}  // namespace mb
