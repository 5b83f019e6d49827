#include "platform/mail/XdgMailLinkOpener.h"

#include "platform/mailsupport/FakeMailHandler.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

#define MB_REQUIRE_XDG_OPEN()                                                                          \
    do {                                                                                               \
        if (!hasXdgUtils()) GTEST_SKIP() << "needs xdg-open and xdg-mime (xdg-utils, scripts/install-deps)"; \
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))  \
            GTEST_SKIP() << "xdg-open asks mailto: handlers only on a display (scripts/test starts Xvfb)"; \
    } while (0)

// Characters a shell would act on, all of which a mailto: link may carry unencoded.
const QString link = QStringLiteral("mailto:ana@example.org,Smith%2C%20Bo?subject=$HOME;'(x)'*!&body=a%0Ab%20%26");

// Whether a child of this process (a launcher) is still there for Qt to reap.
bool hasChildProcess() {
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit()) continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so the
        // fields are counted from its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self) return true;
    }
    return false;
}

TEST(XdgMailLinkOpener, TheDefaultHandlerGetsTheLinkAsItsOneArgument) {
    MB_REQUIRE_XDG_OPEN();
    QTemporaryDir folder;
    IsolatedDesktop desktop(folder.path());
    FakeMailHandler handler;
    ASSERT_TRUE(FakeMailHandler::install(desktop, FakeMailHandler::Behaviour::takes, handler));
    XdgMailLinkOpener opener;
    EXPECT_TRUE(runTask(opener.open(link)));
    EXPECT_EQ(handler.receivedLink(), link);
}

TEST(XdgMailLinkOpener, RefusedWhenNothingTakesTheLink) {
    MB_REQUIRE_XDG_OPEN();
    {
        QTemporaryDir folder;
        IsolatedDesktop desktop(folder.path());
        XdgMailLinkOpener opener;
        EXPECT_FALSE(runTask(opener.open(link))) << "no handler at all: xdg-open exits with 3";
    }
    {
        QTemporaryDir folder;
        IsolatedDesktop desktop(folder.path());
        FakeMailHandler handler;
        ASSERT_TRUE(FakeMailHandler::install(desktop, FakeMailHandler::Behaviour::refuses, handler));
        XdgMailLinkOpener opener;
        EXPECT_FALSE(runTask(opener.open(link))) << "the handler failed";
        EXPECT_EQ(handler.receivedLink(), link);
    }
    XdgMailLinkOpener missing;
    missing.program = QStringLiteral("mb-no-such-launcher");
    EXPECT_FALSE(runTask(missing.open(link)));
}

// A mail program that opens its window and stays keeps xdg-open waiting: once the wait is
// over the link counts as taken, and the launcher is left to end on its own.
TEST(XdgMailLinkOpener, ALauncherStillRunningAfterTheWaitHasBeenAccepted) {
    MB_REQUIRE_XDG_OPEN();
    QTemporaryDir folder;
    IsolatedDesktop desktop(folder.path());
    FakeMailHandler handler;
    ASSERT_TRUE(FakeMailHandler::install(desktop, FakeMailHandler::Behaviour::holds, handler));
    XdgMailLinkOpener opener;
    opener.acceptAfter = std::chrono::milliseconds(300);
    EXPECT_TRUE(runTask(opener.open(link)));
    QDeadlineTimer deadline(10000);
    while (!handler.receivedLink() && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(handler.receivedLink(), link);
    // Released, the launcher ends, and its QProcess deletes itself once Qt has reaped it.
    handler.release();
    QDeadlineTimer ended(10000);
    while (hasChildProcess() && !ended.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    EXPECT_FALSE(hasChildProcess()) << "the launcher is still running after its handler ended";
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace mb::test
