#pragma once

#include <QString>

namespace mb {

// The desktop's file manager. Main thread only.
namespace FileManager {

// Opens a window of the file manager with the file selected: the freedesktop
// org.freedesktop.FileManager1.ShowItems call on the session bus (Nautilus, Dolphin,
// Nemo, Caja, Thunar). False when no file manager answers it.
bool showItem(const QString& path);

// Opens the folder in whatever the desktop opens folders with.
bool openFolder(const QString& path);

}  // namespace FileManager

}  // namespace mb
