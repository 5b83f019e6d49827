/*
 * Runs the built program as a child process, with the display variables stripped from its
 * environment and a throwaway home, then checks how it ends and what it prints.
 */
#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Started outside a desktop session, the program says what it needs and ends with an
// error instead of aborting inside the toolkit.
TEST(ProgramStart, WithoutADisplayExplainsAndExitsWithOne) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited QT_QPA_PLATFORM such as "offscreen" would let Qt start with no display at all.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MB_TEST_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home.path());
    // Set one by one, since inherited XDG values would take precedence over HOME.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    QProcess program;
    program.setProcessEnvironment(env);
    // readAll() below then finds the message whether it went to stdout or stderr.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(mb::test::buildPath(u"/bin/murmurbridge"), {});
    ASSERT_TRUE(program.waitForFinished(20000));
    // An abort() would count as CrashExit, where the exit code means nothing.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(program.readAll().contains("Murmurbridge needs a desktop session (no X11 or Wayland display found)"));
}
