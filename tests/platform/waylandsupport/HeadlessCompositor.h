#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace mb::test {

// A headless Wayland compositor of the test's own, in a runtime folder of its own. Sway
// refuses to run as root, so under root it runs as an unprivileged user through setpriv
// (the socket stays reachable for root). Stopped when dropped.
class HeadlessCompositor {
public:
    enum class Kind { sway, weston };

    // Nothing when the compositor is not installed or did not come up; `whyNot` says which.
    static std::unique_ptr<HeadlessCompositor> start(Kind kind, QString* whyNot);
    ~HeadlessCompositor();

    // The absolute path of its socket, for WAYLAND_DISPLAY or WaylandConnection::open.
    QString socketPath() const { return socket_; }
    QString runtimeDir() const { return dir_.path(); }
    // The variables a client process needs to reach it (with QT_QPA_PLATFORM=wayland).
    QProcessEnvironment clientEnvironment() const;
    // The compositor's own log so far, for failure messages.
    QByteArray log() const;

private:
    HeadlessCompositor() = default;
    QTemporaryDir dir_{QStringLiteral("/tmp/mb-wayland-XXXXXX")};
    QProcess process_;
    QString socket_;
};

// Processes events until the condition holds or the time is up; whether it holds.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs a program to its end while the event loop keeps serving (our clipboard may be what
// it reads); its standard output, or nothing when it failed to run in time.
std::optional<QByteArray> runServing(const QString& program, const QStringList& arguments,
                                     const QProcessEnvironment& environment, const QByteArray& input = {},
                                     int timeoutMs = 10000);

#define MB_REQUIRE_COMPOSITOR(var, kind)                                                   \
    QString var##WhyNot;                                                                   \
    auto var = ::mb::test::HeadlessCompositor::start(kind, &var##WhyNot);                  \
    if (!var) GTEST_SKIP() << var##WhyNot.toStdString()

}  // namespace mb::test
