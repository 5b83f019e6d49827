#include "app/TrayShell.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QLabel>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace mb;

TEST(TrayShell, QuitItemRequestsQuitWithOrWithoutATrayHost) {
    TrayShell shell;
    shell.show();
    EXPECT_EQ(shell.usesTrayIcon(), QSystemTrayIcon::isSystemTrayAvailable());
    if (!shell.usesTrayIcon()) {
        ASSERT_NE(shell.fallbackWindow(), nullptr);
        EXPECT_TRUE(shell.fallbackWindow()->isVisible());
    }
    QSignalSpy spy(&shell, &TrayShell::quitRequested);
    shell.quitAction()->trigger();
    EXPECT_EQ(spy.count(), 1);
}

TEST(TrayShell, TooltipAndFallbackWindowCarryTheCurrentStatusLine) {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    status.announce = [](const QString&, int) {};
    TrayShell shell;
    shell.followStatus(status);
    shell.show();

    const auto windowTexts = [&] {
        QStringList texts;
        if (shell.fallbackWindow())
            for (const QLabel* label : shell.fallbackWindow()->findChildren<QLabel*>())
                if (label->isVisibleTo(shell.fallbackWindow())) texts << label->text();
        return texts;
    };
    struct Case {
        AppStatus status;
        QString line;
    };
    const Case cases[] = {
        {AppStatus::launching(QString::fromUtf8("Downloading speech model (681 MB)\u2026")),
         QString::fromUtf8("Downloading speech model (681 MB)\u2026")},
        {AppStatus::error(QStringLiteral("Speech model: The model server could not be reached.")),
         QStringLiteral("Speech model: The model server could not be reached.")},
        {AppStatus::launching(), QStringLiteral("Starting...")},
        {AppStatus::ready(), QStringLiteral("Ready")},
    };
    for (const Case& c : cases) {
        status.setStatus(c.status);
        EXPECT_EQ(shell.toolTip(), "Murmurbridge\n" + c.line);
        if (!shell.usesTrayIcon()) {
            EXPECT_TRUE(windowTexts().contains(c.line)) << windowTexts().join('|').toStdString();
        }
    }
}

namespace {
// Starts the real program with its own home folder and waits until it is up.
struct RunningProgram {
    QProcess process;
    RunningProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = test::testHome() + QStringLiteral("/program-home");
        env.insert("HOME", home);
        env.remove("MB_TEST_HOME");  // the program under test is not a test host
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("XDG_STATE_HOME", home + "/state");
        QDir().mkpath(home + "/run");
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        if (env.value("DISPLAY").isEmpty()) env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HF_ENDPOINT", "http://127.0.0.1:9");  // the engines start: no model download from the internet
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(MB_BINARY_DIR "/bin/murmurbridge"), {});
    }
    // Reads output until one of the fragments appears (or 10 s pass).
    bool waitForOutput(std::initializer_list<const char*> fragments) {
        for (int i = 0; i < 100 && process.state() == QProcess::Running; ++i) {
            process.waitForReadyRead(100);
            output += process.readAll();
            for (const char* f : fragments)
                if (output.contains(f)) return true;
        }
        return false;
    }
    bool waitUntilShown() { return waitForOutput({"Tray icon shown", "fallback window"}); }
    QByteArray output;
};
}  // namespace

TEST(Program, StartsAndQuitsWithExitCodeZeroOnSigterm) {
    RunningProgram p;
    ASSERT_TRUE(p.process.waitForStarted(5000));
    ASSERT_TRUE(p.waitUntilShown()) << p.process.readAll().toStdString();
    ::kill(p.process.processId(), SIGTERM);
    ASSERT_TRUE(p.process.waitForFinished(5000));
    EXPECT_EQ(p.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.process.exitCode(), 0);
}

TEST(Program, SecondCopyHandsOverToTheFirstAndExitsZero) {
    RunningProgram first;
    ASSERT_TRUE(first.process.waitForStarted(5000));
    ASSERT_TRUE(first.waitUntilShown());
    RunningProgram second;
    ASSERT_TRUE(second.process.waitForFinished(10000)) << "the second copy kept running";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.process.readAll().contains("Another instance is running"));
    EXPECT_TRUE(first.waitForOutput({"bring this one to the front"}));
    EXPECT_EQ(first.process.state(), QProcess::Running);
    ::kill(first.process.processId(), SIGTERM);
    ASSERT_TRUE(first.process.waitForFinished(5000));
    EXPECT_EQ(first.process.exitCode(), 0);
}
