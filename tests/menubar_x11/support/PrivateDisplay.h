#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb::test {

// A virtual X display of this test binary alone, started before the application object so
// that Qt runs on it (xcb): DISPLAY points at it. Ended when the process ends.
struct PrivateDisplay {
    // Whether the display answered; false without Xvfb.
    static bool ready();
    static QString name();
};

// A program on the private display, ended (SIGTERM, then SIGKILL) when it goes.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {});
    ~Helper();
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

// trayer, the XEmbed tray of a bare panel, docked at the top right; until the tray's
// selection has an owner. None when trayer is missing or never took the selection.
std::unique_ptr<Helper> startTrayer();
bool trayHostRuns();

// Processes events until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
void settleFor(int ms);

// The screen's pixels of a rectangle, as the display shows them.
QImage grabScreen(const QRect& rect);
// The share of pixels that differ by more than `tolerance` in any channel.
double differingShare(const QImage& a, const QImage& b, int tolerance = 40);

// Runs xdotool with the arguments on the private display; whether it succeeded.
bool xdotool(const QStringList& arguments);
bool clickAt(QPoint p);
bool hasProgram(const QString& program);

// The visible X windows of the built program (WM_CLASS "murmurbridge"), or of any program
// whose window name matches the pattern, with their places on the screen.
QList<QRect> programWindows(const QString& namePattern = {});
// The built program's icon in the tray once it shows; an empty rectangle when it never does.
QRect programTrayIcon(int timeoutMs = 5000);
// The environment for the built program on a fresh home folder (its folders created): not
// a test host, on the private display, every network address pointing nowhere.
QProcessEnvironment programEnvironment(const QString& home);
// Writes the built program's settings file under that home; whether it was written.
bool writeProgramSettings(const QString& home, const QJsonObject& settings);

}  // namespace mb::test

#define MB_REQUIRE_PRIVATE_DISPLAY()                                                                  \
    do {                                                                                              \
        if (!::mb::test::PrivateDisplay::ready()) GTEST_SKIP() << "needs Xvfb for a private X display"; \
        if (!::mb::test::hasProgram("xdotool")) GTEST_SKIP() << "needs xdotool (scripts/install-deps)"; \
    } while (0)
