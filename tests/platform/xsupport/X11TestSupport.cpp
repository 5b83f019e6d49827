#include "platform/xsupport/X11TestSupport.h"

#include "platform/keys/SyntheticKeyboard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

namespace mb::test {

bool onX11() {
    (void)x11PlatformChosen;
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

bool showFocused(QWidget& widget) {
    widget.show();
    widget.activateWindow();
    widget.setFocus();
    return waitUntil([&] { return widget.hasFocus() && QGuiApplication::focusWindow() == widget.window()->windowHandle(); });
}

KeyRecordingWindow::KeyRecordingWindow() {
    setFocusPolicy(Qt::StrongFocus);
    resize(240, 120);
}

void KeyRecordingWindow::keyPressEvent(QKeyEvent* event) {
    keys.push_back(event->key());
    scanCodes.push_back(event->nativeScanCode());
}

void press(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) EXPECT_TRUE(SyntheticKeyboard::postKey(k, true)) << "XTest press of key " << k;
}

void release(std::initializer_list<KeyCode> keys) {
    for (KeyCode k : keys) EXPECT_TRUE(SyntheticKeyboard::postKey(k, false)) << "XTest release of key " << k;
}

void strike(KeyCode key) {
    press({key});
    release({key});
}

bool hasProgram(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

std::optional<QByteArray> runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                                     int timeoutMs) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(timeoutMs)) return std::nullopt;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    // Keep our event loop serving the clipboard while the program reads it from us.
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

void realClick(QWidget* w, std::optional<QPoint> at) {
    ASSERT_TRUE(w && w->isVisible());
    const QPoint local = at.value_or(w->rect().center());
    if (!hasProgram(QStringLiteral("xdotool"))) {  // scripts/install-deps installs it; Qt's own click stands in
        QTest::mouseClick(w, Qt::LeftButton, {}, local);
        settle(80);
        return;
    }
    const QPoint p = w->mapToGlobal(local);
    ASSERT_TRUE(runProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"),
                                                       QString::number(p.x()), QString::number(p.y()),
                                                       QStringLiteral("click"), QStringLiteral("1")}));
    settle(80);
}

}  // namespace mb::test
