#pragma once

#include <QString>
#include <QStringList>

namespace mb {

// The key chord that pastes the clipboard into the focused window. Terminals keep Ctrl+V
// for the terminal itself and paste with Ctrl+Shift+V; xterm and rxvt-unicode paste with
// Shift+Insert, which reads the primary selection.
enum class PasteChord { controlV, controlShiftV, shiftInsert };

// The chord for a window whose X11 class names (WM_CLASS instance and class) or Wayland
// app id, in any case, are these; Ctrl+V when none is a known terminal.
PasteChord pasteChordForWindowClasses(const QStringList& classNames);

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
QString pasteChordText(PasteChord chord);

// Whether the chord pastes the primary selection rather than the clipboard.
inline bool pastesPrimarySelection(PasteChord chord) { return chord == PasteChord::shiftInsert; }

}  // namespace mb
