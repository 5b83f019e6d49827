// The XDG autostart entry over throw-away config folders: what is written, what reads as
// on, and how a system entry is switched off.
#include "platform/autostart/XdgAutostartEntry.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace mb;
using namespace mb::test;

namespace {

struct Folders {
    QTemporaryDir dir;
    QString home() const { return dir.filePath(QStringLiteral("config")); }
    QString system() const { return dir.filePath(QStringLiteral("xdg")); }
    QString executable() const { return dir.filePath(QStringLiteral("bin/murmur bridge")); }
    XdgAutostartEntry entry() const {
        return XdgAutostartEntry(home(), {dir.filePath(QStringLiteral("none")), system()}, executable());
    }
    void writeSystemEntry(const QByteArray& content) const {
        QDir().mkpath(system() + QStringLiteral("/autostart"));
        ASSERT_TRUE(writeFile(system() + QStringLiteral("/autostart/") + QLatin1String(XdgAutostartEntry::fileName), content));
    }
    void writeUserEntry(const QByteArray& content) const {
        QDir().mkpath(home() + QStringLiteral("/autostart"));
        ASSERT_TRUE(writeFile(entry().userEntryPath(), content));
    }
    Folders() {
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        writeFile(executable(), "#!/bin/sh\n");
    }
};

}  // namespace

TEST(XdgAutostartEntry, OnWritesAnEntryThatStartsThisProgramAndOffRemovesIt) {
    Folders f;
    XdgAutostartEntry entry = f.entry();
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(entry.userEntryPath(), f.home() + QStringLiteral("/autostart/org.murmurbridge.Murmurbridge.desktop"));
    ASSERT_EQ(entry.registerApp(), std::nullopt);
    const QString text = QString::fromUtf8(readFile(entry.userEntryPath()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    for (const char* line : {"Type=Application\n", "Name=Murmurbridge\n"}) EXPECT_TRUE(text.contains(QLatin1String(line)));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"") + f.executable() + QStringLiteral("\"\n"))) << text.toStdString();
    EXPECT_TRUE(entry.isEnabled());
    ASSERT_EQ(entry.unregisterApp(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(entry.userEntryPath()));
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_EQ(entry.unregisterApp(), std::nullopt) << "nothing to remove is no failure";
}

TEST(XdgAutostartEntry, ASystemEntryIsSwitchedOffWithHiddenAndOursShadowsIt) {
    Folders f;
    XdgAutostartEntry entry = f.entry();
    f.writeSystemEntry("[Desktop Entry]\nType=Application\nName=Murmurbridge\nExec=\"" + f.executable().toUtf8() + "\" --quiet\n");
    EXPECT_TRUE(entry.isEnabled()) << "the system's entry is in force";
    ASSERT_EQ(entry.unregisterApp(), std::nullopt);
    const QString text = QString::fromUtf8(readFile(entry.userEntryPath()));
    EXPECT_TRUE(text.contains(QStringLiteral("Hidden=true\n"))) << text.toStdString();
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_EQ(entry.registerApp(), std::nullopt);
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_FALSE(QString::fromUtf8(readFile(entry.userEntryPath())).contains(QStringLiteral("Hidden")));
}

TEST(XdgAutostartEntry, WhatReadsAsOn) {
    Folders f;
    const QByteArray exec = "Exec=" + XdgAutostartEntry::execValue(f.executable()).toUtf8() + "\n";
    struct Case {
        const char* name;
        QByteArray content;
        bool on;
    };
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, true},
        {"hidden", "[Desktop Entry]\nHidden=true\n" + exec, false},
        {"disabled for GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n" + exec, false},
        {"enabled for GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n" + exec, true},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/true\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"unclosed quote", "[Desktop Entry]\nExec=\"" + f.executable().toUtf8() + "\n", false},
        {"Exec of another group", "[Desktop Action x]\n" + exec, false},
        {"spaces round the equals sign", "[Desktop Entry]\nExec = " + XdgAutostartEntry::execValue(f.executable()).toUtf8() + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.writeUserEntry(c.content);
        EXPECT_EQ(f.entry().isEnabled(), c.on);
    }
}

TEST(XdgAutostartEntry, ExecQuotingRoundTripsAwkwardPaths) {
    for (const char* path : {"/opt/murmur bridge/app", "/a/\"quoted\"/b", "/a/$HOME/`x`", "/a/back\\slash", "/a/100%/b"}) {
        SCOPED_TRACE(path);
        const QString value = XdgAutostartEntry::execValue(QString::fromUtf8(path));
        EXPECT_TRUE(value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')));
        EXPECT_FALSE(QString(value).remove(QStringLiteral("%%")).contains(QLatin1Char('%'))) << value.toStdString();
        EXPECT_EQ(XdgAutostartEntry::execProgram(value), QString::fromUtf8(path));
    }
    EXPECT_EQ(XdgAutostartEntry::execValue(QStringLiteral("/a/b\\c")), QStringLiteral("\"/a/b\\\\\\\\c\""));
    EXPECT_EQ(XdgAutostartEntry::execProgram(QStringLiteral("/usr/bin/app --flag %u")), QStringLiteral("/usr/bin/app"));
    EXPECT_EQ(XdgAutostartEntry::execProgram(QStringLiteral("   ")), std::nullopt);
}

TEST(XdgAutostartEntry, AFolderThatCannotBeWrittenIsReportedAndNothingReadsAsOn) {
    Folders f;
    // A config home that is a file cannot hold a folder, for any user.
    ASSERT_TRUE(writeFile(f.home(), "not a folder"));
    XdgAutostartEntry entry = f.entry();
    EXPECT_TRUE(entry.registerApp().has_value());
    EXPECT_FALSE(entry.isEnabled());
    if (geteuid() != 0) {
        Folders g;
        QDir().mkpath(g.home() + QStringLiteral("/autostart"));
        QFile::setPermissions(g.home() + QStringLiteral("/autostart"), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_TRUE(g.entry().registerApp().has_value());
        EXPECT_FALSE(g.entry().isEnabled());
        QFile::setPermissions(g.home() + QStringLiteral("/autostart"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(XdgAutostartEntry, TheEnvironmentNamesTheFolders) {
    const QByteArray savedHome = qgetenv("XDG_CONFIG_HOME"), savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", "/tmp/mb-home");
    qputenv("XDG_CONFIG_DIRS", "/tmp/a:relative:/tmp/b");
    EXPECT_EQ(XdgAutostartEntry::environmentConfigHome(), QStringLiteral("/tmp/mb-home"));
    EXPECT_EQ(XdgAutostartEntry::environmentConfigDirs(), (QStringList{"/tmp/a", "/tmp/b"}));
    qputenv("XDG_CONFIG_HOME", "relative");
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(XdgAutostartEntry::environmentConfigHome(), QDir::homePath() + QStringLiteral("/.config"));
    EXPECT_EQ(XdgAutostartEntry::environmentConfigDirs(), QStringList{QStringLiteral("/etc/xdg")});
    qputenv("XDG_CONFIG_HOME", savedHome);
    qputenv("XDG_CONFIG_DIRS", savedDirs);
}
