#include "platform/windows/FrontmostApplication.h"
#include "platform/xsupport/X11TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

TEST(FrontmostApplication, IsTheProcessOfTheFocusedWindowWithoutAWindowManager) {
    MB_REQUIRE_X11();
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));
    ASSERT_TRUE(waitUntil([] { return FrontmostApplication::processID() == QCoreApplication::applicationPid(); }))
        << "frontmost: " << FrontmostApplication::processID().value_or(-1);
}
