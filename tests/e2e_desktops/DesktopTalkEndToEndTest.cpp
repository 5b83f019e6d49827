// The built program in the desktops' own sessions, with their real portal back ends: a
// headless KWin with xdg-desktop-portal-kde, and a headless mutter with
// xdg-desktop-portal-gnome. The Talk key travels as the user's would (through KWin's
// GlobalShortcuts, or GNOME's custom shortcut running `murmurbridge --key`), espeak-ng
// speech plays into the private sound server's sink, the desktop's consent dialog for
// typing is answered as a user would, and the paste goes through the RemoteDesktop portal's
// keyboard: into a field of another program on KWin; on mutter, which hands its remote input
// to no window when headless, only as far as the portal. Qt draws the program on an X
// display: the test's own beside KWin, mutter's Xwayland on GNOME.
#include "E2ESupport.h"
#include "support/TestSupport.h"

#include "platform/waylandsupport/HeadlessCompositor.h"
#include "platform/waylandsupport/HeadlessDesktop.h"
#include "platform/xsupport/X11TestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

const QString client = mb::test::buildPath(u"/bin/mb-wayland-test-client");
const QString fakeInput = mb::test::buildPath(u"/bin/mb-kwin-fake-input");

// Linux input codes of the keys the test presses on KWin.
constexpr int evdevF5 = 63;
constexpr int evdevReturn = 28;

const QString consentGiven = QStringLiteral("Typing through the desktop's RemoteDesktop portal");

// Another program's window on the compositor: a line edit that reports its text.
class Field {
public:
    explicit Field(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(client, {QStringLiteral("field"), QStringLiteral("org.murmurbridge.PasteTarget")});
    }
    ~Field() {
        process_.kill();
        process_.waitForFinished(2000);
    }
    bool has(const QString& line) const { return lines_.contains(line); }
    QString lines() const { return lines_.join(u'|'); }

private:
    QProcess process_;
    QStringList lines_;
};

// The test's keyboard and mouse on KWin (its fake-input protocol).
class KwinInput {
public:
    explicit KwinInput(const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.start(fakeInput, {});
        ready_ = waitFor([&] { return output().contains("ready\n") || process_.state() == QProcess::NotRunning; }, 10000) &&
                 output().contains("ready\n");
    }
    ~KwinInput() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
    }
    bool isReady() const { return ready_; }
    QString whyNot() { return QString::fromLocal8Bit(process_.readAllStandardError()); }
    bool key(int code, bool down) {
        const int before = int(output().count("ok\n"));
        process_.write(QStringLiteral("key %1 %2\n").arg(code).arg(down ? 1 : 0).toLatin1());
        return waitFor([&] { return output().count("ok\n") > before; }, 5000);
    }

private:
    QByteArray& output() {
        out_ += process_.readAllStandardOutput();
        return out_;
    }
    QProcess process_;
    QByteArray out_;
    bool ready_ = false;
};

class DesktopTalkEndToEnd : public SoundServerTest {
protected:
    static bool isGnome() {
        return QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).startsWith(u"Gnome");
    }
    void SetUp() override {
        MB_REQUIRE_X11();
        SoundServerTest::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"espeak-ng", "paplay", "wl-paste", "xclip", "xdotool", "import"})
            if (!hasProgram(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
        speech = dir.filePath(QStringLiteral("speech.wav"));
        ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("Please write this sentence into the field.")));
        home.writeSettings({{QStringLiteral("hotkeyKeyCode"), 96},
                            {QStringLiteral("hotkeyName"), QStringLiteral("F5")},
                            {QStringLiteral("hotkeyToggleMode"), isGnome()}});
        home.writeRandomWhisperModel();
    }

    // What another program reads from the clipboard now.
    std::optional<QByteArray> clipboard(const HeadlessDesktop& desktop) {
        return runServing(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, desktop.clientEnvironment());
    }

    // Puts `text` on the clipboard as another program's; it keeps it until someone takes it.
    std::unique_ptr<QProcess> offerClipboard(const HeadlessDesktop& desktop, const QByteArray& text) {
        const QString file = dir.filePath(QStringLiteral("clipboard.txt"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return nullptr;
        f.close();
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(desktop.clientEnvironment());
        p->start(client, {QStringLiteral("offer"), QStringLiteral("text/plain;charset=utf-8=") + file});
        if (!p->waitForReadyRead(10000) || !p->readAll().contains("ready")) return nullptr;
        return p;
    }

    // The program's tray stand-in window (no tray runs in either session) as a picture.
    QImage standInPicture() {
        const auto ids = runServing(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                     QStringLiteral("murmurbridge")},
                                    x11);
        if (!ids) return {};
        for (const QByteArray& id : ids->split('\n')) {
            if (id.trimmed().isEmpty()) continue;
            const auto png = runServing(
                QStringLiteral("import"), {QStringLiteral("-window"), QString::fromLatin1(id.trimmed()), QStringLiteral("png:-")},
                x11);
            QImage image;
            if (png && image.loadFromData(*png, "PNG") && image.height() < 100) return image;
        }
        return {};
    }

    // The dictation from the key's press to the text in the field; `press` and `release`
    // give the key as the desktop does.
    void dictate(RunningProgram& running, Field& field, const HeadlessDesktop& desktop,
                 const std::function<bool()>& press, const std::function<bool()>& release) {
        QImage ready;
        ASSERT_TRUE(waitFor([&] { return !(ready = standInPicture()).isNull(); }, 10000)) << "no tray stand-in window";
        auto owner = offerClipboard(desktop, "kept on the clipboard");
        ASSERT_TRUE(owner) << "no clipboard owner";
        ASSERT_TRUE(press());
        ASSERT_TRUE(running.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000))
            << running.log().toStdString();
        ASSERT_TRUE(SoundServer::playAndWait(speech));
        // The stand-in shows the recording (the red microphone) while the key is held.
        EXPECT_TRUE(waitFor([&] { return standInPicture() != ready; }, 5000)) << "the stand-in shows no recording";
        settle(300);
        ASSERT_TRUE(release());

        ASSERT_TRUE(waitFor([&] { return home.historyEntries().size() == 1; }, 60000)) << running.log().toStdString();
        const QString text = home.historyEntries().front().text;
        EXPECT_FALSE(text.isEmpty());
        EXPECT_TRUE(waitFor([&] { return field.has(QStringLiteral("text:") + text); }, 15000))
            << "field: " << field.lines().toStdString() << "\nhistory: " << text.toStdString() << "\n"
            << running.log().toStdString();
        EXPECT_TRUE(waitFor([&] { return clipboard(desktop) == QByteArray("kept on the clipboard"); }, 10000))
            << "the clipboard holds " << clipboard(desktop).value_or("(nothing)").toStdString();
    }

    ProgramHome home;
    QString speech;
    // Where the program's windows are: the test's X display, or the desktop's Xwayland.
    QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
};

}  // namespace

TEST_F(DesktopTalkEndToEnd, KdeBindsTheKeysThroughGlobalShortcutsAndTypesThroughRemoteDesktop) {
    MB_REQUIRE_DESKTOP(desktop, HeadlessDesktop::Kind::kde);
    KwinInput input(desktop->clientEnvironment());
    if (!input.isReady()) GTEST_SKIP() << "no fake input on KWin: " << input.whyNot().toStdString();
    Field field(desktop->clientEnvironment());
    ASSERT_TRUE(waitFor([&] { return field.has(QStringLiteral("ready")); }, 15000)) << "the field window is up";

    RunningProgram running(home, {}, desktop->environment());
    ASSERT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for global keys: GlobalShortcuts portal"), 60000))
        << running.log().toStdString() << desktop->log().right(3000).toStdString();
    EXPECT_TRUE(running.log().contains(QStringLiteral("Shortcut talk is bound to F5"))) << running.log().toStdString();
    // Plasma asks whether the program may control the keyboard once the keys are armed; a
    // user presses Return on its default button, Share. Until the dialog is up, the key goes
    // to the field, which makes nothing of it.
    ASSERT_TRUE(waitFor(
        [&] {
            if (running.log().contains(consentGiven)) return true;
            input.key(evdevReturn, true);
            input.key(evdevReturn, false);
            settle(500);
            return running.log().contains(consentGiven);
        },
        40000))
        << running.log().toStdString() << desktop->log().right(3000).toStdString();

    dictate(running, field, *desktop, [&] { return input.key(evdevF5, true); }, [&] { return input.key(evdevF5, false); });
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for typing: RemoteDesktop portal keyboard")))
        << running.log().toStdString();
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for clipboard: wlr-data-control-unstable-v1")))
        << running.log().toStdString();
}

TEST_F(DesktopTalkEndToEnd, GnomeTakesTheCommandLineKeysAndAsksForTypingAtEachStart) {
    MB_REQUIRE_DESKTOP(desktop, HeadlessDesktop::Kind::gnome);
    // The program draws on mutter's Xwayland, as it does on GNOME, and so does the dialog.
    x11 = desktop->environment();
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "first start" : "second start");
        RunningProgram running(home, {}, desktop->environment());
        ASSERT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for global keys: command-line keys (no shortcuts portal)"),
                                       60000, start))
            << running.log().toStdString() << desktop->log().right(3000).toStdString();
        // GNOME 43's dialog has Share greyed until "Allow remote interaction" is switched on:
        // a click on the switch, then on Share. Version 1 keeps no consent, so the dialog
        // comes back at each start.
        ASSERT_TRUE(waitFor(
            [&] {
                if (running.log().count(consentGiven) >= start) return true;
                const auto ids = runServing(QStringLiteral("xdotool"),
                                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                             QStringLiteral("^Remote desktop$")},
                                            x11);
                const QString id = ids ? QString::fromLatin1(ids->split('\n').value(0).trimmed()) : QString();
                // The switch's row and Share where GNOME 43's dialog (622 × 422 with its shadow)
                // has them.
                if (!id.isEmpty())
                    runServing(QStringLiteral("xdotool"),
                               {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("300"),
                                QStringLiteral("129"), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"),
                                QStringLiteral("0.5"), QStringLiteral("mousemove"), QStringLiteral("--window"), id,
                                QStringLiteral("516"), QStringLiteral("77"), QStringLiteral("click"), QStringLiteral("1")},
                               x11);
                settle(500);
                return running.log().count(consentGiven) >= start;
            },
            40000))
            << running.log().toStdString() << desktop->log().right(3000).toStdString();
        EXPECT_EQ(running.log().count(QStringLiteral("(version 1, consent for this run)")), start);
        if (start == 2) break;

        // Another program's text on the clipboard (the program draws through Xwayland and uses
        // Qt's clipboard there, as on GNOME).
        ASSERT_TRUE(runServing(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                               x11, "kept on the clipboard"));
        QImage ready;
        ASSERT_TRUE(waitFor([&] { return !(ready = standInPicture()).isNull(); }, 10000)) << "no tray stand-in window";
        // GNOME's custom shortcut runs `murmurbridge --key talk down`; toggle mode ends it
        // at the next press.
        ASSERT_TRUE(sendCommandLineKey(home, "talk", "down"));
        ASSERT_TRUE(running.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000))
            << running.log().toStdString();
        ASSERT_TRUE(SoundServer::playAndWait(speech));
        EXPECT_TRUE(waitFor([&] { return standInPicture() != ready; }, 5000)) << "the stand-in shows no recording";
        settle(300);
        ASSERT_TRUE(sendCommandLineKey(home, "talk", "down"));
        ASSERT_TRUE(waitFor([&] { return home.historyEntries().size() == 1; }, 60000)) << running.log().toStdString();
        EXPECT_FALSE(home.historyEntries().front().text.isEmpty());
        // The chord goes to mutter through the portal (headless mutter hands it to no window, so
        // no field here can show the text), and the clipboard comes back after the paste.
        EXPECT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for typing: RemoteDesktop portal keyboard"), 10000))
            << running.log().toStdString();
        EXPECT_TRUE(running.waitForLog(QStringLiteral("Ctrl+V posted"), 10000)) << running.log().toStdString();
        EXPECT_TRUE(running.waitForLog(QStringLiteral("clipboard restored after grace window"), 10000))
            << running.log().toStdString();
        EXPECT_TRUE(waitFor(
            [&] {
                return runServing(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")},
                                  x11) == QByteArray("kept on the clipboard");
            },
            10000))
            << running.log().toStdString();
    }
}

}  // namespace mb::test
