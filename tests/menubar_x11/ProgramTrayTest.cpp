// The built program in a tray on a fresh home whose model downloads cannot reach the hub:
// the icon turns to the warning triangle, the menu shows the language model's banner, "Error"
// and the error card with the failure and Reload Models, and Ctrl+Q ends it. And an
// unfinished recording left on disk by a killed run: its toast reaches the desktop's
// notification server while the menu is closed.
#include "NotificationServer.h"
#include "support/TestSupport.h"
#include "PrivateDisplay.h"

#include "audio/AudioDeviceManager.h"
#include "audio/MeetingAudioBuffer.h"
#include "menubar/MenuBarAppearance.h"
#include "menubar/MenuBarIcon.h"
#include "formats/FormatLibrary.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/MenuFormatRows.h"
#include "menubar/PopoverWindow.h"
#include "ui/FilledButton.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// What the tray shows for an appearance: our icon over the tray's background colour.
QImage expectedIcon(const AppStatus& status, const QSize& size, const QColor& background) {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager s{settings};
    s.announce = [](const QString&, int) {};
    s.setStatus(status);
    QImage img(size, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    const int side = std::min(size.width(), size.height());
    p.drawImage(QPoint((size.width() - side) / 2, (size.height() - side) / 2),
                MenuBarIcon::render(MenuBarAppearance::of(s, std::nullopt), side));
    return img;
}

// The menu as this process draws it for a state, and the labels of its buttons.
struct DrawnMenu {
    QImage image;
    QStringList buttons;
};
DrawnMenu expectedMenu(const std::function<void(StatusManager&)>& state) {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager s{settings};
    s.announce = [](const QString&, int) {};
    state(s);
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    // The format section as on a fresh home.
    QTemporaryDir folder;
    FormatLibrary library(settings, folder.path());
    MenuFormatRows::install({&library, {}, {}, {}});
    auto* menu = new MenuDropdownView(s, settings, &devices, {}, {}, {});
    // In a popover that is fitted as the program fits it, not shown.
    PopoverWindow window(menu, false);
    window.fitToContent();
    DrawnMenu drawn{window.grab().toImage().convertToFormat(QImage::Format_RGB32), {}};
    for (const FilledButton* b : menu->findChildren<FilledButton*>()) drawn.buttons << b->label();
    MenuFormatRows::uninstall();
    return drawn;
}

// The rest of the first log line that holds the marker.
QString lineAfter(const QByteArray& output, const QByteArray& marker) {
    const qsizetype at = output.indexOf(marker);
    if (at < 0) return {};
    const qsizetype from = at + marker.size();
    const qsizetype end = output.indexOf('\n', from);
    return QString::fromUtf8(output.mid(from, end < 0 ? -1 : end - from)).trimmed();
}

}  // namespace

TEST(ProgramInTray, FailedDownloadShowsTheTriangleAndErrorAndCtrlQQuits) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    auto trayer = startTrayer();
    if (!trayer) GTEST_SKIP() << "needs trayer (scripts/install-deps)";
    QTemporaryDir home;
    const QProcessEnvironment env = programEnvironment(home.path());
    // A user past onboarding, so the program starts (and fails to load its model) at once.
    ASSERT_TRUE(writeProgramSettings(home.path(), {{"onboardingCompleted", true}}));
    Helper program(mb::test::buildPath(u"/bin/murmurbridge"), {}, env);
    QByteArray output;
    const auto saw = [&](const char* fragment) {
        output += program.process().readAll();
        return output.contains(fragment);
    };
    ASSERT_TRUE(waitFor([&] { return saw("status item shown as a tray icon"); }, 15000)) << output.toStdString();
    // Both loads fail: the speech model's with the error card, the language model's with its banner.
    ASSERT_TRUE(waitFor([&] { return saw("STT model load failed: ") && saw("LLMEngine.load() FAILED"); }, 30000))
        << output.toStdString();
    // The hub's refused connection, inside the engine's error, is the offline case.
    EXPECT_TRUE(lineAfter(output, "STT model load failed: ").contains(QStringLiteral("network error")));
    const QString failure = QStringLiteral("Internet needed to download the speech model. Murmurbridge tries again "
                                           "when you are back online.");
    settleFor(500);

    const QRect icon = programTrayIcon();
    ASSERT_TRUE(icon.isValid()) << "the program's icon is not in the tray";
    const QImage shown = grabScreen(icon);
    const QColor background = shown.pixelColor(0, shown.height() - 1);
    const double toError = differingShare(shown, expectedIcon(AppStatus::error(QString()), icon.size(), background));
    const double toLaunching = differingShare(shown, expectedIcon(AppStatus::launching(), icon.size(), background));
    EXPECT_LT(toError, 0.1) << "the tray does not show the warning triangle";
    EXPECT_GT(toLaunching, toError);

    ASSERT_TRUE(clickAt(icon.center()));
    QRect popover;
    ASSERT_TRUE(waitFor([&] {
        for (const QRect& r : programWindows(QStringLiteral("^Murmurbridge$")))
            if (r.width() == MenuDropdownView::menuWidth && r.height() > 100) popover = r;
        return popover.isValid();
    })) << "no popover after the click";
    settleFor(300);
    EXPECT_EQ(popover.top(), icon.bottom() + 1 + 4);
    const QImage menu = grabScreen(popover);
    menu.save(mb::test::buildPath(u"/program-error-menu.png"));  // for a person to look at
    const ActionBanner banner{ActionBanner::Kind::llmUnavailable(),
                              QStringLiteral("Language model not loaded — output stays unprocessed")};
    const DrawnMenu errorMenu = expectedMenu([&](StatusManager& s) {
        s.setModelLoadFailureMessage(failure);
        s.setStatus(AppStatus::error(failure));
        s.setActionBanner(banner);
    });
    // The same rows, but ready: what the error card and the status line add must show.
    const DrawnMenu readyMenu = expectedMenu([&](StatusManager& s) {
        s.setStatus(AppStatus::ready());
        s.setActionBanner(banner);
    });
    errorMenu.image.save(mb::test::buildPath(u"/program-error-menu-expected.png"));
    EXPECT_EQ(errorMenu.buttons, (QStringList{QStringLiteral("Open Models"), QStringLiteral("Reload Models")}));
    ASSERT_EQ(menu.size(), errorMenu.image.size()) << "the menu's rows are not the banner, Error and the error card";
    EXPECT_LT(differingShare(menu, errorMenu.image, 60), 0.01)
        << "the menu does not read Error with the failure and Reload Models";
    EXPECT_TRUE(menu.size() != readyMenu.image.size() || differingShare(menu, readyMenu.image, 60) > 0.02)
        << "the comparison cannot tell an error menu from a ready one";

    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    ASSERT_TRUE(waitFor([&] { return program.process().state() == QProcess::NotRunning; }, 15000))
        << "Ctrl+Q did not end the program";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

TEST(ProgramInTray, AnUnfinishedRecordingFromAKilledRunIsToldByADesktopNotification) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    if (!Dunst::available() || !hasProgram(QStringLiteral("dunstctl"))) GTEST_SKIP() << "needs dunst (scripts/install-deps)";
    PrivateBus bus;
    if (bus.address.isEmpty()) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    Dunst dunst(bus);
    QTemporaryDir home;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    ASSERT_TRUE(writeProgramSettings(home.path(), {{"onboardingCompleted", true}}));
    {
        // What a session capture has on disk when its process is killed 16 s in: the audio
        // written so far and the side file, never finished.
        MeetingAudioBuffer spill(MeetingAudioBuffer::spillDirectory(home.filePath(QStringLiteral(".local/share/Murmurbridge"))),
                                 MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc().addSecs(-60)));
        const std::vector<qint16> speech(16 * 16000, 1000);
        spill.append(speech.data(), qint64(speech.size() * sizeof(qint16)));
        spill.synchronize();
    }
    Helper program(mb::test::buildPath(u"/bin/murmurbridge"), {}, env);
    QByteArray output;
    QList<std::pair<QString, QString>> shown;
    for (int i = 0; i < 100 && shown.isEmpty() && program.process().state() == QProcess::Running; ++i) {
        settleFor(200);
        output += program.process().readAll();
        closeAllNotifications(bus);
        shown = notificationHistory(bus);
    }
    ASSERT_FALSE(shown.isEmpty()) << "no notification reached the server\n" << output.toStdString();
    EXPECT_EQ(shown.back().first.toStdString(), "Murmurbridge");
    EXPECT_EQ(shown.back().second.toStdString(),
              "Unfinished recordings found: 1 (~1 min) — open the menu to transcribe or discard.");
}
