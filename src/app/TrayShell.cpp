#include "app/TrayShell.h"

#include "platform/log/Logger.h"
#include "settings/StatusManager.h"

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

TrayShell::TrayShell(QObject* parent) : QObject(parent), toolTip_(QStringLiteral("Murmurbridge")) {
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
        tray_->setToolTip(toolTip_);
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
    statusLabel_ = new QLabel(statusLine_);
    statusLabel_->setWordWrap(true);
    // Wide enough for a failure text on two or three lines; the window grows with it.
    statusLabel_->setMinimumWidth(360);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    statusLabel_->setVisible(!statusLine_.isEmpty());
    layout->addWidget(statusLabel_);
    auto* quit = new QPushButton(quitAction_->text());
    connect(quit, &QPushButton::clicked, quitAction_, &QAction::trigger);
    layout->addWidget(quit);
    w->setAttribute(Qt::WA_QuitOnClose, false);
    fallback_ = w;
    w->show();
}

}  // namespace mb

namespace mb {

QString TrayShell::statusLine(const AppStatus& status) {
    return status.is(AppStatus::Case::error) ? status.text() : status.displayText();
}

void TrayShell::followStatus(StatusManager& status) {
    QPointer<StatusManager> source(&status);
    const auto update = [this, source] {
        if (source) showStatusLine(statusLine(source->status()));
    };
    connect(&status, &StatusManager::statusChanged, this, update);
    update();
}

void TrayShell::showStatusLine(const QString& line) {
    statusLine_ = line;
    toolTip_ = line.isEmpty() ? QStringLiteral("Murmurbridge") : QStringLiteral("Murmurbridge\n") + line;
    if (tray_) tray_->setToolTip(toolTip_);
    if (statusLabel_) {
        statusLabel_->setText(line);
        statusLabel_->setVisible(!line.isEmpty());
        if (fallback_) fallback_->adjustSize();
    }
}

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
