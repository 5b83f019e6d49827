#pragma once

#include <QList>
#include <QProcess>
#include <QString>

#include <utility>

namespace mb::test {

// A session bus of the test's own, gone with it. It starts no services on demand, so a
// server installed on the machine does not answer unless a test starts it.
struct PrivateBus {
    QProcess daemon;
    // Empty when dbus-daemon could not start.
    QString address;

    PrivateBus();
    ~PrivateBus();
    // The process environment with this bus as the session bus.
    QProcessEnvironment env() const;
};

// dunst on the bus and the display of DISPLAY, with its default settings.
struct Dunst {
    QProcess process;
    explicit Dunst(const PrivateBus& bus);
    ~Dunst();
    // Whether dunst and an X display for it are there.
    static bool available();
};

// Summary and body of every notification dunst has shown and closed (newest first).
QList<std::pair<QString, QString>> notificationHistory(const PrivateBus& bus);
// Closes what dunst shows, so that it moves to the history.
void closeAllNotifications(const PrivateBus& bus);

}  // namespace mb::test
