#pragma once

#include "platform/tray/TrayIcon.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace mb {

// Where no tray host runs (a bare X server, some Wayland shells): a small window titled
// "Murmurbridge" with the state icon, the status text and the clock. A click anywhere in it
// opens the popover below it. At least 300 px wide, so a window manager shows the title
// whole. Main thread only.
class TrayFallbackWindow : public TrayIcon {
    Q_OBJECT
public:
    explicit TrayFallbackWindow(QObject* parent = nullptr);
    ~TrayFallbackWindow() override;

    void setIcon(const QIcon& icon) override;
    void setAccessibleLabel(const QString& label) override;
    void setStatusText(const QString& text) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& toolTip) override;
    std::optional<QRect> geometry() const override;
    void show() override;
    void hide() override;
    QString kindName() const override { return QStringLiteral("fallback window"); }

    QWidget* window() const { return window_; }
    QString statusText() const;
    QString clockText() const;

private:
    QPointer<QWidget> window_;
    QLabel* iconLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    QIcon icon_;
};

}  // namespace mb
