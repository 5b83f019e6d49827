#include "platform/tray/SystemTrayIcon.h"

#include <QCursor>
#include <QSystemTrayIcon>

namespace mb {

bool SystemTrayIcon::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

SystemTrayIcon::SystemTrayIcon(QObject* parent) : TrayIcon(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click arrives after the click that already toggled the popover.
        if (reason == QSystemTrayIcon::Trigger) Q_EMIT clicked(QCursor::pos());
    });
}

SystemTrayIcon::~SystemTrayIcon() = default;

void SystemTrayIcon::setIcon(const QIcon& icon) { icon_->setIcon(icon); }

void SystemTrayIcon::setAccessibleLabel(const QString& label) {
    if (label_ == label) return;
    label_ = label;
    applyToolTip();
}

void SystemTrayIcon::setStatusText(const QString&) {
    // The label read in the tooltip already names the status.
}

void SystemTrayIcon::setTitle(const QString& title) {
    if (title_ == title) return;
    title_ = title;
    applyToolTip();
}

void SystemTrayIcon::setToolTip(const QString&) {
    // The label holds the tooltip's text (the cloud provider), so the combined tooltip says it.
}

QString SystemTrayIcon::combinedToolTip(const QString& label, const QString& title) {
    const QString clock = title.trimmed();
    return clock.isEmpty() ? label : label + QLatin1Char('\n') + clock;
}

void SystemTrayIcon::applyToolTip() { icon_->setToolTip(combinedToolTip(label_, title_)); }

std::optional<QRect> SystemTrayIcon::geometry() const {
    const QRect g = icon_->geometry();
    if (!g.isValid() || g.isEmpty()) return std::nullopt;
    return g;
}

void SystemTrayIcon::show() { icon_->show(); }
void SystemTrayIcon::hide() { icon_->hide(); }

}  // namespace mb
