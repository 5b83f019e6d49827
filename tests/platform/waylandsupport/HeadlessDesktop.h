#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace mb::test {

// A headless desktop session of the test's own: the compositor of a real desktop, a session
// bus, and xdg-desktop-portal with that desktop's back end (started by the bus, as a login
// session does), all in one runtime folder that nothing else uses. Stopped when dropped.
// KDE Plasma: kwin_wayland --virtual, whose own kglobalaccel serves the GlobalShortcuts
// back end; its fake-input protocol is open to the test's input helper. GNOME: gnome-shell
// --headless with its Xwayland and a system bus of its own (where it looks for logind), out
// of the overview it starts in, with a keyboard of the test's: a RemoteDesktop session of
// mutter's own, held for the session's life (see `key`).
class HeadlessDesktop {
public:
    enum class Kind { kde, gnome };

    // Nothing when a part is not installed or did not come up; `whyNot` says which.
    static std::unique_ptr<HeadlessDesktop> start(Kind kind, QString* whyNot);
    ~HeadlessDesktop();

    Kind kind() const { return kind_; }
    // The absolute path of the compositor's socket, for WAYLAND_DISPLAY.
    QString socketPath() const { return dir_.path() + QStringLiteral("/runtime/wayland-mb"); }
    QString busAddress() const { return busAddress_; }
    // The compositor's Xwayland display (GNOME), empty when it has none.
    QString x11Display() const { return x11Display_; }
    // The session's variables (bus, compositor, desktop name), without DISPLAY unless the
    // desktop has an Xwayland of its own.
    QProcessEnvironment environment() const;
    // A client on the compositor, on Qt's Wayland platform.
    QProcessEnvironment clientEnvironment() const;
    // What the compositor, the bus and the portals it started printed so far.
    QByteArray log();
    // GNOME: a key of the session's keyboard (an X keysym) goes down or up, as a user's would.
    bool key(unsigned keysym, bool down);

private:
    HeadlessDesktop() = default;
    bool startBus(QProcess& bus, const QString& socket, QString* address, QString* whyNot);
    bool startCompositor(QString* whyNot);
    bool startGnomeShell(QString* whyNot);

    Kind kind_ = Kind::kde;
    QTemporaryDir dir_{QStringLiteral("/tmp/mb-desktop-XXXXXX")};
    QProcessEnvironment env_;
    QProcess bus_;
    QProcess systemBus_;
    QProcess compositor_;
    QString busAddress_;
    // The connection that holds the test's keyboard session, and the session.
    QString keyboardConnection_;
    QString keyboardSession_;
    QString x11Display_;
    QByteArray log_;
};

#define MB_REQUIRE_DESKTOP(var, kind)                                                      \
    QString var##WhyNot;                                                                   \
    auto var = ::mb::test::HeadlessDesktop::start(kind, &var##WhyNot);                     \
    if (!var) GTEST_SKIP() << var##WhyNot.toStdString()

}  // namespace mb::test
