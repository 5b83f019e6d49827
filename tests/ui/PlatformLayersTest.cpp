/*
 * Checks how a desktop's answers become a reduce-motion choice and how a settings pane becomes a
 * program with arguments. Pure parsing and lookup are run over tables of inputs; the paths that
 * start programs get shell scripts in temporary folders instead, found because the tests change
 * PATH. PATH and the desktop variable belong to the whole process, so each test that changes them
 * puts them back before it ends.
 */
#include "platform/desktopsettings/DesktopSettings.h"
#include "platform/motion/ReduceMotion.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// Puts a folder first on PATH for one scope.
class ScopedPath {
public:
    // The old value is read in the initialiser, before the body overwrites it. The folder goes in
    // front, so with PATH at /usr/bin a folder /tmp/x gives /tmp/x:/usr/bin, and a script in it
    // wins over an installed program of the same name.
    explicit ScopedPath(const QString& dir) : saved_(qgetenv("PATH")) {
        qputenv("PATH", (dir + QLatin1Char(':')).toLocal8Bit() + saved_);
    }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

// Sets one environment variable for a scope and then brings back the earlier state, where unset
// and empty count as different states.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // qgetenv gives an empty array both for an unset and for an empty variable, so had_
        // decides whether to write the value back or to remove the variable.
        if (had_) qputenv(name_, saved_);
        else qunsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive this
    // object; a string literal does.
    const char* name_;
    bool had_;
    QByteArray saved_;
};

// Returns void because ASSERT_TRUE leaves the function with a bare return.
void writeExecutable(const QString& path, const QByteArray& script) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    // Closing flushes the script and ends write access before anyone starts it; Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

TEST(ReduceMotion, ReadsGnomeAnimationsSetting) {
    struct Case {
        const char* output;
        // True means less motion, the opposite of the setting's own sense: the output "true"
        // (animations enabled) must give false. No value means the output gave no answer, as for
        // empty text or an error message.
        std::optional<bool> reduce;
    };
    const Case cases[] = {{"true\n", false}, {"false\n", true}, {"  false ", true}, {"", std::nullopt},
                          {"No such schema", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ReduceMotion::fromGnomeEnableAnimations(c.output), c.reduce);
    }
}

TEST(ReduceMotion, AsksGsettingsWithAnArgumentList) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString argsFile = bin.filePath(QStringLiteral("args"));
    // The script writes each argument followed by a bar, so the borders between arguments can be
    // seen: three arguments leave three bars, one joined string would leave a single bar. It then
    // answers "false", animations off, which queryDesktop must turn into true.
    writeExecutable(bin.filePath(QStringLiteral("gsettings")),
                    "#!/bin/sh\nprintf '%s|' \"$@\" > '" + argsFile.toLocal8Bit() + "'\necho false\n");
    ScopedPath path(bin.path());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_TRUE(ReduceMotion::queryDesktop());
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), QByteArray("get|org.gnome.desktop.interface|enable-animations|"));
}

// A factor of 0 means reduced motion and 0.5 does not, so slower or faster animations are still
// animations. A file without the key and a missing file both give no value instead of false.
TEST(ReduceMotion, KdeAnimationFactorAndNothingKnown) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kdeglobals"));
    // Truncates, so nothing of the previous text remains, and the file is closed when the lambda
    // ends, before the reader opens it.
    const auto write = [&](const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    write("[KDE]\nAnimationDurationFactor=0\n");
    EXPECT_EQ(ReduceMotion::fromKdeGlobals(path), true);
    write("[KDE]\nAnimationDurationFactor=0.5\n");
    EXPECT_EQ(ReduceMotion::fromKdeGlobals(path), false);
    write("[General]\nColorScheme=Breeze\n");
    EXPECT_EQ(ReduceMotion::fromKdeGlobals(path), std::nullopt);
    EXPECT_EQ(ReduceMotion::fromKdeGlobals(dir.filePath(QStringLiteral("missing"))), std::nullopt);

    // No gsettings that answers and no kdeglobals: motion stays on.
    QTemporaryDir bin;
    writeExecutable(bin.filePath(QStringLiteral("gsettings")), "#!/bin/sh\necho 'No such schema' >&2\nexit 1\n");
    ScopedPath p(bin.path());
    EXPECT_FALSE(ReduceMotion::queryDesktop());
}

TEST(ReduceMotion, QueryCanBeReplaced) {
    ReduceMotion::setQuery([] { return true; });
    EXPECT_TRUE(ReduceMotion::isOn());
    // The query is shared by the whole process, so the lambda must not stay in place for later
    // tests.
    ReduceMotion::setQuery({});
}

// The finder is passed in, so the table does not depend on what is installed here. An empty string
// from it means that the program was not found.
TEST(DesktopSettings, CommandPerDesktop) {
    const auto both = [](const QString& name) {
        return QStringLiteral("/usr/bin/") + name;
    };
    const auto gnomeOnly = [](const QString& name) {
        return name == QLatin1String("gnome-control-center") ? QStringLiteral("/usr/bin/") + name : QString();
    };
    const auto none = [](const QString&) { return QString(); };
    const auto mixerOnly = [](const QString& name) {
        return name == QLatin1String("pavucontrol") ? QStringLiteral("/usr/bin/") + name : QString();
    };
    using C = DesktopSettings::Command;
    struct Case {
        const char* desktop;
        std::function<QString(const QString&)> find;
        DesktopSettingsPane pane;
        std::optional<C> command;
    };
    // The rows fix an order of choice: the desktop's own program, then another settings program
    // that is found, then pavucontrol, but that one for the microphone only. So KDE with only
    // gnome-control-center gets that program, and XFCE with only the mixer gets no command for
    // accessibility. "ubuntu:GNOME" shows that the desktop name may be a colon-separated list.
    const Case cases[] = {
        {"GNOME", both, DesktopSettingsPane::microphone, C{"/usr/bin/gnome-control-center", {"microphone"}}},
        {"ubuntu:GNOME", both, DesktopSettingsPane::accessibility,
         C{"/usr/bin/gnome-control-center", {"keyboard"}}},
        {"KDE", both, DesktopSettingsPane::microphone, C{"/usr/bin/systemsettings", {"kcm_pulseaudio"}}},
        {"KDE", both, DesktopSettingsPane::accessibility, C{"/usr/bin/systemsettings", {"kcm_keys"}}},
        {"KDE", gnomeOnly, DesktopSettingsPane::microphone, C{"/usr/bin/gnome-control-center", {"microphone"}}},
        {"", gnomeOnly, DesktopSettingsPane::accessibility, C{"/usr/bin/gnome-control-center", {"keyboard"}}},
        {"XFCE", none, DesktopSettingsPane::microphone, std::nullopt},
        {"XFCE", mixerOnly, DesktopSettingsPane::microphone, C{"/usr/bin/pavucontrol", {"--tab=4"}}},
        {"GNOME", mixerOnly, DesktopSettingsPane::microphone, C{"/usr/bin/pavucontrol", {"--tab=4"}}},
        {"XFCE", mixerOnly, DesktopSettingsPane::accessibility, std::nullopt},
        {"KDE", mixerOnly, DesktopSettingsPane::accessibility, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(DesktopSettings::commandFor(c.pane, QString::fromLatin1(c.desktop), c.find), c.command);
    }
}

// A stand-in settings program in PATH records the arguments it was started with.
TEST(DesktopSettings, StartsTheProgramDetachedWithItsArguments) {
    QTemporaryDir bin;
    const QString record = bin.filePath("args");
    const QString program = bin.filePath("gnome-control-center");
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script writes under another name and then renames, so the file waited for below
        // appears with its content complete.
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // The system folders stay on PATH because the script itself calls mv.
    qputenv("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_TRUE(DesktopSettings::open(DesktopSettingsPane::accessibility));
    qputenv("PATH", savedPath);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    QFile out(record);
    // A detached program gives nothing to wait on, so the file is polled, 200 times 10 ms or about
    // two seconds at the longest.
    for (int i = 0; i < 200 && !out.exists(); ++i) QThread::msleep(10);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll().trimmed(), QByteArray("keyboard"));
}

TEST(DesktopSettings, UnknownDesktopIsReportedNotPretended) {
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    // PATH holds just an empty folder, so no program can be found there whatever desktop the test
    // runs on.
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    mb::test::LogCapture log;
    EXPECT_FALSE(DesktopSettings::open(DesktopSettingsPane::microphone));
    qputenv("PATH", savedPath);
    EXPECT_TRUE(log.contains(QStringLiteral("No settings program known")));
}
