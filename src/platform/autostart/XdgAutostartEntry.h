#pragma once

#include "platform/autostart/LoginItemService.h"

#include <QStringList>

namespace mb {

// Launch at login as the XDG autostart rules have it: a desktop entry named after the
// program in $XDG_CONFIG_HOME/autostart, which shadows one of the same name in the system
// folders ($XDG_CONFIG_DIRS/autostart). Switching off removes our file, or, while a
// system entry exists, writes ours with Hidden=true, which is how a user turns a system
// entry off. Main thread only.
class XdgAutostartEntry : public LoginItemService {
public:
    static constexpr const char* fileName = "org.murmurbridge.Murmurbridge.desktop";

    // The folders and executable the running process has.
    XdgAutostartEntry();
    XdgAutostartEntry(QString configHome, QStringList configDirs, QString executable);

    std::optional<QString> registerApp() override;
    std::optional<QString> unregisterApp() override;
    bool isEnabled() const override;

    // Where our own entry is written.
    QString userEntryPath() const;
    // The executable as an Exec value: always quoted, with the quoting and string escapes of
    // the Desktop Entry rules and the percent sign doubled.
    static QString execValue(const QString& executable);
    // The program an Exec value starts (its first argument, unquoted); none when it is malformed.
    static std::optional<QString> execProgram(const QString& exec);

    // $XDG_CONFIG_HOME, else ~/.config.
    static QString environmentConfigHome();
    // $XDG_CONFIG_DIRS, else /etc/xdg.
    static QStringList environmentConfigDirs();

private:
    // The first system entry of our name, if any.
    std::optional<QString> systemEntryPath() const;
    std::optional<QString> write(const QByteArray& content) const;

    QString configHome_;
    QStringList configDirs_;
    QString executable_;
};

}  // namespace mb
