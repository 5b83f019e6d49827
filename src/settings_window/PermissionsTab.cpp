/*
 * Shows one card for the microphone and one for key access, and keeps both in step with what a
 * PermissionSource reports. Showing the widget refreshes at once and starts a timer whose ticks
 * post further refreshes; hiding it stops the timer. A refresh stores both answers in members and
 * then redraws, so the status texts and buttons follow the stored state. The microphone button
 * either opens a settings pane or sends a request, whose callback leads back to a refresh.
 */
#include "settings_window/PermissionsTab.h"

#include "onboarding/PermissionCard.h"
#include "platform/words/PlatformWords.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

namespace mb {

QString permissionStatusLabel(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::checking: return PermissionsTab::tr("Checking...");
    case PermissionStatus::granted: return PermissionsTab::tr("Granted");
    case PermissionStatus::denied: return PermissionsTab::tr("Denied");
    case PermissionStatus::restricted: return PermissionsTab::tr("Restricted");
    case PermissionStatus::notAsked: return PermissionsTab::tr("Not Asked Yet");
    case PermissionStatus::unknown: return PermissionsTab::tr("Unknown");
    }
    return {};
}

PermissionsTab::PermissionsTab(QWidget* parent, PermissionSource permissions)
    : QWidget(parent), permissions_(std::move(permissions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new ThemeLabel(tr("Permissions"), ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), this));
    column->addWidget(new ThemeLabel(tr("Murmurbridge needs these permissions to work correctly."),
                                     ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal), this));
    micCard_ = new PermissionCard(QStringLiteral("mic.fill"), tr("Microphone"),
                                  tr("Records your voice when you hold the push-to-talk key."), this);
    // The description stays empty here because redraw() fills it in, and the text depends on the
    // permission state.
    accessibilityCard_ = new PermissionCard(QStringLiteral("hand.tap"), tr("Accessibility"), QString(), this);
    column->addWidget(micCard_);
    column->addWidget(accessibilityCard_);
    pollTimer_.setInterval(pollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        // The tick only posts the refresh, which then runs from the event loop; one already posted
        // can still run after the timer has stopped.
        QMetaObject::invokeMethod(this, [this] { refreshPermissions(); }, Qt::QueuedConnection);
    });
    // No query has set the microphone state yet, so this first draw shows "Checking..." with a
    // "Continue" button.
    redraw();
}

void PermissionsTab::refreshPermissions() {
    accessibilityPermission_ = permissions_.canCreateEventTap();
    // No case maps to checking, so that state lasts only until the first refresh.
    switch (permissions_.microphoneStatus()) {
    case MicrophonePermissionStatus::authorized: micPermission_ = PermissionStatus::granted; break;
    case MicrophonePermissionStatus::denied: micPermission_ = PermissionStatus::denied; break;
    case MicrophonePermissionStatus::restricted: micPermission_ = PermissionStatus::restricted; break;
    case MicrophonePermissionStatus::notDetermined: micPermission_ = PermissionStatus::notAsked; break;
    case MicrophonePermissionStatus::unknown: micPermission_ = PermissionStatus::unknown; break;
    }
    redraw();
}

void PermissionsTab::microphoneAction() {
    // Decided on the state of the last refresh, not on a fresh query.
    if (micPermission_ == PermissionStatus::denied || micPermission_ == PermissionStatus::restricted) {
        permissions_.openPane(microphonePrivacySettingsPane);
        return;
    }
    // The tab may be gone when the answer arrives. The callback therefore holds a QPointer and
    // posts to qApp, so that both the null check and the refresh run on the application's thread.
    QPointer<PermissionsTab> self(this);
    permissions_.requestMicrophone([self] {
        QMetaObject::invokeMethod(qApp, [self] {
            if (self) self->refreshPermissions();
        }, Qt::QueuedConnection);
    });
}

// A usable event tap decides first; isProcessTrusted() is asked only without one, to tell unbound
// shortcuts from a missing permission.
QString PermissionsTab::accessibilityDescription() const {
    if (accessibilityPermission_) return tr("Detects the global hotkey and types transcribed text into your active app.");
    // Trusted without a usable tap: on Linux the desktop offers shortcuts, but ours are not bound.
    if (permissions_.isProcessTrusted())
        return tr("Shortcuts are not bound (the desktop's dialog was declined). Bind them in %1, then restart.")
            .arg(PlatformWords::desktopSettings());
    return tr("Needed for the global hotkey and typing text.");
}

void PermissionsTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    refreshPermissions();
    if (!pollTimer_.isActive()) pollTimer_.start();
}

void PermissionsTab::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    pollTimer_.stop();
}

void PermissionsTab::redraw() {
    const QString openSettings = tr("Open %1").arg(PlatformWords::desktopSettings());
    std::optional<QString> micLabel = tr("Continue");
    // An empty label means the card gets no button text. For example, granted gives none, denied
    // gives "Open ..." and notAsked keeps "Continue", matching the branches of microphoneAction().
    if (micPermission_ == PermissionStatus::granted) micLabel.reset();
    else if (micPermission_ == PermissionStatus::denied || micPermission_ == PermissionStatus::restricted) micLabel = openSettings;
    micCard_->setState(micPermission_ == PermissionStatus::granted, permissionStatusLabel(micPermission_), micLabel,
                       [this] { microphoneAction(); });
    accessibilityCard_->setDescription(accessibilityDescription());
    accessibilityCard_->setState(accessibilityPermission_, accessibilityPermission_ ? tr("Granted") : tr("Not Granted"),
                                 accessibilityPermission_ ? std::nullopt : std::optional<QString>(openSettings),
                                 [this] { permissions_.openPane(accessibilityPrivacySettingsPane); });
}

}  // namespace mb
