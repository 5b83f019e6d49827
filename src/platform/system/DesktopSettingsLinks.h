#pragma once

#include <QUrl>

namespace mb::DesktopSettingsLinks {

// Addresses of the desktop's settings pages in the cross-desktop "settings://" scheme;
// a settings application that lacks the exact page falls back to its parent page.
// The microphone input page.
QUrl microphone();
// The accessibility page.
QUrl accessibility();

}  // namespace mb::DesktopSettingsLinks
