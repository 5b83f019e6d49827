#include "platform/keys/PasteChord.h"

#include "platform/keys/PlatformKeyTexts.h"

#include <QCoreApplication>

#include <algorithm>
#include <string_view>

namespace mb {

namespace {

struct ClassChord {
    std::string_view windowClass;  // lower-cased
    PasteChord chord;
};

constexpr ClassChord terminals[] = {
    {"gnome-terminal", PasteChord::controlShiftV},
    {"gnome-terminal-server", PasteChord::controlShiftV},
    {"org.gnome.terminal", PasteChord::controlShiftV},
    {"kgx", PasteChord::controlShiftV},  // GNOME Console
    {"org.gnome.console", PasteChord::controlShiftV},
    {"ptyxis", PasteChord::controlShiftV},
    {"org.gnome.ptyxis", PasteChord::controlShiftV},
    {"konsole", PasteChord::controlShiftV},
    {"org.kde.konsole", PasteChord::controlShiftV},
    {"yakuake", PasteChord::controlShiftV},
    {"org.kde.yakuake", PasteChord::controlShiftV},
    {"kitty", PasteChord::controlShiftV},
    {"alacritty", PasteChord::controlShiftV},
    {"foot", PasteChord::controlShiftV},
    {"footclient", PasteChord::controlShiftV},
    {"wezterm", PasteChord::controlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::controlShiftV},
    {"xfce4-terminal", PasteChord::controlShiftV},
    {"org.xfce.terminal", PasteChord::controlShiftV},
    {"tilix", PasteChord::controlShiftV},
    {"com.gexperts.tilix", PasteChord::controlShiftV},
    {"terminator", PasteChord::controlShiftV},
    {"lxterminal", PasteChord::controlShiftV},
    {"qterminal", PasteChord::controlShiftV},
    {"mate-terminal", PasteChord::controlShiftV},
    {"terminology", PasteChord::controlShiftV},
    {"st", PasteChord::controlShiftV},
    {"st-256color", PasteChord::controlShiftV},
    {"guake", PasteChord::controlShiftV},
    {"tilda", PasteChord::controlShiftV},
    {"ghostty", PasteChord::controlShiftV},
    {"com.mitchellh.ghostty", PasteChord::controlShiftV},
    {"xterm", PasteChord::shiftInsert},
    {"uxterm", PasteChord::shiftInsert},
    {"urxvt", PasteChord::shiftInsert},
    {"rxvt-unicode", PasteChord::shiftInsert},
};

}  // namespace

PasteChord pasteChordForWindowClasses(const QStringList& classNames) {
    for (const QString& name : classNames) {
        const QByteArray lower = name.toLower().toUtf8();
        const std::string_view key(lower.constData(), size_t(lower.size()));
        const auto* hit = std::find_if(std::begin(terminals), std::end(terminals),
                                       [&](const ClassChord& c) { return c.windowClass == key; });
        if (hit != std::end(terminals)) return hit->chord;
    }
    return PasteChord::controlV;
}

QString pasteChordText(PasteChord chord) {
    switch (chord) {
    case PasteChord::controlV: return PlatformKeyTexts::pasteShortcut();
    case PasteChord::controlShiftV: return QCoreApplication::translate("PlatformKeyTexts", "Ctrl+Shift+V");
    case PasteChord::shiftInsert: return QCoreApplication::translate("PlatformKeyTexts", "Shift+Insert");
    }
    return PlatformKeyTexts::pasteShortcut();
}

}  // namespace mb
