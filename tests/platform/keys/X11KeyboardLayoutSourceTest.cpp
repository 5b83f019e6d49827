#include "platform/keys/X11KeyboardLayoutSource.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

bool setLayout(const char* layout) {
    return runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QString::fromLatin1(layout)}).has_value();
}

}  // namespace

TEST(X11KeyboardLayoutSource, FollowsTheServersLayoutAndTellsOfASwitch) {
    MB_REQUIRE_X11();
    if (!hasProgram(QStringLiteral("setxkbmap"))) GTEST_SKIP() << "needs setxkbmap (scripts/install-deps)";
    ASSERT_TRUE(setLayout("us"));
    X11KeyboardLayoutSource source;
    auto us = source.currentLayout();
    ASSERT_TRUE(us);
    EXPECT_EQ(us->translate(KeyCodes::q, 0), QStringLiteral("q"));

    QSignalSpy changed(&source, &KeyboardLayoutSource::selectedInputSourceChanged);
    ASSERT_TRUE(setLayout("fr"));
    const bool told = waitUntil([&] { return changed.count() > 0; });
    const auto fr = source.currentLayout();
    setLayout("us");  // leave the display as the other tests expect it
    ASSERT_TRUE(told);
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->translate(KeyCodes::q, 0), QStringLiteral("a"));
    settle(100);
    const int afterBack = changed.count();
    settle(100);
    EXPECT_EQ(changed.count(), afterBack) << "a burst of notifications is one change";
}
