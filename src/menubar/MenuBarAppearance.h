#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace mb {

class StatusManager;

// What the tray icon shows for one state of the application: the symbol with its tint,
// the cloud badge, the update dot, whether the clock runs, and the texts. Computed from
// the status alone, so every surface of the icon agrees.
struct MenuBarAppearance {
    enum class Tint { none, warning, recordingRed };

    QString symbol;            // "mic.circle", "exclamationmark.triangle.fill", …
    bool isTemplate = true;    // drawn in the text colour of the desktop's palette
    Tint tint = Tint::none;
    QString statusText;        // "Ready", "Ready — model not loaded", …
    std::optional<QString> cloudLabel;  // "Text cleanup via Claude"
    bool cloudBadge = false;
    QString cloudBadgeDescription;      // the cloud label, or "Cloud active"
    bool updateDot = false;
    bool runsClock = false;    // a toggle-mode recording
    QString accessibilityLabel;
    QString toolTip;           // the cloud label; empty for none

    // `runningBuild`: the build of this program, to tell whether an offered one is newer.
    static MenuBarAppearance of(const StatusManager& status, const std::optional<QString>& runningBuild);
};

// The clock beside the icon: " %d:%02d" of the whole seconds since the start, minutes
// unbounded (4503 s read " 75:03"); a start in the future counts as now; empty without a start.
QString recordingTitle(const std::optional<QDateTime>& start, const QDateTime& now);

}  // namespace mb
