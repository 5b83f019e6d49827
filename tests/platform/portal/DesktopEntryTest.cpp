#include "platform/portal/DesktopEntry.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;

TEST(DesktopEntry, IsWrittenOnlyWhenMissingOrNamingAnotherProgram) {
    QTemporaryDir dir;
    const QString id = QStringLiteral("org.murmurbridge.Murmurbridge");
    const QString file = DesktopEntry::path(id, dir.path());
    EXPECT_EQ(file, dir.path() + QStringLiteral("/org.murmurbridge.Murmurbridge.desktop"));

    EXPECT_EQ(DesktopEntry::ensureInstalled(id, QStringLiteral("/opt/mb/murmurbridge"), dir.path()),
              DesktopEntry::Result::written);
    EXPECT_TRUE(test::readFile(file).contains("\nExec=/opt/mb/murmurbridge\n"));
    // The user's own edits stay while it names this program.
    test::writeFile(file, test::readFile(file) + "X-Mine=1\n");
    EXPECT_EQ(DesktopEntry::ensureInstalled(id, QStringLiteral("/opt/mb/murmurbridge"), dir.path()),
              DesktopEntry::Result::present);
    EXPECT_TRUE(test::readFile(file).contains("X-Mine=1"));
    EXPECT_EQ(DesktopEntry::ensureInstalled(id, QStringLiteral("/usr/bin/murmurbridge"), dir.path()),
              DesktopEntry::Result::written);
    EXPECT_TRUE(test::readFile(file).contains("\nExec=/usr/bin/murmurbridge\n"));
}

TEST(DesktopEntry, ExecQuotingRoundTrips) {
    QTemporaryDir dir;
    const QString id = QStringLiteral("org.murmurbridge.Murmurbridge");
    for (const QString& program : {QStringLiteral("/home/a b/build/murmurbridge"), QStringLiteral("/tmp/$x\"y`z\\w/mb"),
                                   QStringLiteral("/plain/mb")}) {
        SCOPED_TRACE(program.toStdString());
        EXPECT_EQ(DesktopEntry::ensureInstalled(id, program, dir.path()), DesktopEntry::Result::written);
        EXPECT_EQ(DesktopEntry::ensureInstalled(id, program, dir.path()), DesktopEntry::Result::present);
    }
    EXPECT_EQ(DesktopEntry::quotedExecArgument(QStringLiteral("/a b")), QStringLiteral("\"/a b\""));
    EXPECT_EQ(DesktopEntry::execProgram(QStringLiteral("\"/a b/mb\" --flag")), QStringLiteral("/a b/mb"));
    EXPECT_EQ(DesktopEntry::execProgram(QStringLiteral("\"/unterminated")), QString());
}
