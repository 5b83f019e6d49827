#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace mb {

// The program's permanent place on the desktop: an icon in the panel's tray, or a small
// window where no tray host runs. It shows what it is given and reports left clicks.
// Main thread only.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayIcon() override = default;

    // A square icon; trays scale it to their own size.
    virtual void setIcon(const QIcon& icon) = 0;
    // The whole state in one line for assistive technology ("Murmurbridge: Ready").
    virtual void setAccessibleLabel(const QString& label) = 0;
    // The status in words, for a surface that has room to show it beside the icon.
    virtual void setStatusText(const QString& text) = 0;
    // The running clock (" 1:05"); empty for none.
    virtual void setTitle(const QString& title) = 0;
    // The tooltip proper; empty for none.
    virtual void setToolTip(const QString& toolTip) = 0;

    // Where the icon is on the screen, in global logical pixels, when the host tells.
    virtual std::optional<QRect> geometry() const = 0;
    // The screen's working area around the icon (or the pointer when the icon's place is unknown).
    virtual QRect availableArea(QPoint near) const;

    virtual void show() = 0;
    virtual void hide() = 0;
    // For the log: "tray icon" or "fallback window".
    virtual QString kindName() const = 0;

Q_SIGNALS:
    // A left click; `pointer` is where the pointer was, in global logical pixels.
    void clicked(QPoint pointer);
};

}  // namespace mb
