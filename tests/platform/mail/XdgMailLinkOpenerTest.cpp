#include "platform/mail/XdgMailLinkOpener.h"

#include "platform/mailsupport/FakeMailHandler.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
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
    handler.release();
}

}  // namespace
}  // namespace mb::test
