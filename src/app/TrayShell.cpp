#include "app/TrayShell.h"

#include "platform/log/Logger.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

// Resources of a static library must be registered by hand.
static void initAppResources() { Q_INIT_RESOURCE(app); }

namespace mb {

TrayShell::TrayShell(QObject* parent) : QObject(parent) {
    initAppResources();
    menu_ = new QMenu();
    quitAction_ = menu_->addAction(tr("Quit Murmurbridge"));
    quitAction_->setShortcut(QKeySequence::Quit);
    connect(quitAction_, &QAction::triggered, this, &TrayShell::quitRequested);
}

TrayShell::~TrayShell() {
    delete tray_;
    delete fallback_;
    delete menu_;
}

void TrayShell::show() {
    const QIcon icon(QStringLiteral(":/app/murmurbridge.svg"));
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(icon);
        tray_->setToolTip(QStringLiteral("Murmurbridge"));
        tray_->setContextMenu(menu_);
        tray_->show();
        Logger::general().info("Tray icon shown");
        return;
    }
    // No tray host (a bare X server, some Wayland shells): a small window keeps the
    // program reachable instead of running invisibly.
    Logger::general().notice("No system tray available; showing the fallback window");
    auto* w = new QWidget();
    w->setWindowTitle(QStringLiteral("Murmurbridge"));
    w->setWindowIcon(icon);
    auto* layout = new QVBoxLayout(w);
    layout->addWidget(new QLabel(tr("Murmurbridge is running.")));
    auto* quit = new QPushButton(quitAction_->text());
    connect(quit, &QPushButton::clicked, quitAction_, &QAction::trigger);
    layout->addWidget(quit);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    fallback_ = w;
    w->show();
}

}  // namespace mb

namespace mb {

void TrayShell::bringToFront() {
    if (fallback_) {
        fallback_->show();
        fallback_->raise();
        fallback_->activateWindow();
        return;
    }
    if (tray_) menu_->popup(QCursor::pos());
}

}  // namespace mb
