/*
 * Turns one reading of the status into everything the tray icon shows, and formats the clock text
 * beside it. The steps build on each other: the status text and cloud label come first, because
 * the badge description, accessible label and tooltip are assembled from them. Nothing is stored
 * between calls.
 */
#include "menubar/MenuBarAppearance.h"

#include "menubar/MenuHelpers.h"
#include "settings/StatusManager.h"
#include "platform/updates/UpdateFeed.h"
#include "ui/RecordingTimer.h"

#include <QCoreApplication>
#include <QDateTime>

namespace mb {

MenuBarAppearance MenuBarAppearance::of(const StatusManager& status, const std::optional<QString>& runningBuild) {
    MenuBarAppearance a;
    const AppStatus& s = status.status();
    // An unavailable language model tints the icon only in the ready state; in other states their
    // own symbol stands.
    const bool warning = s.is(AppStatus::Case::ready) && status.llmUnavailable();
    switch (s.kind()) {
    case AppStatus::Case::launching: a.symbol = QStringLiteral("arrow.down.circle"); break;
    case AppStatus::Case::error: a.symbol = QStringLiteral("exclamationmark.triangle.fill"); break;
    case AppStatus::Case::ready: a.symbol = QStringLiteral("mic.circle"); break;
    case AppStatus::Case::recording: a.symbol = QStringLiteral("mic.circle.fill"); break;
    case AppStatus::Case::processing: a.symbol = QStringLiteral("hourglass"); break;
    }
    // Without a warning or a recording the defaults hold: a template image with no tint.
    if (warning) {
        a.isTemplate = false;
        a.tint = Tint::warning;
    } else if (s.is(AppStatus::Case::recording)) {
        a.isTemplate = false;
        a.tint = Tint::recordingRed;
    }
    a.statusText = menuStatusText(status);

    const std::optional<QString> provider = status.cloudProviderLabel();
    if (provider) a.cloudLabel = textCleanupViaLabel(true, provider);
    a.cloudBadge = status.isAPIMode() || status.isAcceleratorServing();
    // Badge and label are set independently, so a badge without a provider label needs the general
    // wording.
    if (a.cloudBadge)
        a.cloudBadgeDescription = a.cloudLabel.value_or(QCoreApplication::translate("MenuBarManager", "Cloud active"));

    // The clock and the update dot exclude each other: one needs a recording, the other is held
    // back during it.
    a.runsClock = status.isToggleMode() && s.is(AppStatus::Case::recording);
    a.updateDot = !s.is(AppStatus::Case::recording) && isNewerBuild(status.availableUpdateBuild(), runningBuild);

    a.accessibilityLabel = QStringLiteral("Murmurbridge: ") + a.statusText;
    if (a.cloudLabel) a.accessibilityLabel += QStringLiteral(", ") + *a.cloudLabel;
    if (status.availableUpdateBuild())
        a.accessibilityLabel += QStringLiteral(", ") + QCoreApplication::translate("MenuBarManager", "update available");
    a.toolTip = a.cloudLabel.value_or(QString());
    return a;
}

QString recordingTitle(const std::optional<QDateTime>& start, const QDateTime& now) {
    // An empty title leaves no clock beside the icon.
    if (!start) return {};
    return QLatin1Char(' ') + RecordingTimer::formatElapsed(RecordingTimer::elapsedSeconds(*start, now));
}

}  // namespace mb
