#pragma once

#include "platform/tray/TrayIcon.h"

#include <memory>

class QSystemTrayIcon;

namespace mb {

// The tray icon through Qt: a StatusNotifierItem where a watcher and a host run on the
// session bus (KDE, GNOME with the AppIndicator extension, most panels), else an XEmbed
// icon in the X11 system tray. Hosts show no title beside an icon, so the tooltip carries
// the accessibility label and, on a second line, the clock. XEmbed trays tell the icon's
// place; StatusNotifierItem hosts do not. Main thread only.
class SystemTrayIcon : public TrayIcon {
    Q_OBJECT
public:
    // Whether any tray host runs now.
    static bool hostAvailable();

    explicit SystemTrayIcon(QObject* parent = nullptr);
    ~SystemTrayIcon() override;

    void setIcon(const QIcon& icon) override;
    void setAccessibleLabel(const QString& label) override;
    void setStatusText(const QString& text) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& toolTip) override;
    std::optional<QRect> geometry() const override;
    void show() override;
    void hide() override;
    QString kindName() const override { return QStringLiteral("tray icon"); }

    // The tooltip a host shows: the label, and the clock below it while one runs.
    static QString combinedToolTip(const QString& label, const QString& title);

private:
    void applyToolTip();

    std::unique_ptr<QSystemTrayIcon> icon_;
    QString label_;
    QString title_;
};

}  // namespace mb
