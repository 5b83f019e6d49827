/*
 * Finds the working area of the screen under a point, else of the primary screen, else an empty
 * rectangle.
 */
#include "platform/tray/TrayIcon.h"

#include <QGuiApplication>
#include <QScreen>

namespace mb {

QRect TrayIcon::availableArea(QPoint near) const {
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace mb
