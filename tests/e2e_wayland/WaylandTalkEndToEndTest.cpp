// The built program in a Wayland session, as a sway user runs it: the Talk key arrives as
// the command lines sway's `bindsym` and `bindsym --release` run, espeak-ng speech plays
// into the private sound server's sink, and the dictation lands in a field of another
// program on the compositor, through the program's data-control clipboard and virtual
// keyboard. Qt itself draws on the test's X display, as it does through XWayland.
#include "E2ESupport.h"
#include "support/TestSupport.h"

#include "platform/waylandsupport/HeadlessCompositor.h"
#include "platform/xsupport/X11TestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

const QString client = mb::test::buildPath(u"/bin/mb-wayland-test-client");

class WaylandTalkEndToEnd : public SoundServerTest {
protected:
    void SetUp() override {
        MB_REQUIRE_X11();
        SoundServerTest::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"espeak-ng", "paplay"})
            if (!hasProgram(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        QString whyNot;
        sway = HeadlessCompositor::start(HeadlessCompositor::Kind::sway, &whyNot);
        if (!sway) GTEST_SKIP() << whyNot.toStdString();
        oldDisplay = qgetenv("WAYLAND_DISPLAY");
        qputenv("WAYLAND_DISPLAY", sway->socketPath().toLocal8Bit());
    }
    void TearDown() override {
        if (sway) {
            if (oldDisplay.isEmpty()) qunsetenv("WAYLAND_DISPLAY");
            else qputenv("WAYLAND_DISPLAY", oldDisplay);
        }
        SoundServerTest::TearDown();
    }

    std::unique_ptr<HeadlessCompositor> sway;
    QByteArray oldDisplay;
};

}  // namespace

TEST_F(WaylandTalkEndToEnd, TheCommandLineTalkKeyTypesTheSpeechIntoTheFocusedWaylandField) {
    ProgramHome home;
    home.writeSettings();
    home.writeRandomWhisperModel();
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("Please write this sentence into the field.")));

    QProcess field;
    QStringList lines;
    field.setProcessEnvironment(sway->clientEnvironment());
    QObject::connect(&field, &QProcess::readyReadStandardOutput, &field, [&] {
        while (field.canReadLine()) lines << QString::fromUtf8(field.readLine()).trimmed();
    });
    field.start(client, {QStringLiteral("field"), QStringLiteral("org.murmurbridge.PasteTarget")});
    ASSERT_TRUE(waitFor([&] { return lines.contains(QStringLiteral("ready")); }, 15000)) << "the field window is up";

    RunningProgram running(home);
    ASSERT_TRUE(running.waitForLog(QStringLiteral("command-line keys"), 60000)) << running.log().toStdString();
    ASSERT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for typing: virtual keyboard"), 10000))
        << running.log().toStdString();

    ASSERT_TRUE(sendCommandLineKey(home, "talk", "down"));
    ASSERT_TRUE(running.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000))
        << running.log().toStdString();
    ASSERT_TRUE(SoundServer::playAndWait(speech));
    settle(300);
    ASSERT_TRUE(sendCommandLineKey(home, "talk", "up"));

    ASSERT_TRUE(waitFor([&] { return home.historyEntries().size() == 1; }, 60000)) << running.log().toStdString();
    const QString text = home.historyEntries().front().text;
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(waitFor([&] { return lines.contains(QStringLiteral("text:") + text); }, 10000))
        << "field: " << lines.join(u'|').toStdString() << "\nhistory: " << text.toStdString() << "\n"
        << running.log().toStdString();
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for clipboard: wlr-data-control-unstable-v1")));
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for focused app: foreign-toplevel app id")));
    field.kill();
    field.waitForFinished(2000);
}

}  // namespace mb::test
