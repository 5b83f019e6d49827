/*
 * Stands in for a real tray icon by storing each value it is given in a public field, which a
 * caller can read back or set beforehand. No window or tray host is involved, and click() emits
 * the signal directly.
 */
#pragma once

#include "platform/tray/TrayIcon.h"

namespace mb {

// A tray icon that keeps what it was given and clicks on request. Main thread only.
class FakeTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    using TrayIcon::TrayIcon;

    void setIcon(const QIcon& i) override {
        icon = i;
        // Counts every call, also one that sets the same icon again.
        ++iconWrites;
    }
    void setAccessibleLabel(const QString& l) override { accessibleLabel = l; }
    void setStatusText(const QString& t) override { statusText = t; }
    void setTitle(const QString& t) override { title = t; }
    void setToolTip(const QString& t) override { toolTip = t; }
    // Empty until a caller sets iconGeometry, like a host that does not tell the icon's place.
    std::optional<QRect> geometry() const override { return iconGeometry; }
    QRect availableArea(QPoint) const override { return area; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    QString kindName() const override { return QStringLiteral("fake tray icon"); }

    void click(QPoint pointer = {}) { Q_EMIT clicked(pointer); }

    QIcon icon;
    int iconWrites = 0;
    QString accessibleLabel;
    QString statusText;
    QString title;
    QString toolTip;
    std::optional<QRect> iconGeometry;
    QRect area{0, 0, 1280, 800};
    bool shown = false;
};

}  // namespace mb
