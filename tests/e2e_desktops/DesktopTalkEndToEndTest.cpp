// The built program in the desktops' own sessions, with their real portal back ends: a
// headless KWin with xdg-desktop-portal-kde, and a headless GNOME Shell with
// xdg-desktop-portal-gnome. The Talk key travels as the user's would (through KWin's
// GlobalShortcuts, or GNOME's custom shortcut running `murmurbridge --key`), espeak-ng
// speech plays into the private sound server's sink, GNOME's consent dialog for typing is
// answered once it is shown, as a user would, and the paste goes through the
// RemoteDesktop portal's keyboard into a field of another program: a Qt one on KWin, a GTK
// one on GNOME. Qt draws the program on an X display: the test's own beside KWin, the
// shell's Xwayland on GNOME.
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
const QString gtkField = mb::test::sourcePath(u"/tests/e2e_desktops/gtk-field.py");
const QString dialogWidgets = mb::test::sourcePath(u"/tests/e2e_desktops/dialog-widgets.py");

// X keysyms of the keys the test presses on GNOME.
constexpr unsigned keysymSpace = 0x20;
constexpr unsigned keysymS = 0x73;
constexpr unsigned keysymAlt = 0xffe9;
constexpr unsigned keysymTab = 0xff09;

// The Linux input code of the key the test presses on KWin.
constexpr int evdevF5 = 63;

const QString consentGiven = QStringLiteral("Typing through the desktop's RemoteDesktop portal");

// Another program's window on the compositor: a line edit that says "ready" and reports its
// text.
class Field {
public:
    Field(const QProcessEnvironment& env, const QString& program, const QStringList& arguments) {
        process_.setProcessEnvironment(env);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_, [this] {
            while (process_.canReadLine()) lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.start(program, arguments);
    }
    ~Field() {
        process_.kill();
        process_.waitForFinished(2000);
    }
    bool has(const QString& line) const { return lines_.contains(line); }
    // Whether it has the keyboard focus, for a field that says when it loses it.
    bool focused() const {
        for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
            if (*it == u"ready" || *it == u"focus in" || *it == u"focus out") return *it != u"focus out";
        return false;
    }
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

    // The widgets of the desktop's window with this title, as its accessibility bus shows
    // them ("role|name|states" lines); none while no such window is open.
    static QStringList windowWidgets(const HeadlessDesktop& desktop, const QString& title) {
        const auto out = runServing(dialogWidgets, {title}, desktop.environment());
        return out ? QString::fromUtf8(*out).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }
    // The states of the first widget of that role and name among them.
    static QStringList statesOf(const QStringList& widgets, const QString& role, const QString& name) {
        for (const QString& line : widgets)
            if (line.section(u'|', 0, 0) == role && line.section(u'|', 1, 1) == name)
                return line.section(u'|', 2).split(u',', Qt::SkipEmptyParts);
        return {};
    }

    // The dictation from the key's press to the text in the field; `offer` puts another
    // program's text on the clipboard and `clipboard` reads it, `press` and `release` give
    // the key, each as the desktop does.
    void dictate(RunningProgram& running, Field& field, const std::function<bool()>& offer,
                 const std::function<std::optional<QByteArray>()>& clipboard, const std::function<bool()>& press,
                 const std::function<bool()>& release) {
        QImage ready;
        ASSERT_TRUE(waitFor([&] { return !(ready = standInPicture()).isNull(); }, 10000)) << "no tray stand-in window";
        ASSERT_TRUE(offer()) << "no clipboard owner";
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
        EXPECT_TRUE(waitFor([&] { return clipboard() == QByteArray("kept on the clipboard"); }, 10000))
            << "the clipboard holds " << clipboard().value_or("(nothing)").toStdString();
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
    Field field(desktop->clientEnvironment(), client, {QStringLiteral("field"), QStringLiteral("org.murmurbridge.PasteTarget")});
    ASSERT_TRUE(waitFor([&] { return field.has(QStringLiteral("ready")); }, 15000)) << "the field window is up";

    RunningProgram running(home, {}, desktop->environment());
    ASSERT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for global keys: GlobalShortcuts portal"), 60000))
        << running.log().toStdString() << desktop->log().right(3000).toStdString();
    EXPECT_TRUE(running.log().contains(QStringLiteral("Shortcut talk is bound to F5"))) << running.log().toStdString();
    // Plasma 5.27 asks nothing for a session of the keyboard alone: no window of its portal
    // comes up, and the session is granted some seconds after the keys are armed. Nothing
    // is pressed for it, and it is granted once.
    ASSERT_TRUE(running.waitForLog(consentGiven, 40000))
        << running.log().toStdString() << desktop->log().right(3000).toStdString();
    EXPECT_EQ(running.log().count(consentGiven), 1);

    std::unique_ptr<QProcess> owner;
    dictate(
        running, field, [&] { return (owner = offerClipboard(*desktop, "kept on the clipboard")) != nullptr; },
        [&] { return clipboard(*desktop); }, [&] { return input.key(evdevF5, true); },
        [&] { return input.key(evdevF5, false); });
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for typing: RemoteDesktop portal keyboard")))
        << running.log().toStdString();
    EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for clipboard: wlr-data-control-unstable-v1")))
        << running.log().toStdString();
    EXPECT_EQ(running.log().count(consentGiven), 1);
}

TEST_F(DesktopTalkEndToEnd, GnomeTakesTheCommandLineKeysAsksForTypingAtEachStartAndTypesIntoAGtkWindow) {
    MB_REQUIRE_DESKTOP(desktop, HeadlessDesktop::Kind::gnome);
    if (QProcess::execute(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Gtk', '3.0'); "
                                                                "gi.require_version('Atspi', '2.0')")}) != 0)
        GTEST_SKIP() << "needs python3-gi, gir1.2-gtk-3.0 and gir1.2-atspi-2.0 (scripts/install-deps)";
    // The program draws on the shell's Xwayland, as it does on GNOME; the field is GTK's, on
    // Wayland, and so is the portal's dialog.
    x11 = desktop->environment();
    QProcessEnvironment wayland = desktop->environment();
    wayland.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
    wayland.remove(QStringLiteral("DISPLAY"));
    Field field(wayland, gtkField, {});
    ASSERT_TRUE(waitFor([&] { return field.has(QStringLiteral("ready")); }, 15000)) << "the field window has no focus";

    const QString dialogTitle = QStringLiteral("Remote desktop");
    const QString allow = QStringLiteral("Allow remote interaction");
    const QString share = QStringLiteral("_Share Share");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "first start" : "second start");
        RunningProgram running(home, {}, desktop->environment());
        ASSERT_TRUE(running.waitForLog(QStringLiteral("Desktop layer for global keys: command-line keys (no shortcuts portal)"),
                                       60000, start))
            << running.log().toStdString() << desktop->log().right(3000).toStdString();
        // GNOME 43's dialog opens with the focus on its "Allow remote interaction" row and Share
        // greyed: Space switches it on, and Alt+S (Share's mnemonic) answers. Version 1 keeps
        // no consent, so the dialog comes back at each start.
        QStringList widgets;
        ASSERT_TRUE(waitFor(
            [&] {
                widgets = windowWidgets(*desktop, dialogTitle);
                return statesOf(widgets, QStringLiteral("list item"), allow).contains(u"focused");
            },
            60000))
            << "no consent dialog: " << widgets.join(u'\n').toStdString() << running.log().toStdString()
            << desktop->log().right(3000).toStdString();
        EXPECT_FALSE(statesOf(widgets, QStringLiteral("check box"), allow).contains(u"checked"));
        EXPECT_FALSE(statesOf(widgets, QStringLiteral("push button"), share).contains(u"sensitive"));
        ASSERT_TRUE(desktop->key(keysymSpace, true) && desktop->key(keysymSpace, false));
        // The accessibility tree may show Share sensitive a moment before the box's own state
        // follows (seen under load): wait for both.
        ASSERT_TRUE(waitFor(
            [&] {
                widgets = windowWidgets(*desktop, dialogTitle);
                return statesOf(widgets, QStringLiteral("push button"), share).contains(u"sensitive") &&
                       statesOf(widgets, QStringLiteral("check box"), allow).contains(u"checked");
            },
            10000))
            << widgets.join(u'\n').toStdString();
        ASSERT_TRUE(desktop->key(keysymAlt, true) && desktop->key(keysymS, true) && desktop->key(keysymS, false) &&
                    desktop->key(keysymAlt, false));
        ASSERT_TRUE(running.waitForLog(consentGiven, 20000, start))
            << running.log().toStdString() << desktop->log().right(3000).toStdString();
        EXPECT_TRUE(waitFor([&] { return windowWidgets(*desktop, dialogTitle).isEmpty(); }, 10000)) << "the dialog stays";
        EXPECT_EQ(running.log().count(QStringLiteral("(version 1, consent for this run)")), start);
        if (start == 2) break;

        // The program's stand-in window took the focus from the field as it came up, as any new
        // window does on GNOME, and has it back once the dialog is gone: the user goes back to
        // the field with Alt+Tab.
        const auto standInActive = [&] {
            const auto active = runServing(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}, x11);
            const auto ours = runServing(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                          QStringLiteral("murmurbridge")},
                                         x11);
            return active && ours && !active->trimmed().isEmpty() && ours->split('\n').contains(active->trimmed());
        };
        ASSERT_TRUE(waitFor([&] { return field.focused() || standInActive(); }, 10000)) << field.lines().toStdString();
        if (!field.focused())
            ASSERT_TRUE(desktop->key(keysymAlt, true) && desktop->key(keysymTab, true) && desktop->key(keysymTab, false) &&
                        desktop->key(keysymAlt, false));
        ASSERT_TRUE(waitFor([&] { return field.focused(); }, 10000)) << field.lines().toStdString();
        // GNOME's custom shortcut runs `murmurbridge --key talk down`; toggle mode ends it at
        // the next press. The program uses Qt's clipboard on the Xwayland, and the shell
        // hands it to the field on Wayland.
        const auto xclip = [&](const QString& direction, const QByteArray& input = {}) {
            return runServing(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), direction},
                              x11, input);
        };
        dictate(
            running, field, [&] { return xclip(QStringLiteral("-i"), "kept on the clipboard").has_value(); },
            [&] { return xclip(QStringLiteral("-o")); }, [&] { return sendCommandLineKey(home, "talk", "down"); },
            [&] { return sendCommandLineKey(home, "talk", "down"); });
        EXPECT_TRUE(running.log().contains(QStringLiteral("Desktop layer for typing: RemoteDesktop portal keyboard")))
            << running.log().toStdString();
        // Asked once: no second dialog came with the dictation.
        EXPECT_TRUE(windowWidgets(*desktop, dialogTitle).isEmpty());
        EXPECT_EQ(running.log().count(consentGiven), start);
    }
}

}  // namespace mb::test
