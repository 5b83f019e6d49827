#pragma once

#include "platform/keys/KeyCode.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <functional>
#include <initializer_list>
#include <optional>

namespace mb::test {

// Runs before the test main builds the application: when an X display answers, Qt gets its
// X11 platform instead of the offscreen one, so windows, focus and the clipboard are real.
inline const bool x11PlatformChosen = [] {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool reachable = c && !xcb_connection_has_error(c);
    if (c) xcb_disconnect(c);
    if (reachable) qputenv("QT_QPA_PLATFORM", "xcb");
    return reachable;
}();

// The application runs on a real X display.
bool onX11();

// Processes events until the condition holds or the time is up; whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Processes events for a while (lets the X server and Qt exchange what is pending).
void settle(int ms = 100);

// Shows the widget's window and gives the widget the keyboard focus; whether it got it.
bool showFocused(QWidget& widget);

// A window that keeps the Qt key and the native scan code of every key press it receives.
class KeyRecordingWindow : public QWidget {
public:
    KeyRecordingWindow();
    std::vector<int> keys;
    std::vector<quint32> scanCodes;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A press and release of the left button at a point of the widget (its middle unless
// given), through the X server.
void realClick(QWidget* w, std::optional<QPoint> at = std::nullopt);

// Presses or releases program key codes through XTest, in order.
void press(std::initializer_list<KeyCode> keys);
void release(std::initializer_list<KeyCode> keys);
void strike(KeyCode key);

// A key held down through XTest, let go at the latest when the test ends, so that a failing
// test never leaves the display with a key stuck down.
class HeldKey {
public:
    explicit HeldKey(KeyCode key) : key_(key) { press({key_}); }
    ~HeldKey() { release(); }
    void release() {
        if (held_) mb::test::release({key_});
        held_ = false;
    }

private:
    KeyCode key_;
    bool held_ = true;
};

// Runs a program to its end; its standard output, or nothing when it could not run.
std::optional<QByteArray> runProgram(const QString& program, const QStringList& arguments,
                                     const QByteArray& input = {}, int timeoutMs = 10000);
// Whether a program is on the PATH.
bool hasProgram(const QString& program);

}  // namespace mb::test

#define MB_REQUIRE_X11()                                                                                    \
    do {                                                                                                     \
        if (!::mb::test::onX11())                                                                            \
            GTEST_SKIP() << "needs an X display: DISPLAY is unset or unreachable (scripts/test starts Xvfb)"; \
    } while (0)
