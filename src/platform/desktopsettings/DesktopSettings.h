#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mb {

// The places in the desktop's settings where the user grants what the program needs.
enum class DesktopSettingsPane { microphone, accessibility };

// The panes the permission cards and banners open.
inline constexpr DesktopSettingsPane microphonePrivacySettingsPane = DesktopSettingsPane::microphone;
inline constexpr DesktopSettingsPane accessibilityPrivacySettingsPane = DesktopSettingsPane::accessibility;

// Opens the desktop's own settings program at a pane. Main thread only.
class DesktopSettings {
public:
    struct Command {
        QString program;
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };

    // The command that opens the pane on the given desktop (the value of
    // XDG_CURRENT_DESKTOP), using the settings programs that findExecutable finds;
    // nothing when this desktop has no known settings program.
    static std::optional<Command> commandFor(DesktopSettingsPane pane, const QString& currentDesktop,
                                             const std::function<QString(const QString&)>& findExecutable);

    // Starts the settings program detached. False, with a log line, when the desktop
    // has none we know or it cannot be started.
    static bool open(DesktopSettingsPane pane);
};

}  // namespace mb
