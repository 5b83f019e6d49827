#include "platform/mailsupport/FakeMailHandler.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace mb::test {
namespace {

// The holding handler, run as xdg-open runs it, ends however its case ends: released, or
// with its folder removed first (a case that gave up on a slow launcher).
TEST(FakeMailHandler, AHoldingHandlerEndsWhenReleasedOrWhenItsFolderGoes) {
    if (!hasXdgUtils()) GTEST_SKIP() << "needs xdg-open and xdg-mime (xdg-utils, scripts/install-deps)";
    const struct {
        const char* name;
        bool removeFolder;
    } cases[] = {{"released", false}, {"folder removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = std::make_unique<QTemporaryDir>();
        IsolatedDesktop desktop(folder->path());
        FakeMailHandler handler;
        ASSERT_TRUE(FakeMailHandler::install(desktop, FakeMailHandler::Behaviour::holds, handler));
        QProcess script;
        script.start(folder->filePath(QStringLiteral("mail-handler.sh")), {QStringLiteral("mailto:ana@example.org")});
        ASSERT_TRUE(script.waitForStarted(10000));
        QDeadlineTimer deadline(10000);
        while (!handler.receivedLink() && !deadline.hasExpired()) QThread::msleep(20);
        ASSERT_EQ(handler.receivedLink(), QStringLiteral("mailto:ana@example.org"));
        if (c.removeFolder)
            folder.reset();
        else
            handler.release();
        EXPECT_TRUE(script.waitForFinished(10000)) << "the handler is still holding";
    }
}

}  // namespace
}  // namespace mb::test
