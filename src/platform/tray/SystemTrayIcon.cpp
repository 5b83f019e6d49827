#include "platform/tray/SystemTrayIcon.h"

#include "platform/x11/X11Connection.h"

#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdlib>

namespace mb {

bool SystemTrayIcon::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

SystemTrayIcon::SystemTrayIcon(QObject* parent) : TrayIcon(parent), icon_(std::make_unique<QSystemTrayIcon>()) {
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A second click soon after the first comes as a double click in place of its press:
        // it is a click of its own (the one that closes the popover again).
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) Q_EMIT clicked(QCursor::pos());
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

namespace {

// The XEmbed icon's place, asked of the X server: Qt reports the icon window's own origin
// until the tray has taken it in. None while it sits unembedded at the root.
std::optional<QRect> embeddedIconGeometry() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->inherits("QSystemTrayIconSys") || !w->isVisible()) continue;
        X11Connection* x = X11Connection::shared();
        if (!x) return std::nullopt;
        xcb_connection_t* c = x->raw();
        const auto window = xcb_window_t(w->winId());
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        const bool embedded = tree && tree->parent != x->root();
        free(tree);
        if (!embedded) return std::nullopt;
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, x->root(), 0, 0), nullptr);
        if (!at) return std::nullopt;
        const qreal dpr = w->devicePixelRatioF();
        const QRect r(QPoint(qRound(at->dst_x / dpr), qRound(at->dst_y / dpr)), w->size());
        free(at);
        return r;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QRect> SystemTrayIcon::geometry() const {
    if (auto embedded = embeddedIconGeometry()) return embedded;
    // A StatusNotifierItem host tells no place: Qt then answers an empty rectangle.
    const QRect g = icon_->geometry();
    if (!g.isValid() || g.isEmpty() || QGuiApplication::platformName() == QLatin1String("xcb")) return std::nullopt;
    return g;
}

void SystemTrayIcon::show() { icon_->show(); }
void SystemTrayIcon::hide() { icon_->hide(); }

}  // namespace mb
