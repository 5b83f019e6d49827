#include "platform/desktopsettings/DesktopSettings.h"

#include "platform/log/Logger.h"

#include <QProcess>
#include <QStandardPaths>

namespace mb {

namespace {

bool desktopIs(const QString& currentDesktop, QLatin1String name) {
    // XDG_CURRENT_DESKTOP is a colon-separated list such as "ubuntu:GNOME".
    const auto parts = currentDesktop.split(u':', Qt::SkipEmptyParts);
    for (const auto& p : parts)
        if (p.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

std::optional<DesktopSettings::Command> gnome(DesktopSettingsPane pane, const QString& program) {
    if (program.isEmpty()) return std::nullopt;
    // GNOME's microphone privacy panel, and its keyboard panel, where custom shortcuts live:
    // on Linux global keys are granted as desktop shortcuts (universal access is about
    // screen readers).
    const QString panel = pane == DesktopSettingsPane::microphone ? QStringLiteral("microphone")
                                                                   : QStringLiteral("keyboard");
    return DesktopSettings::Command{program, {panel}};
}

std::optional<DesktopSettings::Command> kde(DesktopSettingsPane pane, const QString& program) {
    if (program.isEmpty()) return std::nullopt;
    const QString module = pane == DesktopSettingsPane::microphone ? QStringLiteral("kcm_pulseaudio")
                                                                    : QStringLiteral("kcm_keys");
    return DesktopSettings::Command{program, {module}};
}

}  // namespace

std::optional<DesktopSettings::Command> DesktopSettings::commandFor(
    DesktopSettingsPane pane, const QString& currentDesktop,
    const std::function<QString(const QString&)>& findExecutable) {
    const QString gnomeCenter = findExecutable(QStringLiteral("gnome-control-center"));
    const QString kdeSettings = findExecutable(QStringLiteral("systemsettings"));
    if (desktopIs(currentDesktop, QLatin1String("KDE"))) {
        if (auto c = kde(pane, kdeSettings)) return c;
    }
    if (desktopIs(currentDesktop, QLatin1String("GNOME")) || desktopIs(currentDesktop, QLatin1String("Unity"))) {
        if (auto c = gnome(pane, gnomeCenter)) return c;
    }
    // An unnamed desktop: whichever of the two settings programs is installed.
    if (auto c = gnome(pane, gnomeCenter)) return c;
    if (auto c = kde(pane, kdeSettings)) return c;
    // Elsewhere the sound server's own mixer shows and unmutes the inputs.
    if (pane == DesktopSettingsPane::microphone) {
        const QString mixer = findExecutable(QStringLiteral("pavucontrol"));
        if (!mixer.isEmpty()) return Command{mixer, {QStringLiteral("--tab=4")}};
    }
    return std::nullopt;
}

bool DesktopSettings::open(DesktopSettingsPane pane) {
    const auto command = commandFor(pane, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                    [](const QString& name) { return QStandardPaths::findExecutable(name); });
    const char* paneName = pane == DesktopSettingsPane::microphone ? "microphone" : "accessibility";
    if (!command) {
        Logger::general().warning("No settings program known for this desktop; cannot open the {} pane", pub(paneName));
        return false;
    }
    if (!QProcess::startDetached(command->program, command->arguments)) {
        Logger::general().warning("Could not start {} for the {} pane", pub(command->program), pub(paneName));
        return false;
    }
    Logger::general().info("Opened the desktop's {} settings", pub(paneName));
    return true;
}

}  // namespace mb
